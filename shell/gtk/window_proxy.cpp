/*
 * Turns a request from any thread into a call on the main thread. Each public action hands a
 * WebviewWindow member to request, which posts it with the window's label, not a pointer.
 */
#include "shell/gtk/window_proxy.hpp"

#include "shell/gtk/app_runner.hpp"
#include "shell/gtk/gtk_app_handle.hpp"
#include "shell/gtk/webview_window.hpp"

namespace shell::gtk {

Status WindowProxy::request(void (WebviewWindow::*action)()) {
  if (gone_) return Status::failure("the window " + label_ + " no longer exists");
  auto app = app_.lock();
  if (!app) return Status::failure("the application has ended");
  return app->on_main([label = label_, action](AppRunner& runner) {
    // The window is looked up again when the posted call runs, so one closed in between is skipped
    // without error.
    if (WebviewWindow* window = runner.find_window(label)) (window->*action)();
  });
}

Status WindowProxy::show() { return request(&WebviewWindow::show); }
Status WindowProxy::hide() { return request(&WebviewWindow::hide); }
Status WindowProxy::set_focus() { return request(&WebviewWindow::focus); }

}  // namespace shell::gtk
