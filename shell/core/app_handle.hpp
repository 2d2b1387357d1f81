#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/events.hpp"
#include "shell/core/state.hpp"
#include "shell/core/status.hpp"

namespace shell {

// A window of the application, as seen from code that may run on any thread. Every request is
// carried out by the event loop on the main thread; the methods only post it there and do not
// wait for it to take effect. They fail once the window or the event loop is gone.
class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;

  // Whether the window is shown; nullopt when that cannot be told. Any thread; from another
  // thread it answers the state as of the last request the main thread carried out.
  virtual std::optional<bool> is_visible() const { return std::nullopt; }
  virtual std::string title() const { return {}; }
};

// The handle through which application code reaches the running framework. It is shared by
// copying a std::shared_ptr to it, and every method may be called from any thread.
class AppHandle : public std::enable_shared_from_this<AppHandle> {
 public:
  virtual ~AppHandle() = default;

  // Hands `payload_json` (a JSON text) to every listener registered for `event`. An event that
  // no one listens to reaches nobody; that still counts as success.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;

  // As emit, with options; `hold_until_listened` keeps an event that no one listens to yet
  // for the first listener of its name.
  virtual Status emit_with_options(std::string_view event, std::string payload_json,
                                   EmitOptions options) {
    (void)options;
    return emit(event, std::move(payload_json));
  }

  // Drops the events held for `event` that no listener has taken yet. Whoever holds events
  // for a page that may be replaced uses it to send them again in an order of its own.
  virtual void discard_held(std::string_view event) { (void)event; }

  // The application's managed state, as commands receive it; nullptr when there is none.
  virtual const StateRegistry* states() const { return nullptr; }

  // The managed state of type T, or nullptr.
  template <class T>
  std::shared_ptr<T> state() const {
    const StateRegistry* registry = states();
    return registry != nullptr ? registry->get<T>() : nullptr;
  }

  // The window with this label, or nullptr when there is none.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;

  // Shows the window with this label and gives it the focus; nothing to do, and success, when
  // there is no such window. Returns at once, as the window's requests do, and fails as they
  // do once the window or the event loop is gone.
  Status show_window(std::string_view label) {
    auto window = get_window(label);
    if (!window) return Status::success();
    if (auto shown = window->show(); !shown.ok()) return shown;
    return window->set_focus();
  }

  // Runs `task` on the main thread, after the tasks posted before it. Fails when the event
  // loop is gone; `task` is then dropped without running.
  virtual Status run_on_main(std::function<void()> task) {
    (void)task;
    return Status::failure("this application handle has no main thread");
  }

  // Ends the application with `code`: stops the event loop, removes the tray icon and ends
  // the process. Returns at once; the process ends when the main thread gets to it.
  virtual void exit(int code) { (void)code; }
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace shell
