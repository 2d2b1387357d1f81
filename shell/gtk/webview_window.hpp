#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app_context.hpp"
#include "shell/core/command_answer.hpp"
#include "shell/core/events.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/gtk/main_queue.hpp"

namespace shell::gtk {

// What a window hands to the application. Main thread.
struct WebviewCallbacks {
  // A command call from the page: name, arguments, the page's address, and the responder.
  std::function<void(std::string name, nlohmann::json args, std::string page_uri,
                     Responder responder)>
      on_call;
  // A close request; true lets the window close.
  std::function<bool()> on_close_request;
  // A new page was committed: handlers of the old one are gone.
  std::function<void()> on_page_committed;
  // The page's web process ended; the window loads the page again.
  std::function<void()> on_page_lost;
  std::function<void(bool visible)> on_visibility_changed;
  std::function<void(bool focused)> on_focus_changed;
  std::function<void()> on_destroyed;
};

// What every page of the application gets.
struct PageSetup {
  std::string scheme;                // of the page's origin
  std::vector<std::string> scripts;  // put into every page at document start, in order
  bool controlled_by_automation = false;
};

class PendingReply;
struct DeliveryFailures;

// Answers too large to travel inside the reply to a call. The reply carries a one-time random
// token instead, and the page fetches the answer's bytes from the page's own scheme
// (kAnswerPath followed by the token), so the text is neither copied into a script value on the
// main thread nor parsed there. Main thread only.
class AnswerStore {
 public:
  // Keeps `text` and answers its token.
  std::string keep(std::string text);
  // The answer of `token`, taken out: each is served once.
  std::unique_ptr<std::string> take(std::string_view token);
  // Drops every answer: the page that could fetch them is gone.
  void clear();
  // Counts the pages shown; an answer for an earlier page is not kept.
  unsigned page() const { return page_; }
  void next_page() {
    ++page_;
    clear();
  }

 private:
  std::map<std::string, std::unique_ptr<std::string>, std::less<>> answers_;
  unsigned page_ = 0;
};

// Where a page fetches a large answer, on its own origin.
inline constexpr std::string_view kAnswerPath = "/.answer/";

// One GTK window holding one webview. The webview loads only local pages; a message from
// its page becomes a command call. Main thread only.
class WebviewWindow {
 public:
  WebviewWindow(WebKitWebContext* web_context, const WindowConfig& config,
                const std::string& default_title, const IconRgba& icon, const PageSetup& page,
                WebviewCallbacks callbacks, std::shared_ptr<MainQueue> queue);
  ~WebviewWindow();

  WebviewWindow(const WebviewWindow&) = delete;
  WebviewWindow& operator=(const WebviewWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_.get(); }
  WebKitWebView* web_view() const { return view_; }

  void show();
  void hide();
  void focus();
  bool visible() const;
  std::string title() const;

  // Calls the page's handler with the event.
  void deliver(const EventDelivery& delivery);

  // The large answer held for `token`, taken out; null when there is none.
  std::unique_ptr<std::string> take_answer(std::string_view token) { return answers_->take(token); }

  // Navigations, new-window requests and responses refused since the window was created.
  std::size_t refused_navigations() const { return refused_navigations_; }

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_show(GtkWidget*, gpointer self);
  static void on_hide(GtkWidget*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);

  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void load_start_page();

  std::string label_;
  std::string scheme_;
  WebviewCallbacks callbacks_;
  std::shared_ptr<MainQueue> queue_;
  GObjectRef<GtkWindow> window_;
  WebKitWebView* view_ = nullptr;  // held by the window
  GObjectRef<WebKitUserContentManager> content_;
  std::string start_uri_;
  // The calls of the page not answered yet, to be rejected should the page's process end.
  std::vector<std::weak_ptr<PendingReply>> pending_;
  std::shared_ptr<AnswerStore> answers_ = std::make_shared<AnswerStore>();
  std::shared_ptr<DeliveryFailures> delivery_failures_;
  gint64 last_reload_ = 0;  // when the page was last loaded again, g_get_monotonic_time()
  guint reload_source_ = 0;
  std::size_t refused_navigations_ = 0;
  GtkWidget* alert_ = nullptr;  // the page's alert while it is shown; held by GTK
  bool destroyed_ = false;
};

}  // namespace shell::gtk
