/*
 * Turns WebKit automation on for a web context when the build defines an application name, and
 * otherwise compiles both functions to no-ops.
 */
#include "shell/gtk/automation.hpp"

namespace shell::gtk {

#ifdef SHELL_GTK_AUTOMATION_NAME

bool automation_built() { return true; }

void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> view_for_session) {
  using ViewSource = std::function<WebKitWebView*()>;
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The source lives as long as the context's handler, and so as long as its sessions.
  g_signal_connect_data(
      context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        // Each session is given the application name fixed at build time.
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, SHELL_GTK_AUTOMATION_NAME);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // The create-web-view handler gets the same heap ViewSource pointer as the
        // automation-started handler; only that handler's destroy notify frees it.
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                           // Asked anew on each request, so the view depends on the windows that
                           // exist at that moment.
                           return (*static_cast<ViewSource*>(data))();
                         }),
                         data);
      }),
      new ViewSource(std::move(view_for_session)),
      [](gpointer data, GClosure*) { delete static_cast<ViewSource*>(data); }, GConnectFlags{});
}

#else

bool automation_built() { return false; }

void allow_automation(WebKitWebContext*, std::function<WebKitWebView*()>) {}

#endif

}  // namespace shell::gtk
