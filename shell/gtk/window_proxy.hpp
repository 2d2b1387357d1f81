#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/core/app_handle.hpp"

namespace shell::gtk {

class GtkAppHandle;
class WebviewWindow;

// A window as code on any thread sees it. Requests go to the main thread; visibility and
// title are mirrored here by the main thread. Every method may be called from any thread.
class WindowProxy : public Window {
 public:
  WindowProxy(std::string label, std::weak_ptr<GtkAppHandle> app, std::string title)
      : label_(std::move(label)), app_(std::move(app)), title_(std::move(title)) {}

  std::string label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  std::optional<bool> is_visible() const override {
    if (gone_) return std::nullopt;
    return visible_.load();
  }
  std::string title() const override {
    std::lock_guard lock(mutex_);
    return title_;
  }

  // Main thread: mirrors what the window did.
  void set_visible(bool visible) { visible_ = visible; }
  void set_gone() { gone_ = true; }

 private:
  Status request(void (WebviewWindow::*action)());

  std::string label_;
  std::weak_ptr<GtkAppHandle> app_;
  mutable std::mutex mutex_;
  std::string title_;
  std::atomic<bool> visible_{false};
  std::atomic<bool> gone_{false};
};

}  // namespace shell::gtk
