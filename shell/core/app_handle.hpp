#pragma once

#include <memory>
#include <string>
#include <string_view>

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
};

// The handle through which application code reaches the running framework. It is shared by
// copying a std::shared_ptr to it, and every method may be called from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Hands `payload_json` (a JSON text) to every listener registered for `event`. An event that
  // no one listens to reaches nobody; that still counts as success.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;

  // The window with this label, or nullptr when there is none.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace shell
