#include "shell/gtk/app_runner.hpp"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

#include "shell/core/core_plugins.hpp"
#include "shell/gtk/asset_server.hpp"
#include "shell/gtk/origin.hpp"
#include "shell/gtk/page_runtime.hpp"

namespace shell::gtk {

// A window as code on any thread sees it. Requests go to the main thread; visibility and
// title are mirrored here by the main thread.
class WindowProxy : public Window {
 public:
  WindowProxy(std::string label, std::weak_ptr<GtkAppHandle> app, std::string title)
      : label_(std::move(label)), app_(std::move(app)), title_(std::move(title)) {}

  std::string label() const override { return label_; }
  Expected<void> show() override;
  Expected<void> hide() override;
  Expected<void> set_focus() override;
  std::optional<bool> is_visible() const override {
    if (gone_) return std::nullopt;
    return visible_.load();
  }
  std::string title() const override {
    std::lock_guard lock(mutex_);
    return title_;
  }

  void set_visible(bool visible) { visible_ = visible; }
  void set_gone() { gone_ = true; }

 private:
  Expected<void> request(void (WebviewWindow::*action)());

  std::string label_;
  std::weak_ptr<GtkAppHandle> app_;
  mutable std::mutex mutex_;
  std::string title_;
  std::atomic<bool> visible_{false};
  std::atomic<bool> gone_{false};
};

class GtkAppHandle : public AppHandle {
 public:
  GtkAppHandle(std::shared_ptr<MainQueue> queue, const StateRegistry* states)
      : queue_(std::move(queue)),
        states_(states),
        hub_([this](EventDelivery delivery) { queue_delivery(delivery); }) {}

  EventHub& hub() { return hub_; }

  Expected<void> emit(std::string_view event, std::string payload_json) override {
    return emit_with_options(event, std::move(payload_json), {});
  }
  Expected<void> emit_with_options(std::string_view event, std::string payload_json,
                                   EmitOptions options) override {
    if (queue_->closed()) return Error("the event loop has ended");
    return hub_.emit(event, std::move(payload_json), options);
  }

  void discard_held(std::string_view event) override { hub_.discard_held(event); }

  const StateRegistry* states() const override { return states_; }

  std::shared_ptr<Window> get_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
  }

  Expected<void> run_on_main(std::function<void()> task) override {
    if (!queue_->post(std::move(task))) return Error("the event loop has ended");
    return {};
  }

  void exit(int code) override {
    auto self = shared_self();
    if (queue_->on_main_thread()) {
      if (runner_ != nullptr) runner_->request_exit(code);
      return;
    }
    const bool posted = queue_->post([self, code] {
      if (self->runner_ != nullptr) self->runner_->request_exit(code);
    });
    if (!posted) {
      // No loop left to stop: end the process from here.
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(code);
    }
  }

  // Runs `action` on the main thread with the running application, now when called there.
  Expected<void> on_main(std::function<void(AppRunner&)> action) {
    if (queue_->on_main_thread()) {
      if (runner_ == nullptr) return Error("the application has ended");
      action(*runner_);
      return {};
    }
    auto self = shared_self();
    const bool posted = queue_->post([self, action = std::move(action)] {
      if (self->runner_ != nullptr) action(*self->runner_);
    });
    if (!posted) return Error("the event loop has ended");
    return {};
  }

  // Main thread.
  void attach(AppRunner* runner) { runner_ = runner; }
  void detach() { runner_ = nullptr; }
  std::shared_ptr<WindowProxy> add_window(const std::string& label, std::string title) {
    auto proxy = std::make_shared<WindowProxy>(label, shared_self(), std::move(title));
    std::lock_guard lock(mutex_);
    windows_[label] = proxy;
    return proxy;
  }
  std::shared_ptr<WindowProxy> window_proxy(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
  }
  void remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return;
    found->second->set_gone();
    windows_.erase(found);
  }

 private:
  // Called with the hub's lock held, in the order of emission.
  void queue_delivery(EventDelivery delivery) {
    auto self = shared_self();
    queue_->post([self, delivery = std::move(delivery)] {
      if (self->runner_ != nullptr) self->runner_->deliver(delivery);
    });
  }

  std::shared_ptr<GtkAppHandle> shared_self() {
    return std::static_pointer_cast<GtkAppHandle>(shared_from_this());
  }

  std::shared_ptr<MainQueue> queue_;
  const StateRegistry* states_;
  EventHub hub_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<WindowProxy>, std::less<>> windows_;
  AppRunner* runner_ = nullptr;
};

