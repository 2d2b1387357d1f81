#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace intake {

// Lets asynchronous calls through one at a time, in the order they arrive, without blocking a
// thread while they wait. May be used from any thread.
class CallGate {
 public:
  // Held by the call whose turn it is; the next call goes through when it is destroyed.
  class Turn {
   public:
    explicit Turn(CallGate* gate) : gate_(gate) {}
    Turn(Turn&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (gate_) gate_->release();
    }

   private:
    CallGate* gate_;
  };

  // Completes when the caller's turn has come.
  boost::asio::awaitable<Turn> wait_for_turn() {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          if (!busy_) {
            busy_ = true;
            lock.unlock();
            auto executor = boost::asio::get_associated_executor(handler);
            boost::asio::post(executor, std::move(handler));
            return;
          }
          waiting_.push_back({boost::asio::get_associated_executor(handler), std::move(handler)});
        },
        boost::asio::use_awaitable);
    co_return Turn(this);
  }

 private:
  struct Waiting {
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void()> handler;
  };

  void release() {
    std::unique_lock lock(mutex_);
    if (waiting_.empty()) {
      busy_ = false;
      return;
    }
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    // The gate stays busy: the turn passes straight to the next call.
    boost::asio::post(next.executor, std::move(next.handler));
  }

  std::mutex mutex_;
  bool busy_ = false;
  std::deque<Waiting> waiting_;
};

}  // namespace intake
