#pragma once

#include <string>
#include <string_view>

#include "intake/clip_delivery.hpp"
#include "shell/core/app.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/tray.hpp"
#include "shell/core/window_event.hpp"

namespace host {

// The window that holds the page: the one an arriving clip brings forward.
inline constexpr std::string_view kMainWindow = "main";

inline constexpr char kToggleItem[] = "toggle";
inline constexpr char kQuitItem[] = "quit";

// The tray icon: a copy of the default window icon, the menu `toggle` / `quit`, no tooltip, the
// menu opening on the left and the right button. Fails without a default window icon.
shell::Expected<void> build_tray(shell::App& app);

// Shows the window `main`, if there is one, and gives it the focus: for every clip taken and
// for a click on the tray icon. Returns at once; the requests are carried out on the main thread.
// Fails once the window or the event loop is gone. May be called from any thread.
shell::Expected<void> show_main_window(shell::AppHandle& app);

// Main thread. `toggle` hides a visible window `main` and shows and focuses a hidden one;
// `quit` ends the application with exit code 0 once the clips taken are answered
// (end_program); other ids change nothing.
void handle_tray_menu_event(shell::AppHandle& app, const std::string& item_id);

// Main thread. A left-button release shows and focuses `main` (not a toggle); every other event
// is ignored.
void handle_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event);

// Main thread. A close request is cancelled and the window hidden instead.
void handle_window_event(shell::Window& window, shell::WindowEvent& event);

// Main thread. When `main` has a new page, the clips its old page did not report go to it.
void redeliver_to_new_page(intake::ClipDelivery& delivery, shell::Window& window,
                           const shell::WindowEvent& event);

}  // namespace host
