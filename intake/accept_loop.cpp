#include "intake/accept_loop.hpp"

#include <linux/filter.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <utility>

#include "intake/connection_socket.hpp"
#include "intake/limits.hpp"
#include "intake/session.hpp"
#include "shell/core/runtime.hpp"

namespace intake {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The executor of the next connection: the runtime's workers in turn, or the accepting
// executor's own context when it belongs to no runtime. The accepting worker is passed over
// when there are others: the runtime's bookkeeping of every accepted socket is made on it and
// kept for reuse, and connections of its own mixed with that in its memory would keep the
// memory of a flood from going back to the system.
ConnectionExecutor connection_executor(const asio::any_io_executor& executor) {
  auto& accepting = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
  auto* runtime = shell::Runtime::owning(executor);
  if (!runtime) return accepting.get_executor();
  ConnectionExecutor next = runtime->executor();
  if (&next.context() == &accepting && runtime->thread_count() > 1) next = runtime->executor();
  return next;
}

// Lets an accepted connection in and hands it to its worker.
void hand_over(tcp::socket socket, const std::shared_ptr<Instance>& instance) {
  instance->admit();
  // The session is made on its own worker. Its memory then comes from that worker's heap and not
  // from the one where the socket's bookkeeping in the runtime is made and kept for reuse: mixed
  // with that, it could not be given back to the system after a flood.
  auto worker = socket.get_executor();
  asio::post(worker, [socket = std::move(socket), instance]() mutable {
    std::make_shared<Session>(std::move(socket), std::move(instance))->start();
  });
}

// Has the listener's socket drop every segment that opens a connection (SYN without ACK), so
// that no handshake begins; those under way complete. A peer whose attempt was dropped tries
// again a second later and finds the port closed: it was never connected.
void keep_new_connections_out(tcp::acceptor& acceptor) {
  // A classic socket filter; for TCP its offsets start at the TCP header.
  static sock_filter opening_segments_out[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),           // the flags
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12),        // SYN and ACK
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x02, 0, 1),  // SYN alone:
      BPF_STMT(BPF_RET | BPF_K, 0),                     //   dropped
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),            // anything else kept whole
  };
  sock_fprog program{sizeof opening_segments_out / sizeof opening_segments_out[0],
                     opening_segments_out};
  ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

// How long the handshakes under way when the listener stops letting new ones in may take to
// complete: on loopback, far less.
constexpr auto kHandshakesUnderWay = std::chrono::milliseconds(10);

}  // namespace

asio::awaitable<void> close_listener(tcp::acceptor& acceptor,
                                     const std::shared_ptr<Instance>& instance) {
  keep_new_connections_out(acceptor);
  asio::steady_timer handshakes(acceptor.get_executor(), kHandshakesUnderWay);
  co_await handshakes.async_wait(asio::as_tuple(asio::use_awaitable));
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    tcp::socket next(connection_executor(acceptor.get_executor()));
    error_code error;
    acceptor.accept(next, error);
    if (error) break;  // the queue is empty, or out of descriptors
    hand_over(std::move(next), instance);
  }
  error_code ignored;
  acceptor.close(ignored);
}

asio::awaitable<void> accept_connections(tcp::acceptor& acceptor,
                                         std::shared_ptr<Instance> instance) {
  auto executor = co_await asio::this_coro::executor;
  while (acceptor.is_open()) {
    if (instance->accepts_must_wait()) {
      asio::steady_timer pause(executor, std::chrono::milliseconds(1));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    auto [error, socket] = co_await acceptor.async_accept(connection_executor(executor),
                                                          asio::as_tuple(asio::use_awaitable));
    // Taken even when the listener has closed meanwhile: it may have come in before it closed.
    if (!error) hand_over(std::move(socket), instance);
    if (error == asio::error::operation_aborted || !acceptor.is_open()) break;
    if (error) {
      // Out of descriptors or a connection that died in the queue: wait a moment and go on.
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
  }
}

}  // namespace intake
