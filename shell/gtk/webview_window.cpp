#include "shell/gtk/webview_window.hpp"

#include <sys/random.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/assets/origin.hpp"
#include "shell/core/console.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/gtk/page_runtime.hpp"
#include "shell/gtk/pixbuf.hpp"

namespace shell::gtk {

namespace {

// The body of the function that hands an event to the page runtime.
const std::string kDeliverBody =
    "window." + std::string(kPageRuntimeGlobal) + ".deliver(handler, message);";

// An answer written as JSON text at least this long is fetched by the page rather than sent
// in the reply.
constexpr std::size_t kFetchedAnswerSize = 64 * 1024;

// An answer as the page runtime reads it: {"ok":true,"value":…} or {"ok":false,"error":…}.
// Members keep their order (a row's columns), and the value is written out without a copy.
std::string answer_text(const CommandResult& result) {
  const auto dump = [](const nlohmann::ordered_json& json) {
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  if (!result.has_value()) return R"({"ok":false,"error":)" + dump(result.error()) + "}";
  if (result->has_json_text()) return R"({"ok":true,"value":)" + result->json_text() + "}";
  return R"({"ok":true,"value":)" + dump(result->value()) + "}";
}

// 128 random bits in hex: a token that another page cannot guess.
std::string random_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += kDigits[byte >> 4];
    token += kDigits[byte & 0xf];
  }
  return token;
}

}  // namespace

std::string AnswerStore::keep(std::string text) {
  std::string token = random_token();
  answers_.emplace(token, std::make_unique<std::string>(std::move(text)));
  return token;
}

std::unique_ptr<std::string> AnswerStore::take(std::string_view token) {
  const auto found = answers_.find(token);
  if (found == answers_.end()) return nullptr;
  std::unique_ptr<std::string> text = std::move(found->second);
  answers_.erase(found);
  return text;
}

void AnswerStore::clear() { answers_.clear(); }

// The page's reply to one call, kept until the answer comes. Its references belong to the
// main thread: they are dropped there, or leaked when the loop is already gone.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context,
               std::shared_ptr<MainQueue> queue)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GObjectRef<JSCContext>::add_ref(context)),
        queue_(std::move(queue)) {}

  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (queue_->on_main_thread()) {
      release();
    } else {
      (void)context_.release();  // left, as the reply is: not dropped off the main thread
    }
  }

  // Main thread. `text` is the answer as the page runtime reads it.
  void send(const std::string& text) {
    if (reply_ == nullptr) return;
    auto value = GObjectRef<JSCValue>::adopt(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
    value.reset();
    release();
  }

  // Main thread.
  bool answered() const { return reply_ == nullptr; }

 private:
  void release() {
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
    context_.reset();
  }

  WebKitScriptMessageReply* reply_;
  GObjectRef<JSCContext> context_;
  std::shared_ptr<MainQueue> queue_;
};

namespace {

void apply_window_settings(GtkWindow* window, const WindowConfig& config,
                           const std::string& title) {
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width),
                              static_cast<int>(config.height));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_focus_on_map(window, config.focus);
  gtk_window_set_accept_focus(window, config.focusable);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (config.x && config.y) {
    gtk_window_move(window, static_cast<int>(*config.x), static_cast<int>(*config.y));
  }
  GdkGeometry geometry{};
  int hints = 0;
  if (config.min_width || config.min_height) {
    geometry.min_width = static_cast<int>(config.min_width.value_or(0));
    geometry.min_height = static_cast<int>(config.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) {
    gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
}

// The webview's own menu items that the window keeps: those that copy, cut, paste, delete or
// select text, and copying a link's address. Every other item goes back or forward, reloads,
// stops, opens or downloads a link, an image or a medium, or opens the inspector.
bool kept_menu_action(WebKitContextMenuAction action, bool developer_extras) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      return true;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      // Only a window configured with developer tools has the item at all.
      return developer_extras;
    default:
      return false;
  }
}

// Takes out every item but the kept ones, and the separators that no longer stand between two
// items.
void filter_context_menu(WebKitContextMenu* menu, bool developer_extras) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* link = webkit_context_menu_get_items(menu); link != nullptr; link = link->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(link->data));
  }
  WebKitContextMenuItem* separator = nullptr;  // seen after a kept item, not yet followed by one
  bool any_kept = false;
  for (WebKitContextMenuItem* item : items) {
    if (webkit_context_menu_item_is_separator(item)) {
      if (!any_kept || separator != nullptr) {
        webkit_context_menu_remove(menu, item);
      } else {
        separator = item;
      }
    } else if (kept_menu_action(webkit_context_menu_item_get_stock_action(item),
                                developer_extras)) {
      any_kept = true;
      separator = nullptr;
    } else {
      webkit_context_menu_remove(menu, item);
    }
  }
  if (separator != nullptr) webkit_context_menu_remove(menu, separator);
}

