#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "intake/instance.hpp"

namespace intake {

// Accepts connections on `acceptor` (open, listening and non-blocking) until it is closed, and
// hands each to a worker of the runtime that runs the accepting executor, in turn, where its
// session is made. Runs on the accepting executor.
boost::asio::awaitable<void> accept_connections(boost::asio::ip::tcp::acceptor& acceptor,
                                                std::shared_ptr<Instance> instance);

}  // namespace intake
