#include "shell/gtk/window_proxy.hpp"

#include "shell/gtk/app_runner.hpp"
#include "shell/gtk/gtk_app_handle.hpp"
#include "shell/gtk/webview_window.hpp"

namespace shell::gtk {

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

}  // namespace shell::gtk
