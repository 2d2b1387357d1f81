#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/core/app_handle.hpp"
#include "shell/core/icon_rgba.hpp"

namespace shell {

// A plain item of the tray menu.
struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

// A mouse event on the tray icon.
struct TrayIconEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  enum class Button { kLeft, kRight, kMiddle, kOther };
  enum class ButtonState { kUp, kDown };

  Kind kind = Kind::kClick;
  Button button = Button::kLeft;
  ButtonState state = ButtonState::kUp;  // for clicks
};

// The description of a tray icon: its picture, its menu and its handlers. The handlers run on
// the main thread.
struct TrayIcon {
  IconRgba picture;  // read while the tray is made
  std::vector<MenuItem> menu;
  // The menu opens when the left or the right button is released over the icon; false keeps
  // it to the right button.
  bool menu_on_left_click = true;
  std::function<void(AppHandle&, const std::string& item_id)> on_menu_event;
  std::function<void(AppHandle&, const TrayIconEvent&)> on_icon_event;
};

}  // namespace shell
