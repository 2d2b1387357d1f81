#pragma once

namespace shell {

class Window;

// An event of a window, as a window-event listener receives it on the main thread.
class WindowEvent {
 public:
  enum class Kind { kCloseRequested, kFocused, kUnfocused, kDestroyed };

  explicit WindowEvent(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }

  // For kCloseRequested: keep the window open. The listener may then hide it.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

}  // namespace shell
