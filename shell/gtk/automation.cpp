#include "shell/gtk/automation.hpp"

#include <algorithm>
#include <cstdint>

namespace shell::gtk {

#ifdef SNIPFOLD_AUTOMATION
namespace {

struct Automation {
  std::string browser_name;
  SemanticVersion version;
  std::function<WebKitWebView*()> view_for_session;
};

guint16 version_part(std::uint64_t part) {
  return static_cast<guint16>(std::min<std::uint64_t>(part, G_MAXUINT16));
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Automation*>(data)->view_for_session();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* automation = static_cast<Automation*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation->browser_name.c_str());
  webkit_application_info_set_version(info, version_part(automation->version.major),
                                      version_part(automation->version.minor),
                                      version_part(automation->version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), automation);
}

}  // namespace

void allow_automation(WebKitWebContext* context, std::string browser_name,
                      const SemanticVersion& version,
                      std::function<WebKitWebView*()> view_for_session) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  auto* automation = new Automation{std::move(browser_name), version, std::move(view_for_session)};
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(on_automation_started), automation,
      [](gpointer data, GClosure*) { delete static_cast<Automation*>(data); },
      static_cast<GConnectFlags>(0));
}
#else
void allow_automation(WebKitWebContext*, std::string, const SemanticVersion&,
                      std::function<WebKitWebView*()>) {}
#endif

}  // namespace shell::gtk
