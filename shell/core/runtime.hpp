#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <vector>

namespace shell {

// The multi-threaded asynchronous runtime: a pool of worker threads, each running an io_context
// of its own. Work handed to `executor()` goes to the workers in turn, and whatever a task
// starts on its own executor stays on that worker, so a connection's reads, writes and timers
// never pass between threads. State shared by tasks on different workers still needs its own
// locks. The runtime runs until it is destroyed; tasks still pending then are abandoned.
class Runtime {
 public:
  // `threads` 0 means one worker per processor core.
  explicit Runtime(std::size_t threads = 0);
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The application's shared runtime, created on first use with one worker per core. It lives
  // until the process ends. May be called from any thread.
  static Runtime& shared();

  // The runtime one of whose workers runs `executor`, or null when it belongs to none.
  static Runtime* owning(const boost::asio::any_io_executor& executor);

  // The next worker's executor, taking the workers in turn. May be called from any thread.
  boost::asio::io_context::executor_type executor();
  std::size_t thread_count() const { return workers_.size(); }

 private:
  struct Worker;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace shell
