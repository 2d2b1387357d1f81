/*
 * Keeps a locked deque of tasks and at most one idle source on the default main context to drain
 * it. post appends a task and attaches a source only when none is pending. drain takes the whole
 * batch under the lock, clears the flag and runs the tasks outside the lock. Each source owns a
 * shared pointer to the queue, freed with the source, so the queue lives until its pending drain
 * has run.
 */
#include "shell/gtk/main_queue.hpp"

#include <exception>
#include <string>

#include "shell/core/console.hpp"

namespace shell::gtk {

std::shared_ptr<MainQueue> MainQueue::create() {
  std::shared_ptr<MainQueue> queue(new MainQueue());
  // The thread that calls create becomes the main thread for on_main_thread.
  queue->main_thread_ = std::this_thread::get_id();
  queue->context_ = g_main_context_default();
  return queue;
}

bool MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  if (!scheduled_) {
    scheduled_ = true;
    GSource* source = g_idle_source_new();
    // At default priority, the tasks run alongside ordinary events instead of waiting until the
    // loop is idle.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source, &MainQueue::drain, new std::shared_ptr<MainQueue>(shared_from_this()),
        [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }
  return true;
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // The dropped tasks are destroyed at the end of the function, after the lock is released, so a
    // capture whose destructor calls post cannot deadlock on mutex_.
    dropped.swap(tasks_);
  }
}

gboolean MainQueue::drain(gpointer data) {
  MainQueue& queue = **static_cast<std::shared_ptr<MainQueue>*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue.mutex_);
    batch.swap(queue.tasks_);
    queue.scheduled_ = false;
  }
  // Tasks posted while this batch runs go to a new source, so they run after it.
  for (auto& task : batch) {
    // A task that throws is logged, and the rest of the batch still runs.
    try {
      task();
    } catch (const std::exception& error) {
      write_stderr_line(std::string("main-thread task failed: ") + error.what());
    }
  }
  // Each source runs once; the next post attaches a new one.
  return G_SOURCE_REMOVE;
}

}  // namespace shell::gtk
