#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "intake/instance.hpp"

namespace intake {

// Accepts connections on `acceptor` (open, listening and non-blocking) until it is closed, and
// hands each to a worker of the runtime that runs the accepting executor, in turn, where its
// session is made. Runs on the accepting executor.
// Closes the listener of an instance that stops without resetting a connection that has come
// in: new ones are kept out first, those whose handshake is under way get a moment to complete,
// and those in the listener's queue then (a bounded number) are handed to the workers like
// every accepted connection, to be answered. On the accepting executor.
boost::asio::awaitable<void> close_listener(boost::asio::ip::tcp::acceptor& acceptor,
                                            const std::shared_ptr<Instance>& instance);

boost::asio::awaitable<void> accept_connections(boost::asio::ip::tcp::acceptor& acceptor,
                                                std::shared_ptr<Instance> instance);

}  // namespace intake