Expected<void> WindowProxy::request(void (WebviewWindow::*action)()) {
  if (gone_) return Error("the window " + label_ + " no longer exists");
  auto app = app_.lock();
  if (!app) return Error("the application has ended");
  return app->on_main([label = label_, action](AppRunner& runner) {
    if (WebviewWindow* window = runner.find_window(label)) (window->*action)();
  });
}

Expected<void> WindowProxy::show() { return request(&WebviewWindow::show); }
Expected<void> WindowProxy::hide() { return request(&WebviewWindow::hide); }
Expected<void> WindowProxy::set_focus() { return request(&WebviewWindow::focus); }

AppRunner::AppRunner(AppBuilder builder, AppContext context)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      scheme_(asset_scheme_for(context_.config.product_name)) {}

AppRunner::~AppRunner() {
  if (handle_) handle_->detach();
  if (queue_) queue_->close();
  trays_.clear();
  windows_.clear();
  if (web_context_ != nullptr) g_object_unref(web_context_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

Expected<void> AppRunner::start() {
  if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");
  queue_ = MainQueue::create();
  handle_ = std::make_shared<GtkAppHandle>(queue_, &builder_.states());
  handle_->attach(this);

  router_ = std::make_unique<CommandRouter>(context_.access, builder_.states(),
                                            builder_.command_handler());
  router_->set_app_handle(handle_);
  router_->add_plugin(std::make_shared<EventPlugin>(handle_->hub()));
  router_->add_plugin(std::make_shared<AppInfoPlugin>(context_.config));
  router_->add_plugin(std::make_shared<WindowQueryPlugin>());
  page_.scheme = scheme_;
  page_.scripts = {std::string(page_runtime_script())};
  for (const auto& plugin : builder_.plugins()) {
    router_->add_plugin(plugin);
    for (auto& script : plugin->page_scripts()) page_.scripts.push_back(std::move(script));
  }

  // Nothing of the webview's own (cookies, caches, local storage) is kept on disk.
  web_context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(web_context_, scheme_.c_str(),
                                         &AppRunner::serve_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());

#ifdef SHELL_GTK_AUTOMATION_NAME
  enable_automation();
#endif

  for (const auto& config : context_.config.windows) {
    if (!config.create_at_start) continue;
    Expected<void> created = create_window(config);
    if (!created.has_value()) return created;
  }
  try {
    for (const auto& plugin : builder_.plugins()) plugin->start(*this);
    if (builder_.setup_hook()) {
      Expected<void> setup = builder_.setup_hook()(*this);
      if (!setup.has_value()) return Error("the setup hook failed: " + setup.error());
    }
  } catch (const std::exception& error) {
    return Error(std::string("starting the application failed: ") + error.what());
  }
  return {};
}

#ifdef SHELL_GTK_AUTOMATION_NAME
// Test builds only: a WebDriver session attaches to the first window's view, which must be
// created as controlled by automation before its first page loads.
void AppRunner::enable_automation() {
  page_.controlled_by_automation = true;
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(
      web_context_, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, SHELL_GTK_AUTOMATION_NAME);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                           auto* self = static_cast<AppRunner*>(data);
                           if (self->windows_.empty()) return nullptr;
                           return self->windows_.begin()->second->web_view();
                         }),
                         data);
      }),
      this);
}
#endif

int AppRunner::run() {
  if (!exiting_) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
  }
  // Removed here rather than in request_exit, which may run inside a handler of the tray.
  trays_.clear();
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  return exit_code_;
}

void AppRunner::request_exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

AppHandlePtr AppRunner::handle() { return handle_; }

Expected<void> AppRunner::create_tray(TrayIcon tray) {
  auto host = TrayIconHost::create(std::move(tray), handle_, context_.config.identifier,
                                   context_.config.product_name);
  if (!host) return Error(host.error());
  trays_.push_back(std::move(*host));
  return {};
}

