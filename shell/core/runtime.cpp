#include "shell/core/runtime.hpp"

#include <algorithm>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/query.hpp>
#include <exception>
#include <string>
#include <thread>

#include "shell/core/console.hpp"

namespace shell {

namespace asio = boost::asio;

namespace {

std::size_t worker_count(std::size_t requested) {
  if (requested != 0) return requested;
  return std::max(1u, std::thread::hardware_concurrency());
}

// Lets a worker's io_context name the runtime it belongs to.
class OwnerService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit OwnerService(asio::execution_context& context)
      : asio::execution_context::service(context) {}

  Runtime* owner = nullptr;

 private:
  void shutdown() override {}
};

// An io_context whose services can be shut down before it is destroyed.
class WorkerContext : public asio::io_context {
 public:
  using asio::execution_context::shutdown;
  using asio::io_context::io_context;
};

}  // namespace

struct Runtime::Worker {
  explicit Worker(Runtime* owner) {
    asio::use_service<OwnerService>(context).owner = owner;
    thread = std::thread([this] {
      for (;;) {
        try {
          context.run();
          return;
        } catch (const std::exception& error) {
          // A task that throws must not take the worker down with it.
          write_stderr_line(std::string("runtime task failed: ") + error.what());
        }
      }
    });
  }

  // Run by one thread only, which spares the scheduler the locking a shared queue needs.
  WorkerContext context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::thread thread;
};

Runtime::Runtime(std::size_t threads) {
  threads = worker_count(threads);
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>(this));
}

Runtime::~Runtime() {
  for (auto& worker : workers_) {
    worker->work.reset();
    worker->context.stop();
  }
  for (auto& worker : workers_) worker->thread.join();
  // Abandoned tasks may hold sockets, timers or work of other workers. Shutting every context
  // down before any is destroyed lets them go while all the contexts still exist.
  for (auto& worker : workers_) worker->context.shutdown();
}

Runtime& Runtime::shared() {
  // Never destroyed: tasks still running when the process ends simply end with it.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

Runtime* Runtime::owning(const asio::any_io_executor& executor) {
  auto& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<OwnerService>(context)) return nullptr;
  return asio::use_service<OwnerService>(context).owner;
}

asio::io_context::executor_type Runtime::executor() {
  const std::size_t turn = next_.fetch_add(1, std::memory_order_relaxed);
  return workers_[turn % workers_.size()]->context.get_executor();
}

}  // namespace shell
