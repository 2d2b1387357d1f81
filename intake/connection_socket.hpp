#pragma once

#include <fcntl.h>

#include <boost/asio/io_context.hpp>
#include <chrono>

namespace intake {

// Each connection lives on one single-threaded worker of the runtime, so it needs no strand.
using ConnectionExecutor = boost::asio::io_context::executor_type;
using ConnectionClock = std::chrono::steady_clock;

// Programs started later (a web process of the page, loaded again) must not inherit the
// server's sockets: a listener they held would take connections that nobody answers, and a
// connection they held would stay open after it is closed here.
inline void close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace intake
