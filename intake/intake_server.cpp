#include "intake/intake_server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>

#include "intake/accept_loop.hpp"
#include "intake/connection_socket.hpp"
#include "intake/instance.hpp"
#include "shell/core/console.hpp"

namespace intake {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Opens, binds and listens on `endpoint`, non-blocking, so that closing the listener can take
// the connections still in its queue without waiting for more.
error_code open_listener(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) close_on_exec(acceptor.native_handle());
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (!error) acceptor.non_blocking(true, error);
  return error;
}

// Tells an instance's bind outcome exactly once, even when its task ends before it gets that
// far (as operation_aborted with port 0). Lives on the instance's task.
class BindOutcome {
 public:
  explicit BindOutcome(BindReport report) : report_(std::move(report)) {}
  BindOutcome(const BindOutcome&) = delete;
  BindOutcome& operator=(const BindOutcome&) = delete;
  ~BindOutcome() { tell(boost::asio::error::operation_aborted, 0); }

  void tell(const boost::system::error_code& error, std::uint16_t bound_port) {
    if (report_) std::exchange(report_, {})(error, bound_port);
  }

 private:
  BindReport report_;
};

}  // namespace

std::size_t connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kReservedDescriptors;
  const rlim_t wanted = kMaxConnections + kMaxRefusing + kReservedDescriptors;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return kMaxConnections;
  constexpr rlim_t kKept = kMaxRefusing + kReservedDescriptors;
  return static_cast<std::size_t>(std::max<rlim_t>(limit.rlim_cur, kKept + kReservedDescriptors) -
                                  kKept);
}

std::string start_line(std::uint16_t port) {
  return "HTTP サーバーが起動しました: http://127.0.0.1:" + std::to_string(port);
}

asio::awaitable<void> wait_for_shutdown_signal(ShutdownReceiver& receiver) {
  co_await receiver.async_wait(asio::use_awaitable);
  if (!receiver.for_exit()) shell::write_stdout_line(kStopLine);
}

asio::awaitable<void> run_intake_server(std::shared_ptr<ClipKeeper> keeper, std::uint16_t port,
                                        ShutdownReceiver receiver, BindReport report,
                                        std::size_t max_connections) {
  BindOutcome outcome(std::move(report));
  auto executor = co_await asio::this_coro::executor;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  shell::write_stdout_line(start_line(port));

  tcp::acceptor acceptor(executor);
  error_code error = open_listener(acceptor, endpoint);
  if (error) {
    shell::write_stderr_line("HTTP サーバーを 127.0.0.1:" + std::to_string(port) +
                             " で起動できませんでした: " + error.message());
    outcome.tell(error, 0);
    co_return;
  }
  // Port 0 lets the system choose; requests name the port it chose.
  const std::uint16_t bound_port = acceptor.local_endpoint(error).port();
  outcome.tell(error, bound_port);

  auto [ended_sender, ended] = make_shutdown_channel();
  if (max_connections == 0) max_connections = connection_cap();
  auto instance = std::make_shared<Instance>(std::move(keeper), bound_port, max_connections,
                                             std::move(ended_sender));
  asio::co_spawn(executor, accept_connections(acceptor, instance), asio::detached);

  co_await wait_for_shutdown_signal(receiver);

  co_await close_listener(acceptor, instance);
  instance->begin_draining(receiver.for_exit());
  // The drain is bounded: what still waits on its peer past kDrainTimeout is cut short.
  auto drain_time = std::make_shared<asio::steady_timer>(executor, kDrainTimeout);
  drain_time->async_wait([drain_time, weak = std::weak_ptr(instance)](error_code error) {
    if (auto instance = weak.lock(); instance && !error) instance->end_drain();
  });
  instance.reset();
  // Completes once the accept loop and every connection have let go of the instance. The
  // receiver then goes, which tells a program that ends that the intake is done.
  co_await ended.async_wait(asio::use_awaitable);
  drain_time->cancel();
}

ShutdownSender start_intake_server(asio::any_io_executor executor,
                                   std::shared_ptr<ClipKeeper> keeper, std::uint16_t port,
                                   BindReport report, std::size_t max_connections) {
  auto [sender, receiver] = make_shutdown_channel();
  asio::co_spawn(asio::make_strand(executor),
                 run_intake_server(std::move(keeper), port, std::move(receiver), std::move(report),
                                   max_connections),
                 [port](std::exception_ptr failure) {
                   if (!failure) return;
                   try {
                     std::rethrow_exception(failure);
                   } catch (const std::exception& error) {
                     shell::write_stderr_line("HTTP サーバー (127.0.0.1:" + std::to_string(port) +
                                              ") が異常終了しました: " + error.what());
                   }
                 });
  return std::move(sender);
}

}  // namespace intake
