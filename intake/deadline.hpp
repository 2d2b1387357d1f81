#pragma once

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include "intake/connection_socket.hpp"

namespace intake {

// The time by which a connection's read or write in progress must be done, kept as Beast's
// `tcp_stream::expires_after` keeps it: past it, the connection is told (`on_deadline()`), which
// closes it and so ends the operation. `Connection` is held by a shared pointer and owns its
// deadline. All on the connection's thread.
//
// One timer per connection keeps the time, and moving the deadline later, as each new request
// does, costs no timer operation: the timer only wakes at the deadline it was set for and
// sleeps on to the current one, where a timer set anew for every read and write would cost a
// cancellation and a new wait each. It is one of the intake's measured fast paths:
// bench/run_intake_bench.sh (bench/README.md).
template <class Connection>
class Deadline {
 public:
  Deadline(const ConnectionExecutor& executor, Connection& connection)
      : timer_(executor), connection_(connection) {}

  // What is done from now on must be done within `allowed`.
  void expires_after(ConnectionClock::duration allowed) {
    deadline_ = ConnectionClock::now() + allowed;
    if (!watching_ || deadline_ < timer_.expiry()) watch();
  }

  // No deadline runs until the next expires_after.
  void expires_never() { deadline_ = ConnectionClock::time_point::max(); }

  // The connection is closed: its deadline stops.
  void cancel() { timer_.cancel(); }

 private:
  void watch() {
    watching_ = true;
    timer_.expires_at(deadline_);  // cancels a wait for a later deadline
    // The connection owns this deadline: while it lives, so does `this`.
    timer_.async_wait([weak = connection_.weak_from_this(), this](boost::system::error_code error) {
      auto self = weak.lock();
      if (!self || error == boost::asio::error::operation_aborted) return;
      if (ConnectionClock::now() < deadline_) return watch();
      self->on_deadline();
    });
  }

  boost::asio::basic_waitable_timer<ConnectionClock, boost::asio::wait_traits<ConnectionClock>,
                                    ConnectionExecutor>
      timer_;
  Connection& connection_;
  ConnectionClock::time_point deadline_;
  bool watching_ = false;
};

}  // namespace intake
