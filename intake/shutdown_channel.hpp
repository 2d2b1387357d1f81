#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace intake {

namespace detail {

struct ShutdownChannelState {
  std::mutex mutex;
  bool fired = false;
  bool receiver_alive = true;
  std::optional<boost::asio::any_completion_handler<void()>> waiter;
  boost::asio::any_io_executor waiter_executor;
  // Set by send_for_exit: the program is ending, and wants to hear when the instance is done.
  bool for_exit = false;
  std::function<void()> served;

  // Wakes the receiver, now or when it starts waiting.
  void fire();
};

}  // namespace detail

// The sending end of a one-shot shutdown channel carrying no value. Sending, and dropping the
// sender without sending, both wake the receiver. May be used from any thread.
class ShutdownSender {
 public:
  ShutdownSender() = default;
  explicit ShutdownSender(std::shared_ptr<detail::ShutdownChannelState> state)
      : state_(std::move(state)) {}
  ShutdownSender(ShutdownSender&&) noexcept = default;
  ShutdownSender& operator=(ShutdownSender&& other) noexcept;
  ~ShutdownSender();

  // False when the receiver is gone already (or this sender was used up); callers may ignore it.
  bool send();

  // Sends for a program that is ending: the instance writes no stop line, and `served` is called
  // (on any thread) once it has answered its last connection and let go of the receiver. False,
  // and `served` is not called, when the receiver is gone already.
  bool send_for_exit(std::function<void()> served);

 private:
  std::shared_ptr<detail::ShutdownChannelState> state_;
};

// The receiving end. Its wait completes once the sender has sent or has been dropped. Dropping it
// calls the `served` of send_for_exit.
class ShutdownReceiver {
 public:
  explicit ShutdownReceiver(std::shared_ptr<detail::ShutdownChannelState> state)
      : state_(std::move(state)) {}
  ShutdownReceiver(ShutdownReceiver&&) noexcept = default;
  ShutdownReceiver& operator=(ShutdownReceiver&&) noexcept = default;
  ~ShutdownReceiver();

  // The signal came from send_for_exit.
  bool for_exit() const {
    std::lock_guard lock(state_->mutex);
    return state_->for_exit;
  }

  // Completes, through the handler's executor, when the signal has come. Wait once only.
  template <typename CompletionToken>
  auto async_wait(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void()>(
        [state = state_](auto handler) {
          std::unique_lock lock(state->mutex);
          if (state->fired) {
            lock.unlock();
            auto executor = boost::asio::get_associated_executor(handler);
            boost::asio::post(executor, std::move(handler));
            return;
          }
          state->waiter_executor = boost::asio::get_associated_executor(handler);
          state->waiter.emplace(std::move(handler));
        },
        token);
  }

 private:
  std::shared_ptr<detail::ShutdownChannelState> state_;
};

struct ShutdownChannel {
  ShutdownSender sender;
  ShutdownReceiver receiver;
};

ShutdownChannel make_shutdown_channel();

}  // namespace intake
