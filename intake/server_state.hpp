#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "intake/call_gate.hpp"
#include "intake/clip_keeper.hpp"
#include "intake/shutdown_channel.hpp"

namespace intake {

inline constexpr std::uint16_t kDefaultPort = 1234;

// The intake state shared by the host and the server instances: the shutdown sender of the
// instance started last, and the port it was told to listen on, with the executor that the
// instances and the port changes run on and the keeper that every instance hands its clips to.
// Every member may be called from any thread.
//
// The sender and the port are locked apart, each only for one read, take or store; a store of
// both takes the sender's lock first. A reader of the port therefore never waits for a port
// change, and sees the port of the instance stored last.
class ServerState {
 public:
  ServerState(boost::asio::any_io_executor executor, std::shared_ptr<ClipKeeper> keeper,
              std::uint16_t port = kDefaultPort)
      : executor_(std::move(executor)), keeper_(std::move(keeper)), port_(port) {}

  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  const boost::asio::any_io_executor& executor() const { return executor_; }
  const std::shared_ptr<ClipKeeper>& keeper() const { return keeper_; }

  std::uint16_t port() const {
    std::lock_guard lock(port_mutex_);
    return port_;
  }

  // Stores the sender of the instance started last; the port stays as it is. A sender stored
  // before is dropped, which stops its instance.
  void install(ShutdownSender sender) {
    std::lock_guard lock(sender_mutex_);
    sender_ = std::move(sender);
  }

  // Stores the sender of the instance started last and the port it listens on, together.
  void install(ShutdownSender sender, std::uint16_t port) {
    std::lock_guard sender_lock(sender_mutex_);
    std::lock_guard port_lock(port_mutex_);
    sender_ = std::move(sender);
    port_ = port;
  }

  // The stored sender, which is no longer stored; nothing when none is.
  std::optional<ShutdownSender> take_sender() {
    std::lock_guard lock(sender_mutex_);
    return std::exchange(sender_, std::nullopt);
  }

  // Completes when the caller's port change may go ahead: changes are let through one at a
  // time, in the order they asked. The next one waits until the returned turn is dropped.
  boost::asio::awaitable<CallGate::Turn> wait_for_port_change() {
    return change_port_gate_.wait_for_turn();
  }

 private:
  const boost::asio::any_io_executor executor_;
  const std::shared_ptr<ClipKeeper> keeper_;

  std::mutex sender_mutex_;
  std::optional<ShutdownSender> sender_;

  mutable std::mutex port_mutex_;
  std::uint16_t port_;

  CallGate change_port_gate_;
};

}  // namespace intake