// Shows the page's alert as a dialog of `window`, with its title, and answers it. The page waits
// in alert() until the script dialog is closed, which happens when the message box goes: by its
// button, or with the window.
GtkWidget* show_alert(GtkWindow* window, WebKitScriptDialog* dialog) {
  GtkWidget* box = gtk_message_dialog_new(
      window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(window));
  // A modal dialog holds its grab in its window group, and the window has a group of its own.
  gtk_window_group_add_window(gtk_window_get_group(window), GTK_WINDOW(box));
  g_object_set_data_full(G_OBJECT(box), "script-dialog", webkit_script_dialog_ref(dialog),
                         [](gpointer data) {
                           auto* closed = static_cast<WebKitScriptDialog*>(data);
                           webkit_script_dialog_close(closed);
                           webkit_script_dialog_unref(closed);
                         });
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint, gpointer) {
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   nullptr);
  gtk_widget_show(box);
  return box;
}

// Whether the response asks to be saved rather than shown.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (headers == nullptr) return false;
  g_autofree char* disposition = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  return g_ascii_strcasecmp(disposition, "attachment") == 0;
}

// The page an event was sent to.
struct SentEvent {
  std::weak_ptr<DeliveryFailures> failures;
  unsigned page;
};

}  // namespace

// Events the page could not run, told in one line a moment after the first. A web process that
// ends fails the events it was running before its end is known; by the time the line would be
// written the page has gone, and the line that says so is enough (whoever keeps events for the
// page sends them to the next one).
struct DeliveryFailures : std::enable_shared_from_this<DeliveryFailures> {
  explicit DeliveryFailures(std::weak_ptr<AnswerStore> shown) : answers(std::move(shown)) {}

  std::weak_ptr<AnswerStore> answers;  // which page is shown now
  unsigned page = 0;                   // of the failures counted
  unsigned count = 0;
  std::string first_error;
  guint source = 0;

  void add(unsigned failed_page, const char* error) {
    if (count > 0 && page == failed_page) {
      ++count;
      return;
    }
    page = failed_page;
    count = 1;
    first_error = error;
    if (source != 0) return;
    source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 1000, &DeliveryFailures::tell,
        new std::shared_ptr<DeliveryFailures>(shared_from_this()),
        [](gpointer data) { delete static_cast<std::shared_ptr<DeliveryFailures>*>(data); });
  }

  static gboolean tell(gpointer data) {
    DeliveryFailures& failures = **static_cast<std::shared_ptr<DeliveryFailures>*>(data);
    failures.source = 0;
    const auto shown = failures.answers.lock();
    if (shown && shown->page() == failures.page) {
      write_stderr_line(failures.count == 1
                            ? "delivering an event to the page failed: " + failures.first_error
                            : "delivering " + std::to_string(failures.count) +
                                  " events to the page failed: " + failures.first_error);
    }
    failures.count = 0;
    return G_SOURCE_REMOVE;
  }
};

namespace {

void finish_delivery(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<SentEvent> sent(static_cast<SentEvent*>(data));
  g_autoptr(GError) error = nullptr;
  // The function's value is not read.
  auto value = GObjectRef<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
  if (error == nullptr) return;
  if (auto failures = sent->failures.lock()) failures->add(sent->page, error->message);
}

}  // namespace

