/*
 * Carries requests from any thread to the AppRunner on the main thread through the MainQueue. exit
 * and on_main act at once on the main thread and post a task otherwise; event deliveries from the
 * hub are always posted. Each posted task holds a shared pointer to the handle and checks runner_
 * when it runs, so it does nothing after detach. The proxy map has its own mutex because
 * get_window may be called from any thread.
 */
#include "shell/gtk/gtk_app_handle.hpp"

#include <unistd.h>

#include <cstdio>

#include "shell/gtk/app_runner.hpp"

namespace shell::gtk {

GtkAppHandle::GtkAppHandle(std::shared_ptr<MainQueue> queue, const StateRegistry* states)
    : queue_(std::move(queue)),
      states_(states),
      hub_([this](EventDelivery delivery) { queue_delivery(delivery); }) {}

Status GtkAppHandle::emit(std::string_view event, std::string payload_json) {
  return emit_with_options(event, std::move(payload_json), {});
}

Status GtkAppHandle::emit_with_options(std::string_view event, std::string payload_json,
                                       EmitOptions options) {
  // Checked first, so nothing reaches the hub once the queue is closed.
  if (queue_->closed()) return Status::failure("the event loop has ended");
  return hub_.emit(event, std::move(payload_json), options);
}

std::shared_ptr<Window> GtkAppHandle::get_window(std::string_view label) {
  return window_proxy(label);
}

Status GtkAppHandle::run_on_main(std::function<void()> task) {
  if (!queue_->post(std::move(task))) return Status::failure("the event loop has ended");
  return Status::success();
}

void GtkAppHandle::exit(int code) {
  // The captured pointer keeps the handle alive until the posted task has run.
  auto self = shared_self();
  if (queue_->on_main_thread()) {
    if (runner_ != nullptr) runner_->request_exit(code);
    return;
  }
  const bool posted = queue_->post([self, code] {
    if (self->runner_ != nullptr) self->runner_->request_exit(code);
  });
  if (!posted) {
    // No loop left to stop: end the process from here.
    std::fflush(stdout);
    std::fflush(stderr);
    // A failed post means the queue is closed, so the process ends here with `code`.
    _exit(code);
  }
}

Status GtkAppHandle::on_main(std::function<void(AppRunner&)> action) {
  if (queue_->on_main_thread()) {
    if (runner_ == nullptr) return Status::failure("the application has ended");
    action(*runner_);
    return Status::success();
  }
  auto self = shared_self();
  const bool posted = queue_->post([self, action = std::move(action)] {
    // A task that runs after detach drops `action`, yet the call has already reported success
    // because the post went through.
    if (self->runner_ != nullptr) action(*self->runner_);
  });
  return posted ? Status::success() : Status::failure("the event loop has ended");
}

std::shared_ptr<WindowProxy> GtkAppHandle::add_window(const std::string& label, std::string title) {
  // Built outside the lock; a proxy already registered under the same label is replaced.
  auto proxy = std::make_shared<WindowProxy>(label, shared_self(), std::move(title));
  std::lock_guard lock(mutex_);
  windows_[label] = proxy;
  return proxy;
}

std::shared_ptr<WindowProxy> GtkAppHandle::window_proxy(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

void GtkAppHandle::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  // Marked gone before erasing, so anyone still holding this proxy sees that its window is gone.
  found->second->set_gone();
  windows_.erase(found);
}

void GtkAppHandle::queue_delivery(EventDelivery delivery) {
  auto self = shared_self();
  // The result of post is ignored, so deliveries made after the queue closes are dropped.
  queue_->post([self, delivery = std::move(delivery)] {
    if (self->runner_ != nullptr) self->runner_->deliver(delivery);
  });
}

}  // namespace shell::gtk
