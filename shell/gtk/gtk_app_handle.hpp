#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/core/app_handle.hpp"
#include "shell/core/events.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/gtk/window_proxy.hpp"

namespace shell::gtk {

class AppRunner;

// The application handle of the GTK backend. What it is asked from another thread it posts to
// the main thread, where the running application carries it out; once the application has
// ended, requests fail or do nothing. The AppHandle methods and on_main may be called from any
// thread; the rest belongs to the main thread.
class GtkAppHandle : public AppHandle {
 public:
  GtkAppHandle(std::shared_ptr<MainQueue> queue, const StateRegistry* states);

  EventHub& hub() { return hub_; }

  Status emit(std::string_view event, std::string payload_json) override;
  Status emit_with_options(std::string_view event, std::string payload_json,
                           EmitOptions options) override;
  void discard_held(std::string_view event) override { hub_.discard_held(event); }
  const StateRegistry* states() const override { return states_; }
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Status run_on_main(std::function<void()> task) override;
  void exit(int code) override;

  // Runs `action` on the main thread with the running application, now when called there.
  Status on_main(std::function<void(AppRunner&)> action);

  // Main thread.
  void attach(AppRunner* runner) { runner_ = runner; }
  void detach() { runner_ = nullptr; }
  std::shared_ptr<WindowProxy> add_window(const std::string& label, std::string title);
  std::shared_ptr<WindowProxy> window_proxy(std::string_view label);
  void remove_window(std::string_view label);

 private:
  // Called with the hub's lock held, in the order of emission.
  void queue_delivery(EventDelivery delivery);

  std::shared_ptr<GtkAppHandle> shared_self() {
    return std::static_pointer_cast<GtkAppHandle>(shared_from_this());
  }

  std::shared_ptr<MainQueue> queue_;
  const StateRegistry* states_;
  EventHub hub_;
  std::mutex mutex_;  // guards windows_
  std::map<std::string, std::shared_ptr<WindowProxy>, std::less<>> windows_;
  AppRunner* runner_ = nullptr;
};

}  // namespace shell::gtk
