#include "shell/core/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace shell {

namespace {

std::size_t worker_count(std::size_t requested) {
  if (requested != 0) return requested;
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(std::size_t threads)
    : context_(static_cast<int>(worker_count(threads))),
      work_(boost::asio::make_work_guard(context_)) {
  threads = worker_count(threads);
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.emplace_back([this] {
      for (;;) {
        try {
          context_.run();
          return;
        } catch (const std::exception& error) {
          // A task that throws must not take the worker down with it.
          std::fprintf(stderr, "runtime task failed: %s\n", error.what());
        }
      }
    });
  }
}

Runtime& Runtime::shared() {
  // Never destroyed: tasks still running when the process ends simply end with it.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

Runtime::~Runtime() {
  work_.reset();
  context_.stop();
  for (auto& worker : workers_) worker.join();
}

}  // namespace shell
