#pragma once

namespace shell {

class Window;

// An event of a window, as a window-event listener receives it on the main thread.
class WindowEvent {
 public:
  // kPageReplaced: a new page was committed in the window's webview (the first one, one
  // loaded again after the old page's web process ended, or a navigation). Listeners and calls
  // of the page before it are gone.
  enum class Kind { kCloseRequested, kFocused, kUnfocused, kDestroyed, kPageReplaced };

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
