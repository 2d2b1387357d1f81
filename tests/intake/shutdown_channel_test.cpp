/*
 * Tests a one-shot shutdown channel. make_shutdown_channel yields a sender and a receiver, and the
 * receiver's async_wait handler is expected to run once the sender either sends or is destroyed.
 * Each test counts wake-ups in an atomic that the handler bumps on the runtime's executor, and
 * polls it with wait_for because the handler runs on another thread. A send is expected to succeed
 * only while the receiver exists, and only once.
 */
#include "intake/shutdown_channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/strand.hpp>

#include "shell/core/runtime.hpp"
#include "tests/support/wait_for.hpp"

namespace {

using testing_support::wait_for;

class ShutdownChannelTest : public ::testing::Test {
 protected:
  // The handler is bound to the runtime executor, so woken_ changes on a worker thread while the
  // test thread reads it; that is why it is atomic.
  void wait_on(intake::ShutdownReceiver& receiver) {
    receiver.async_wait(boost::asio::bind_executor(runtime_.executor(), [this] { ++woken_; }));
  }

  shell::Runtime runtime_{2};
  std::atomic<int> woken_{0};
};

TEST_F(ShutdownChannelTest, SendWakesTheReceiver) {
  auto [sender, receiver] = intake::make_shutdown_channel();
  wait_on(receiver);
  EXPECT_TRUE(sender.send());
  EXPECT_TRUE(wait_for([&] { return woken_ == 1; }));
}

TEST_F(ShutdownChannelTest, DroppingTheSenderWakesTheReceiver) {
  auto channel = intake::make_shutdown_channel();
  wait_on(channel.receiver);
  { auto dropped = std::move(channel.sender); }
  EXPECT_TRUE(wait_for([&] { return woken_ == 1; }));
}

TEST_F(ShutdownChannelTest, ReplacingAStoredSenderDropsTheOldOne) {
  auto first = intake::make_shutdown_channel();
  auto second = intake::make_shutdown_channel();
  wait_on(first.receiver);
  // Assigning the second sender over the optional destroys the first one, and the test expects
  // that to wake the first receiver just as an explicit drop would.
  std::optional<intake::ShutdownSender> stored = std::move(first.sender);
  stored = std::move(second.sender);
  EXPECT_TRUE(wait_for([&] { return woken_ == 1; }));
}

// A send made before any async_wait must be kept, so that a later wait completes at once.
TEST_F(ShutdownChannelTest, ASignalBeforeTheWaitIsNotLost) {
  auto [sender, receiver] = intake::make_shutdown_channel();
  EXPECT_TRUE(sender.send());
  wait_on(receiver);
  EXPECT_TRUE(wait_for([&] { return woken_ == 1; }));
}

TEST_F(ShutdownChannelTest, SendAfterTheReceiverIsGoneFails) {
  auto channel = intake::make_shutdown_channel();
  { auto gone = std::move(channel.receiver); }
  EXPECT_FALSE(channel.sender.send());
  EXPECT_FALSE(channel.sender.send());  // used up
}

}  // namespace
