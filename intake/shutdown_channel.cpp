/*
 * One-shot wake-up shared by a sender and a receiver through one mutex-guarded state. The first of
 * send, send_for_exit, replacing the sender or destroying it sets fired and posts any parked wait
 * handler to its executor. Later calls find fired set and do nothing. send_for_exit also leaves a
 * served callback, which the receiver's destructor runs.
 */
#include "intake/shutdown_channel.hpp"

namespace intake {

void detail::ShutdownChannelState::fire() {
  std::optional<boost::asio::any_completion_handler<void()>> handler;
  boost::asio::any_io_executor executor;
  {
    std::lock_guard lock(mutex);
    if (fired) return;
    fired = true;
    handler.swap(waiter);
    executor = std::move(waiter_executor);
  }
  // The handler is taken out under the lock but posted only after the lock is released, so the
  // completion never runs while the mutex is held.
  if (handler) {
    boost::asio::post(executor, std::move(*handler));
  }
}

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
  if (this != &other) {
    // Replacing a sender drops the old one, which stops its receiver.
    if (state_) state_->fire();
    state_ = std::move(other.state_);
  }
  return *this;
}

ShutdownSender::~ShutdownSender() {
  if (state_) state_->fire();
}

bool ShutdownSender::send() { return send_for_exit({}); }

bool ShutdownSender::send_for_exit(std::function<void()> served) {
  if (!state_) return false;
  // Moving the state out uses up this sender, so its destructor later skips fire and a second send
  // returns false.
  auto state = std::move(state_);
  bool receiver_alive = false;
  {
    std::lock_guard lock(state->mutex);
    receiver_alive = state->receiver_alive && !state->fired;
    if (receiver_alive && served) {
      state->for_exit = true;
      state->served = std::move(served);
    }
  }
  state->fire();
  return receiver_alive;
}

ShutdownReceiver::~ShutdownReceiver() {
  if (!state_) return;
  std::function<void()> served;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    served = std::move(state_->served);
  }
  if (served) served();
}

ShutdownChannel make_shutdown_channel() {
  auto state = std::make_shared<detail::ShutdownChannelState>();
  return ShutdownChannel{ShutdownSender(state), ShutdownReceiver(state)};
}

}  // namespace intake