WebviewWindow* AppRunner::find_window(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

void AppRunner::deliver(const EventDelivery& delivery) {
  if (WebviewWindow* window = find_window(delivery.webview_label)) window->deliver(delivery);
}

Expected<void> AppRunner::create_window(const WindowConfig& config) {
  if (windows_.contains(config.label)) {
    return Error("two windows are labelled " + config.label);
  }
  const std::string label = config.label;
  WebviewCallbacks callbacks;
  callbacks.on_call = [this, label](std::string name, nlohmann::json args, std::string page_uri,
                                    Responder responder) {
    on_call(label, std::move(name), std::move(args), std::move(page_uri), std::move(responder));
  };
  callbacks.on_close_request = [this, label] { return on_close_request(label); };
  callbacks.on_page_committed = [this, label] {
    handle_->hub().forget_webview(label);
    if (auto proxy = handle_->window_proxy(label)) {
      WindowEvent event(WindowEvent::Kind::kPageReplaced);
      for (const auto& listener : builder_.window_listeners()) listener(*proxy, event);
    }
  };
  callbacks.on_page_lost = [this, label] { handle_->hub().forget_webview(label); };
  callbacks.on_visibility_changed = [this, label](bool visible) {
    if (auto proxy = handle_->window_proxy(label)) proxy->set_visible(visible);
  };
  callbacks.on_focus_changed = [this, label](bool focused) {
    auto proxy = handle_->window_proxy(label);
    if (!proxy) return;
    WindowEvent event(focused ? WindowEvent::Kind::kFocused : WindowEvent::Kind::kUnfocused);
    for (const auto& listener : builder_.window_listeners()) listener(*proxy, event);
  };
  callbacks.on_destroyed = [this, label] {
    if (auto proxy = handle_->window_proxy(label)) {
      WindowEvent event(WindowEvent::Kind::kDestroyed);
      for (const auto& listener : builder_.window_listeners()) listener(*proxy, event);
    }
    handle_->remove_window(label);
    handle_->hub().forget_webview(label);
    // The window object is inside its own signal handler; free it afterwards.
    queue_->post([this, label] { windows_.erase(label); });
  };

  const std::string title = config.title.empty() ? context_.config.product_name : config.title;
  auto proxy = handle_->add_window(label, title);
  auto window =
      std::make_unique<WebviewWindow>(web_context_, config, title, context_.default_window_icon,
                                      page_, std::move(callbacks), queue_);
  proxy->set_visible(window->visible());
  windows_[label] = std::move(window);
  return {};
}

void AppRunner::on_call(const std::string& label, std::string name, nlohmann::json args,
                        std::string page_uri, Responder responder) {
  const OriginKind origin =
      is_local_uri(page_uri, scheme_) ? OriginKind::kLocal : OriginKind::kRemote;
  router_->dispatch(CommandCall(std::move(name), std::move(args),
                                CallOrigin{origin, std::move(page_uri)}, label, label,
                                std::move(responder)));
}

bool AppRunner::on_close_request(const std::string& label) {
  auto proxy = handle_->window_proxy(label);
  if (!proxy) return true;
  WindowEvent event(WindowEvent::Kind::kCloseRequested);
  for (const auto& listener : builder_.window_listeners()) listener(*proxy, event);
  return !event.close_prevented();
}

namespace {

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const char* mime_type,
                           GBytes* bytes) {
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime_type);
  // The content type alone does not show in the page's view of the response headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime_type);
  soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The bytes of a large answer, owned by the stream that serves them. Once they are sent, the
// memory goes back to the system: glibc would otherwise keep the freed pages of a long answer.
GBytes* answer_bytes(std::unique_ptr<std::string> text) {
  std::string* owned = text.release();
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer data) {
        delete static_cast<std::string*>(data);
        malloc_trim(0);
      },
      owned);
}

}  // namespace

void AppRunner::serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<AppRunner*>(data);
  static const AssetTable kNoAssets;
  const AssetTable& table = self->context_.assets ? *self->context_.assets : kNoAssets;

  AssetResponse answer{404, "text/plain", "Not Found"};
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri != nullptr && is_local_uri(uri, self->scheme_)) {
    char* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    if (path != nullptr) {
      const std::string_view wanted(path);
      if (wanted.starts_with(kAnswerPath)) {
        // Only the view whose page made the call holds its token.
        std::unique_ptr<std::string> text;
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        for (auto& [label, window] : self->windows_) {
          if (window->web_view() == view)
            text = window->take_answer(wanted.substr(kAnswerPath.size()));
        }
        g_free(path);
        if (text) {
          GBytes* bytes = answer_bytes(std::move(text));
          finish_scheme_request(request, 200, "application/json", bytes);
          g_bytes_unref(bytes);
          return;
        }
      } else {
        answer = serve_asset(table, path);
        g_free(path);
      }
    }
  }

  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  finish_scheme_request(request, answer.status, answer.mime_type.c_str(), bytes);
  g_bytes_unref(bytes);
}

void run(AppBuilder builder, AppContext context) {
  int code = 101;
  {
    AppRunner runner(std::move(builder), std::move(context));
    Expected<void> started = runner.start();
    if (started.has_value()) {
      code = runner.run();
    } else {
      std::fprintf(stderr, "running the application failed: %s\n", started.error().c_str());
    }
    // The process ends here without unwinding: worker threads of the application may still
    // be running, and the tray icon is already gone.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
  }
}

}  // namespace shell::gtk
