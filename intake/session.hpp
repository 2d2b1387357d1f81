#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <limits>
#include <memory>
#include <optional>

#include "intake/connection_socket.hpp"
#include "intake/http_answers.hpp"
#include "intake/instance.hpp"
#include "intake/limits.hpp"

namespace intake {

// One HTTP/1 connection, as one coroutine on the one thread of its worker: wait for a request,
// read its header, judge it, read its body if needed, answer, and again while the peer keeps the
// connection alive. Every wait on the peer runs against a deadline of the stream.
//
// The instance may act on the connection from other threads (to make room, or to drain): each
// such act is posted to the connection's thread and looks at the phase the coroutine is in.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<Instance> instance);
  ~Session();

  // Runs on the connection's worker, once the instance has admitted it. A connection for which
  // the instance has no room is answered 503 at once and closed.
  void start();

  // The instance drains: a connection waiting for a request of which nothing has come is
  // answered that the server stops when it has had no answer yet, or waits kDrainGrace more for
  // its next request when it was kept alive after one. May be called from any thread.
  void drain();
  // The drain's time is up: a connection still waiting on its peer is answered that the server
  // stops, or closed when its answer has begun. May be called from any thread.
  void end_drain();

  // Since when the connection has waited on its peer (for a request, the rest of one, or to be
  // done with it), or nothing while it answers a request. May be called from any thread.
  std::optional<ConnectionClock::time_point> waiting_since() const {
    const ConnectionClock::rep since = waiting_since_.load(std::memory_order_relaxed);
    if (since == kBusy) return std::nullopt;
    return ConnectionClock::time_point(ConnectionClock::duration(since));
  }

  // Chosen to make room for a new connection. Set with the instance's lock held.
  bool claimed() const { return claimed_.load(std::memory_order_relaxed); }
  void claim() { claimed_.store(true, std::memory_order_relaxed); }

  // Closes the connection chosen to make room, unless it has got busy answering a request
  // meanwhile, or the first bytes of one have come. One that had no request yet, or one under
  // way, is answered 503 first. May be called from any thread.
  void make_room();

 private:
  // Where the coroutine is. The first four wait on the peer; the last two answer a request.
  enum class Phase {
    kIdle,        // for the first bytes of a request
    kReading,     // for the rest of a request
    kContinuing,  // writing "100 Continue"
    kLingering,   // dropping what still comes after an answer, before it closes
    kWorking,     // judging a request, or waiting for the keeper's outcome of its clip
    kAnswering,   // writing the answer
  };
  enum class After { kKeepAlive, kClose, kLingerThenClose };
  static constexpr ConnectionClock::rep kBusy = std::numeric_limits<ConnectionClock::rep>::max();

  boost::asio::awaitable<void> run(std::shared_ptr<Session> self);
  boost::asio::awaitable<After> serve_request();
  boost::asio::awaitable<bool> wait_for_request();
  boost::asio::awaitable<After> send(Response answer, unsigned version, After after);
  boost::asio::awaitable<bool> answer_busy(BusyReason reason);
  boost::asio::awaitable<void> linger(ConnectionClock::duration allowed);

  void enter(Phase phase);
  void cut_wait(BusyReason reason);
  BusyReason stopping() const;
  bool bytes_waiting();
  void drop_bytes_waiting();
  void close();

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_{kReadBufferLimit};
  std::shared_ptr<Instance> instance_;
  Phase phase_ = Phase::kIdle;
  bool refused_ = false;   // the instance had no room: only told that it is busy
  bool answered_ = false;  // an answer has been written on it
  // Why the wait on the peer was cut short, when the peer is told why.
  std::optional<BusyReason> interrupted_;
  // The drain cut the wait for a next request short, to wait again for kDrainGrace only.
  bool regrace_ = false;
  std::atomic<ConnectionClock::rep> waiting_since_{kBusy};
  std::atomic<bool> claimed_ = false;
};

}  // namespace intake