WebviewWindow::WebviewWindow(WebKitWebContext* web_context, const WindowConfig& config,
                             const std::string& default_title, const IconRgba& icon,
                             const PageSetup& page, WebviewCallbacks callbacks,
                             std::shared_ptr<MainQueue> queue)
    : label_(config.label),
      scheme_(page.scheme),
      callbacks_(std::move(callbacks)),
      queue_(std::move(queue)) {
  delivery_failures_ = std::make_shared<DeliveryFailures>(answers_);
  content_ = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const auto& script : page.scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), user_script);
    webkit_user_script_unref(user_script);
  }
  const std::string handler(kMessageHandler);
  g_signal_connect(content_.get(), ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&WebviewWindow::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                         handler.c_str(), nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content_.get(),
      "is-controlled-by-automation", page.controlled_by_automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (config.javascript_disabled) webkit_settings_set_enable_javascript(settings, FALSE);
  if (config.devtools.value_or(false)) webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
  if (config.background_color) {
    const Rgba& c = *config.background_color;
    GdkRGBA color{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
    webkit_web_view_set_background_color(view_, &color);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebviewWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WebviewWindow::on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&WebviewWindow::on_context_menu), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&WebviewWindow::on_script_dialog), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebviewWindow::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&WebviewWindow::on_web_process_terminated), this);

  window_ = GObjectRef<GtkWindow>::sink(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* window = window_.get();
  // Each window in a group of its own: GTK drops a window's close request while another window
  // of its group holds a grab, as an open tray menu does (and one that failed to let go would
  // for ever).
  auto group = GObjectRef<GtkWindowGroup>::adopt(gtk_window_group_new());
  gtk_window_group_add_window(group.get(), window);
  apply_window_settings(window, config, config.title.empty() ? default_title : config.title);
  if (auto pixbuf = pixbuf_from(icon)) gtk_window_set_icon(window, pixbuf.get());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window, "delete-event", G_CALLBACK(&WebviewWindow::on_delete), this);
  g_signal_connect(window, "show", G_CALLBACK(&WebviewWindow::on_show), this);
  g_signal_connect(window, "hide", G_CALLBACK(&WebviewWindow::on_hide), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&WebviewWindow::on_destroy), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&WebviewWindow::on_focus), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&WebviewWindow::on_focus), this);

  start_uri_ = assets::local_url(scheme_, config.page);
  webkit_web_view_load_uri(view_, start_uri_.c_str());
  if (config.visible) gtk_widget_show(GTK_WIDGET(window));
}

WebviewWindow::~WebviewWindow() {
  if (reload_source_ != 0) g_source_remove(reload_source_);
  if (alert_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(alert_), reinterpret_cast<gpointer*>(&alert_));
  }
  if (delivery_failures_->source != 0) g_source_remove(delivery_failures_->source);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (!destroyed_) {
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
  }
  // The window (and with it the view) goes before the content manager the view was made with.
  window_.reset();
  content_.reset();
}

void WebviewWindow::show() { gtk_widget_show(GTK_WIDGET(window_.get())); }

void WebviewWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_.get())); }

void WebviewWindow::focus() {
  // Presenting also maps the window. A focus request that reaches the loop after the window
  // was hidden (it was posted together with a show, and a close came in between) must not
  // bring it back.
  if (gtk_widget_get_visible(GTK_WIDGET(window_.get()))) gtk_window_present(window_.get());
}

bool WebviewWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_.get())); }

std::string WebviewWindow::title() const {
  const char* title = gtk_window_get_title(window_.get());
  return title ? title : "";
}

void WebviewWindow::deliver(const EventDelivery& delivery) {
  // The payload is already a JSON text; the message travels as a string argument.
  std::string message = "{\"event\":" + nlohmann::json(delivery.event).dump() +
                        ",\"id\":" + std::to_string(delivery.listener_id) +
                        ",\"payload\":" + delivery.payload_json + "}";
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "handler",
                        g_variant_new_double(static_cast<double>(delivery.handler)));
  g_variant_builder_add(&builder, "{sv}", "message", g_variant_new_string(message.c_str()));
  // The arguments are ours to drop: the call reads them, which writes the dictionary out as one
  // block holding a copy of the message, but takes no reference. Handed over floating, they
  // would keep that copy of every event for as long as the program runs.
  g_autoptr(GVariant) arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(
      view_, kDeliverBody.c_str(), -1, arguments, nullptr, nullptr, nullptr, &finish_delivery,
      new SentEvent{delivery_failures_, answers_->page()});
}

gboolean WebviewWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<WebviewWindow*>(self)->handle_message(value, reply);
  return TRUE;
}

