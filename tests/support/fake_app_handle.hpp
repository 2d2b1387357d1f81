#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/app_handle.hpp"

namespace testing_support {

// An application handle that records what is asked of it. Any thread may use it.
class FakeAppHandle : public shell::AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool held = false;  // emitted with hold_until_listened
  };

  shell::Expected<void> emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    if (!emit_error_.empty()) return shell::Error(emit_error_);
    events_.push_back({std::string(event), std::move(payload_json), std::exchange(held_, false)});
    return {};
  }

  shell::Expected<void> emit_with_options(std::string_view event, std::string payload_json,
                                          shell::EmitOptions options) override {
    {
      std::lock_guard lock(mutex_);
      held_ = options.hold_until_listened;
    }
    return emit(event, std::move(payload_json));
  }

  std::shared_ptr<shell::Window> get_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    if (!has_main_window_ || label != "main") return nullptr;
    return std::make_shared<FakeWindow>(
        std::static_pointer_cast<FakeAppHandle>(shared_from_this()));
  }

  // Events held for a listener are not told apart from delivered ones here; the names whose
  // held events were dropped are recorded in order.
  void discard_held(std::string_view event) override {
    std::lock_guard lock(mutex_);
    discarded_.emplace_back(event);
  }
  std::vector<std::string> discarded() const {
    std::lock_guard lock(mutex_);
    return discarded_;
  }

  // Managed state as the application registers it; set up before the handle is used.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_.manage(std::move(state));
  }
  const shell::StateRegistry* states() const override { return &states_; }

  // Window requests in the order they came: "show main", "set_focus main", …
  std::vector<std::string> window_requests() const {
    std::lock_guard lock(mutex_);
    return window_requests_;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t event_count() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

  void fail_emit(std::string error) {
    std::lock_guard lock(mutex_);
    emit_error_ = std::move(error);
  }
  void fail_show(std::string error) {
    std::lock_guard lock(mutex_);
    show_error_ = std::move(error);
  }
  // Whether `main` is shown, as the window requests have left it; nullopt makes the
  // visibility question fail.
  void set_visible(std::optional<bool> visible) {
    std::lock_guard lock(mutex_);
    visible_ = visible;
  }
  std::optional<int> exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }

  void remove_main_window() {
    std::lock_guard lock(mutex_);
    has_main_window_ = false;
  }

 private:
  class FakeWindow : public shell::Window {
   public:
    explicit FakeWindow(std::shared_ptr<FakeAppHandle> app) : app_(std::move(app)) {}
    std::string label() const override { return "main"; }
    shell::Expected<void> show() override { return app_->record("show", app_->show_error_); }
    shell::Expected<void> hide() override { return app_->record("hide", ""); }
    std::optional<bool> is_visible() const override {
      std::lock_guard lock(app_->mutex_);
      return app_->visible_;
    }
    shell::Expected<void> set_focus() override { return app_->record("set_focus", ""); }

   private:
    std::shared_ptr<FakeAppHandle> app_;
  };

  shell::Expected<void> record(const std::string& request, const std::string& error) {
    std::lock_guard lock(mutex_);
    if (!error.empty()) return shell::Error(error);
    window_requests_.push_back(request + " main");
    if (request == "show") visible_ = true;
    if (request == "hide") visible_ = false;
    return {};
  }

  mutable std::mutex mutex_;
  shell::StateRegistry states_;
  std::vector<Event> events_;
  std::vector<std::string> discarded_;
  std::vector<std::string> window_requests_;
  std::string emit_error_;
  std::string show_error_;
  bool has_main_window_ = true;
  bool held_ = false;
  std::optional<bool> visible_ = false;
  std::optional<int> exit_code_;
};

}  // namespace testing_support
