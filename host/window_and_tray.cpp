/*
 * Connects the tray icon, its menu and the main window's close request to showing, hiding and
 * focusing the window labelled kMainWindow, or ending the program. A failed window call ends the
 * process through require. A page replaced in the main window makes the clip delivery hand out its
 * unclaimed clips again.
 */
#include "host/window_and_tray.hpp"

#include <cstdlib>

#include "host/end_program.hpp"
#include "shell/core/console.hpp"

namespace host {
namespace {

// Hiding, showing and focusing fail only once the window or the event loop is gone; the
// program cannot go on sensibly then.
void require(const shell::Expected<void>& status, const char* what) {
  if (status.has_value()) return;
  shell::write_stderr_line(std::string("ウィンドウを") + what +
                           "できませんでした: " + status.error());
  // _Exit skips destructors and atexit handlers and ends with status 101.
  std::_Exit(101);
}

}  // namespace

shell::Expected<void> show_main_window(shell::AppHandle& app) {
  return app.show_window(kMainWindow);
}

shell::Expected<void> build_tray(shell::App& app) {
  shell::TrayIcon tray;
  tray.picture = app.default_window_icon();
  // An empty pixel buffer means there is no icon, so no tray is created.
  if (tray.picture.rgba.empty()) return shell::Error("no default window icon for the tray");
  tray.menu = {{kToggleItem, "表示 / 非表示 ウィンドウ", true}, {kQuitItem, "終了", true}};
  tray.menu_on_left_click = true;
  tray.on_menu_event = handle_tray_menu_event;
  tray.on_icon_event = handle_tray_icon_event;
  return app.create_tray(std::move(tray));
}

void handle_tray_menu_event(shell::AppHandle& app, const std::string& item_id) {
  if (item_id == kToggleItem) {
    auto window = app.get_window(kMainWindow);
    if (!window) return;
    // A failed visibility query counts as hidden, so the window is shown and focused.
    if (window->is_visible().value_or(false)) {
      require(window->hide(), "隠す");
    } else {
      require(window->show(), "表示");
      require(window->set_focus(), "前面に出す");
    }
  } else if (item_id == kQuitItem) {
    end_program(app);
  }
}

void handle_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event) {
  using Event = shell::TrayIconEvent;
  // Only the release of a left click counts, so a press and its release do not show the window
  // twice.
  if (event.kind != Event::Kind::kClick || event.button != Event::Button::kLeft ||
      event.state != Event::ButtonState::kUp) {
    return;
  }
  require(show_main_window(app), "表示");
}

void redeliver_to_new_page(intake::ClipDelivery& delivery, shell::Window& window,
                           const shell::WindowEvent& event) {
  if (event.kind() == shell::WindowEvent::Kind::kPageReplaced && window.label() == kMainWindow) {
    delivery.page_replaced();
  }
}

void handle_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEvent::Kind::kCloseRequested) return;
  // Cancelling the close keeps the window alive, so the tray can show it again.
  event.prevent_close();
  require(window.hide(), "隠す");
}

}  // namespace host