void WebviewWindow::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), queue_);
  std::erase_if(pending_, [](const std::weak_ptr<PendingReply>& weak) {
    auto kept = weak.lock();
    return !kept || kept->answered();
  });
  pending_.push_back(pending);
  // The answer is written out on the thread that gives it, so a large one (many rows) does not
  // hold up the main thread; one that is large already is kept for the page to fetch.
  auto respond = [pending, queue = queue_, answers = answers_,
                  page = answers_->page()](CommandResult result) {
    const bool fetched = result.has_value() && result->has_json_text() &&
                         result->json_text().size() >= kFetchedAnswerSize;
    auto send = [pending, answers, page, fetched](std::string text) {
      if (!fetched) return pending->send(text);
      // Kept only for the page that asked; a page loaded since cannot fetch it.
      if (answers->page() != page) return pending->send(answer_text(Error("page gone")));
      pending->send(R"({"ok":true,"fetch":")" + answers->keep(std::move(text)) + "\"}");
    };
    std::string text = fetched ? result->take_json_text() : answer_text(result);
    if (queue->on_main_thread()) return send(std::move(text));
    queue->post(
        [send = std::move(send), text = std::move(text)]() mutable { send(std::move(text)); });
  };

  if (!jsc_value_is_string(value)) return respond(Error("malformed call"));
  char* text = jsc_value_to_string(value);
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    return respond(Error("malformed call"));
  }
  nlohmann::json args = message.value("args", nlohmann::json::object());
  // The message carries no origin of its own: the page is the one in the main frame, and the
  // navigation guard keeps every frame on local pages.
  const char* uri = webkit_web_view_get_uri(view_);
  callbacks_.on_call(message["cmd"].get<std::string>(), std::move(args), uri ? uri : "",
                     std::move(respond));
}

gboolean WebviewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    ++self->refused_navigations_;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the view cannot show, or is asked to save, it would hand on as a download.
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response_decision) &&
        !is_attachment(webkit_response_policy_decision_get_response(response_decision))) {
      return FALSE;
    }
    ++self->refused_navigations_;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && assets::is_local_uri(uri, self->scheme_)) return FALSE;
  ++self->refused_navigations_;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* WebviewWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
  ++static_cast<WebviewWindow*>(data)->refused_navigations_;
  return nullptr;
}

gboolean WebviewWindow::on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                                        WebKitHitTestResult*, gpointer) {
  filter_context_menu(
      menu, webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
  // Nothing left: no menu at all rather than an empty one.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean WebviewWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                         gpointer data) {
  // Confirmations, prompts and leave-page questions keep the webview's own dialog.
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  auto* self = static_cast<WebviewWindow*>(data);
  self->alert_ = show_alert(self->window_.get(), dialog);
  g_object_add_weak_pointer(G_OBJECT(self->alert_), reinterpret_cast<gpointer*>(&self->alert_));
  return TRUE;
}

void WebviewWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  self->answers_->next_page();
  if (self->callbacks_.on_page_committed) self->callbacks_.on_page_committed();
}

void WebviewWindow::on_web_process_terminated(WebKitWebView*,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "ended by the program"
                                                                       : "crashed";
  write_stderr_line(std::string("the page's web process ended (") + why +
                    "); loading the page again");
  // No answer can reach the page any more; its callers are gone with it, and so is the alert
  // it waited in.
  if (self->alert_ != nullptr) gtk_widget_destroy(self->alert_);
  const std::string gone = answer_text(Error("the page's web process ended"));
  for (auto& weak : std::exchange(self->pending_, {})) {
    if (auto pending = weak.lock()) pending->send(gone);
  }
  self->answers_->next_page();
  if (self->callbacks_.on_page_lost) self->callbacks_.on_page_lost();
  // A page that keeps ending its process right after loading is loaded again more slowly.
  const gint64 now = g_get_monotonic_time();
  const bool again_soon = self->last_reload_ != 0 && now - self->last_reload_ < 10 * G_USEC_PER_SEC;
  if (!again_soon) return self->load_start_page();
  if (self->reload_source_ != 0) return;
  self->reload_source_ = g_timeout_add_seconds(
      2,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<WebviewWindow*>(data);
        self->reload_source_ = 0;
        self->load_start_page();
        return G_SOURCE_REMOVE;
      },
      self);
}

void WebviewWindow::load_start_page() {
  last_reload_ = g_get_monotonic_time();
  webkit_web_view_load_uri(view_, start_uri_.c_str());
}

gboolean WebviewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  const bool close = !self->callbacks_.on_close_request || self->callbacks_.on_close_request();
  return close ? FALSE : TRUE;
}

void WebviewWindow::on_show(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (self->callbacks_.on_visibility_changed) self->callbacks_.on_visibility_changed(true);
}

void WebviewWindow::on_hide(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (self->callbacks_.on_visibility_changed) self->callbacks_.on_visibility_changed(false);
}

void WebviewWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  self->destroyed_ = true;
  if (self->callbacks_.on_destroyed) self->callbacks_.on_destroyed();
}

gboolean WebviewWindow::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* self = static_cast<WebviewWindow*>(data);
  if (self->callbacks_.on_focus_changed) self->callbacks_.on_focus_changed(event->in != 0);
  return FALSE;
}

}  // namespace shell::gtk
