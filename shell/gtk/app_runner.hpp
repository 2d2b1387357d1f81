#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/app_builder.hpp"
#include "shell/core/app_context.hpp"
#include "shell/core/router.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/gtk/tray_icon.hpp"
#include "shell/gtk/webview_window.hpp"

namespace shell::gtk {

class GtkAppHandle;
class SchemeHandler;

// The application on GTK and WebKitGTK: the configured windows with their webviews, the asset
// scheme, the bridge, events, the tray. Main thread only, except through its handle.
class AppRunner : public App {
 public:
  AppRunner(AppBuilder builder, AppContext context);
  ~AppRunner() override;

  AppRunner(const AppRunner&) = delete;
  AppRunner& operator=(const AppRunner&) = delete;

  // Opens the display, creates the configured windows (their pages start loading), starts
  // the plugins and calls the setup hook. A failure is fatal to the application.
  Expected<void> start();
  // Runs the event loop until the application exits, removes the tray icons and answers the
  // exit code.
  int run();
  // Main thread: stops the event loop with `code`.
  void request_exit(int code);
  bool exit_requested() const { return exiting_; }

  AppHandlePtr handle() override;
  const AppContext& context() const override { return context_; }
  Expected<void> create_tray(TrayIcon tray) override;

  WebviewWindow* find_window(std::string_view label);
  const std::vector<std::unique_ptr<TrayIconHost>>& trays() const { return trays_; }
  const std::string& scheme() const { return scheme_; }

  // Main thread: hands an event to the page of its webview.
  void deliver(const EventDelivery& delivery);

 private:
  Expected<void> create_window(const WindowConfig& config);
  void on_call(const std::string& label, std::string name, nlohmann::json args,
               std::string page_uri, Responder responder);
  bool on_close_request(const std::string& label);
  // The large answer of `token` kept by the window of `view`, for the scheme handler.
  std::unique_ptr<std::string> take_answer(WebKitWebView* view, std::string_view token);

  AppBuilder builder_;
  AppContext context_;
  std::string scheme_;
  std::shared_ptr<MainQueue> queue_;
  std::shared_ptr<GtkAppHandle> handle_;
  std::unique_ptr<CommandRouter> router_;
  PageSetup page_;
  std::unique_ptr<SchemeHandler> scheme_handler_;
  GObjectRef<WebKitWebContext> web_context_;
  std::map<std::string, std::unique_ptr<WebviewWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<TrayIconHost>> trays_;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  bool exiting_ = false;
};

// Runs the application on the calling thread, which becomes the main thread, and ends the
// process: with the code given to exit, or with 101 after a message on standard error when
// the application cannot start or its setup hook fails.
[[noreturn]] void run(AppBuilder builder, AppContext context);

}  // namespace shell::gtk
