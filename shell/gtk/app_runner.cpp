/*
 * Builds and runs the GTK application. start opens the display and creates the main queue, the
 * handle, and the command router with its built-in and configured plugins. It then makes an
 * ephemeral web context that serves the asset scheme, creates the windows marked to exist at
 * start, starts the plugins and calls the setup hook. run drives a GLib main loop until
 * request_exit quits it, and the free function run ends the process with _exit. Each window
 * reports commits, focus, close requests and destruction through callbacks bound to its label,
 * which feed the event hub, the plugins, the window listeners and the handle's proxies.
 */
#include "shell/gtk/app_runner.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "shell/assets/origin.hpp"
#include "shell/core/console.hpp"
#include "shell/core/core_plugins.hpp"
#include "shell/gtk/automation.hpp"
#include "shell/gtk/gtk_app_handle.hpp"
#include "shell/gtk/page_runtime.hpp"
#include "shell/gtk/scheme_handler.hpp"

namespace shell::gtk {

AppRunner::AppRunner(AppBuilder builder, AppContext context)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      scheme_(assets::asset_scheme_for(context_.config.product_name)) {}

AppRunner::~AppRunner() {
  // Other holders of the handle may outlive the runner; with runner_ null, their posted tasks and
  // on_main calls do nothing instead of reaching a destroyed runner.
  if (handle_) handle_->detach();
  // Once closed, pending tasks are dropped and later posts from any thread fail.
  if (queue_) queue_->close();
  trays_.clear();
  windows_.clear();
  // After the windows, whose views were made on it.
  web_context_.reset();
  // The loop exists only if run got as far as creating it; it stays null when start failed or exit
  // was requested before run.
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

Expected<void> AppRunner::start() {
  // Fails when no display can be opened; nothing has been made yet, so every member is still
  // empty.
  if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");
  // Created here, on the thread that becomes the main thread, because the queue records the
  // calling thread as the main one.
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
  // The page runtime script comes first, so each plugin script, added in plugin order after it,
  // can use the runtime global.
  page_.scripts = {page_script(page_runtime_script())};
  for (const auto& plugin : builder_.plugins()) {
    router_->add_plugin(plugin);
    for (const auto& script : plugin->page_scripts()) page_.scripts.push_back(page_script(script));
  }

  // Nothing of the webview's own (cookies, caches, local storage) is kept on disk.
  web_context_ = GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  scheme_handler_ = std::make_unique<SchemeHandler>(
      scheme_, context_.assets,
      [this](WebKitWebView* view, std::string_view token) { return take_answer(view, token); });
  scheme_handler_->register_on(web_context_.get());
  // No page chooses a file for the program to write: every download is cancelled as it starts,
  // whatever started it.
  g_signal_connect(web_context_.get(), "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);

  if (automation_built()) {
    // A WebDriver session attaches to the first window's view.
    page_.controlled_by_automation = true;
    // windows_ is ordered by label, so the "first window" is the one whose label sorts lowest, not
    // the first one created; with no window the session gets no view.
    allow_automation(web_context_.get(), [this]() -> WebKitWebView* {
      if (windows_.empty()) return nullptr;
      return windows_.begin()->second->web_view();
    });
  }

  for (const auto& config : context_.config.windows) {
    if (!config.create_at_start) continue;
    // The first failure, a duplicate label, ends start; the windows made before it are kept.
    Expected<void> created = create_window(config);
    if (!created.has_value()) return created;
  }
  // A plugin that throws leaves the plugins after it unstarted and skips the setup hook; the
  // exception becomes the start error.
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

int AppRunner::run() {
  // A request_exit during start, for instance from the setup hook, sets exiting_, so the loop is
  // never created and the code given there is returned at once.
  if (!exiting_) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
  }
  // Removed here rather than in request_exit, which may run inside a handler of the tray.
  trays_.clear();
  // Sends any pending requests, such as the removal of the tray icons, to the display before the
  // process ends.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  return exit_code_;
}

void AppRunner::request_exit(int code) {
  // Only the first request counts; a later code is ignored.
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

AppHandlePtr AppRunner::handle() { return handle_; }

Expected<void> AppRunner::create_tray(TrayIcon tray) {
  auto host = TrayIconHost::create(std::move(tray), handle_, context_.config.identifier);
  if (!host) return Error(host.error());
  trays_.push_back(std::move(*host));
  return {};
}

// The std::less<> comparator lets a string_view find a label without building a std::string.
WebviewWindow* AppRunner::find_window(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

void AppRunner::deliver(const EventDelivery& delivery) {
  // An event for a label with no window, for example one erased after destruction, is dropped.
  if (WebviewWindow* window = find_window(delivery.webview_label)) window->deliver(delivery);
}

Expected<void> AppRunner::create_window(const WindowConfig& config) {
  if (windows_.contains(config.label)) {
    return Error("two windows are labelled " + config.label);
  }
  // Copied so that the callbacks, which outlive `config`, keep their own label.
  const std::string label = config.label;
  WebviewCallbacks callbacks;
  callbacks.on_call = [this, label](std::string name, nlohmann::json args, std::string page_uri,
                                    Responder responder) {
    on_call(label, std::move(name), std::move(args), std::move(page_uri), std::move(responder));
  };
  callbacks.on_close_request = [this, label] { return on_close_request(label); };
  // A commit forgets the hub's state for this webview, tells every plugin, and then gives the
  // listeners kPageReplaced; a lost page, below, does the first two steps only.
  callbacks.on_page_committed = [this, label] {
    handle_->hub().forget_webview(label);
    for (const auto& plugin : builder_.plugins()) plugin->page_replaced(label);
    if (auto proxy = handle_->window_proxy(label)) {
      WindowEvent event(WindowEvent::Kind::kPageReplaced);
      for (const auto& listener : builder_.window_listeners()) listener(*proxy, event);
    }
  };
  callbacks.on_page_lost = [this, label] {
    handle_->hub().forget_webview(label);
    for (const auto& plugin : builder_.plugins()) plugin->page_replaced(label);
  };
  callbacks.on_visibility_changed = [this, label](bool visible) {
    // Keeps the proxy's visibility in step with the real window.
    if (auto proxy = handle_->window_proxy(label)) proxy->set_visible(visible);
  };
  callbacks.on_focus_changed = [this, label](bool focused) {
    auto proxy = handle_->window_proxy(label);
    if (!proxy) return;
    WindowEvent event(focused ? WindowEvent::Kind::kFocused : WindowEvent::Kind::kUnfocused);
    for (const auto& listener : builder_.window_listeners()) listener(*proxy, event);
  };
  // Listeners see kDestroyed while the proxy is still registered; only after that is the proxy
  // marked gone and removed.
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

  // A window with an empty title takes the product name.
  const std::string title = config.title.empty() ? context_.config.product_name : config.title;
  auto proxy = handle_->add_window(label, title);
  auto window = std::make_unique<WebviewWindow>(web_context_.get(), config, title,
                                                context_.default_window_icon, page_,
                                                std::move(callbacks), queue_);
  // The proxy starts with the visibility the window was created with; later changes come through
  // on_visibility_changed.
  proxy->set_visible(window->visible());
  windows_[label] = std::move(window);
  return {};
}

void AppRunner::on_call(const std::string& label, std::string name, nlohmann::json args,
                        std::string page_uri, Responder responder) {
  // A call counts as local only when the URI of its page belongs to the application's own scheme;
  // any other page is remote.
  const OriginKind origin =
      assets::is_local_uri(page_uri, scheme_) ? OriginKind::kLocal : OriginKind::kRemote;
  router_->dispatch(CommandCall(std::move(name), std::move(args),
                                CallOrigin{origin, std::move(page_uri)}, label, label,
                                std::move(responder)));
}

bool AppRunner::on_close_request(const std::string& label) {
  auto proxy = handle_->window_proxy(label);
  // A window without a proxy closes without asking the listeners.
  if (!proxy) return true;
  WindowEvent event(WindowEvent::Kind::kCloseRequested);
  // Every listener runs, even after an earlier one has prevented the close.
  for (const auto& listener : builder_.window_listeners()) listener(*proxy, event);
  return !event.close_prevented();
}

std::unique_ptr<std::string> AppRunner::take_answer(WebKitWebView* view, std::string_view token) {
  // Found by matching view pointers; a view of no window answers null, which the scheme handler
  // serves as not found.
  for (auto& [label, window] : windows_) {
    if (window->web_view() == view) return window->take_answer(token);
  }
  return nullptr;
}

void run(AppBuilder builder, AppContext context) {
  // Stays 101 when start fails, since run is never called then.
  int code = 101;
  {
    AppRunner runner(std::move(builder), std::move(context));
    Expected<void> started = runner.start();
    if (started.has_value()) {
      code = runner.run();
    } else {
      write_stderr_line("running the application failed: " + started.error());
    }
    // The process ends here without unwinding: worker threads of the application may still
    // be running, and the tray icon is already gone.
    std::fflush(stdout);
    std::fflush(stderr);
    // The _exit inside the block ends the process before the runner goes out of scope, so its
    // destructor never runs; only the two flushes above reach their streams.
    _exit(code);
  }
}

}  // namespace shell::gtk
