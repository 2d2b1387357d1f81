#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace shell::gtk {

// The way to the main thread: tasks posted from any thread run on the main context in the
// order they were posted, each after every task posted before it.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // Call on the main thread; the default main context serves the queue.
  static std::shared_ptr<MainQueue> create();

  // Any thread. False when the queue has been closed; the task is then dropped.
  bool post(std::function<void()> task);
  // Any thread: whether the caller is the main thread.
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Main thread: drops pending tasks and refuses new ones.
  void close();
  // Any thread.
  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  MainQueue() = default;
  static gboolean drain(gpointer data);

  std::thread::id main_thread_;
  GMainContext* context_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace shell::gtk
