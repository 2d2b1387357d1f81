#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <thread>
#include <vector>

namespace shell {

// The multi-threaded asynchronous runtime: one io_context run by a pool of worker threads. It
// runs until it is destroyed; tasks still pending then are abandoned.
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

  boost::asio::io_context& context() { return context_; }
  boost::asio::io_context::executor_type executor() { return context_.get_executor(); }
  std::size_t thread_count() const { return workers_.size(); }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

}  // namespace shell
