/*
 * Checks that shell::Runtime runs posted work on several worker threads at once, and that a
 * throwing task does not stop its workers.
 */
#include "shell/core/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

TEST(Runtime, RunsTasksOnSeveralWorkerThreads) {
  shell::Runtime runtime(4);
  EXPECT_EQ(runtime.thread_count(), 4u);

  std::mutex mutex;
  std::set<std::thread::id> seen;
  std::promise<void> all_started;
  int started = 0;
  std::promise<void> release;
  // A shared_future, so each of the four lambdas holds its own copy and can wait on the same
  // release.
  auto released = release.get_future().share();
  for (int i = 0; i < 4; ++i) {
    boost::asio::post(runtime.executor(), [&, released] {
      {
        std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
        // Only the fourth task to start sets the promise, so it is set once.
        if (++started == 4) all_started.set_value();
      }
      released.wait();
    });
  }
  // All four tasks block until released, so they can only all start on four threads.
  all_started.get_future().wait();
  // Releases the blocked tasks before checking, so the runtime can join its threads when it is
  // destroyed.
  release.set_value();
  EXPECT_EQ(seen.size(), 4u);
}

TEST(Runtime, AThrowingTaskDoesNotStopTheWorkers) {
  shell::Runtime runtime(1);
  // With one worker, the next task can only run if that worker survives this throw.
  boost::asio::post(runtime.executor(), [] { throw std::runtime_error("task failed on purpose"); });
  std::promise<int> answer;
  boost::asio::post(runtime.executor(), [&] { answer.set_value(7); });
  EXPECT_EQ(answer.get_future().get(), 7);
}

}  // namespace
