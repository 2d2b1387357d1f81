/*
 * Tests intake::change_port against real sockets on free ports, running it as a coroutine on the
 * fixture's own four-thread runtime. SetUp starts a server on the first port and installs its
 * shutdown sender in the ServerState. Each test then asks for a move and checks the answer, the
 * stored port, which ports still accept clips, and what was printed. Failed binds are forced by
 * holding a port with a separate acceptor, and every instance left running is stopped through the
 * sender the state holds.
 */
#include "intake/change_port.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>

#include "intake/intake_server.hpp"
#include "shell/core/runtime.hpp"
#include "tests/support/captured_output.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/recording_keeper.hpp"
#include "tests/support/wait_for.hpp"

namespace {

using testing_support::can_connect;
using testing_support::CapturedOutput;
using testing_support::free_port;
using testing_support::wait_for;

// The smallest clip body; a server that accepts it answers OK.
const std::string kClip = R"({"text":"a","url":"b"})";

class ChangePortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sender and the port are installed before any call, since change_port reaches the running
    // instance through the state.
    state_->install(intake::start_intake_server(runtime_.executor(), state_->keeper(), first_port_),
                    first_port_);
    ASSERT_TRUE(wait_for([&] { return can_connect(first_port_); }));
  }

  std::future<shell::CommandResult> call(std::uint16_t port) {
    // The future is set when the coroutine finishes, so get blocks until the move is over.
    return boost::asio::co_spawn(runtime_.executor(), intake::change_port(state_, port),
                                 boost::asio::use_future);
  }

  std::uint16_t stored_port() { return state_->port(); }

  bool takes_clips(std::uint16_t port) {
    // A closed port counts as not taking clips, and no request is sent to it.
    if (!can_connect(port)) return false;
    return testing_support::http_request(port, "POST", "/add",
                                         {{"content-type", "application/json"}}, kClip)
               .body == "OK";
  }

  // Sends the stored instance its signal, as the next port change would.
  void signal_stored_instance() {
    std::optional<intake::ShutdownSender> sender = state_->take_sender();
    ASSERT_TRUE(sender.has_value());
    sender->send();
    // Installing the sender again leaves it owned by the state for the rest of the test.
    state_->install(std::move(*sender));
  }

  // Declared before state_, whose initializer uses its executor; members are built in declaration
  // order and destroyed in reverse, so state_ goes first.
  shell::Runtime runtime_{4};
  std::shared_ptr<intake::ServerState> state_ = std::make_shared<intake::ServerState>(
      runtime_.executor(), std::make_shared<testing_support::RecordingKeeper>());
  std::uint16_t first_port_ = free_port();
};

TEST_F(ChangePortTest, TheSamePortChangesNothing) {
  CapturedOutput out(STDOUT_FILENO);
  const auto result = call(first_port_).get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->value(), "ポート番号は変更されていません");
  // No output means no server was stopped or started.
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(takes_clips(first_port_));
}

TEST_F(ChangePortTest, MovesTheServer) {
  CapturedOutput out(STDOUT_FILENO);
  const std::uint16_t new_port = free_port();
  const auto began = std::chrono::steady_clock::now();
  const auto result = call(new_port).get();
  // A move takes at least 100 ms, a pause after the old instance stops and before the new one
  // starts.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->value(), "ポート番号を " + std::to_string(new_port) + " に変更しました");
  EXPECT_EQ(stored_port(), new_port);
  EXPECT_TRUE(takes_clips(new_port));
  EXPECT_TRUE(wait_for([&] { return !can_connect(first_port_); }));
  // The stop line comes first, then the start line for the new port.
  EXPECT_EQ(out.text(),
            std::string(intake::kStopLine) + "\n" + intake::start_line(new_port) + "\n");

  // The stored sender belongs to the new instance.
  signal_stored_instance();
  EXPECT_TRUE(wait_for([&] { return !can_connect(new_port); }));
}

TEST_F(ChangePortTest, AHeldPortFailsAndTheIntakeStaysOnThePreviousPort) {
  const std::uint16_t held_port = free_port();
  boost::asio::io_context context;
  // The acceptor opens, binds and listens when it is constructed, so the port stays held for the
  // whole test without running the context.
  boost::asio::ip::tcp::acceptor holder(context,
                                        {boost::asio::ip::address_v4::loopback(), held_port});
  CapturedOutput err(STDERR_FILENO);

  const auto result = call(held_port).get();
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find(std::to_string(held_port)), std::string::npos) << result.error();
  // The error gives both the port and the system's reason for the failed bind.
  EXPECT_NE(result.error().find("Address already in use"), std::string::npos) << result.error();
  EXPECT_EQ(stored_port(), first_port_);
  EXPECT_TRUE(takes_clips(first_port_));
  // The failure is written to stderr as well.
  EXPECT_NE(err.text().find(std::to_string(held_port)), std::string::npos);

  // The stored sender belongs to the instance serving again on the previous port.
  signal_stored_instance();
  EXPECT_TRUE(wait_for([&] { return !can_connect(first_port_); }));
}

TEST_F(ChangePortTest, PortZeroLetsTheSystemChooseAndThatPortIsTheOneUsed) {
  CapturedOutput out(STDOUT_FILENO);
  const auto result = call(0).get();
  ASSERT_TRUE(result.has_value()) << result.error();
  const std::uint16_t chosen = stored_port();
  ASSERT_NE(chosen, 0);
  EXPECT_NE(chosen, first_port_);
  EXPECT_EQ(result->value(), "ポート番号を " + std::to_string(chosen) + " に変更しました");
  // The printed start line names the requested port 0, not the one chosen.
  EXPECT_NE(out.text().find(intake::start_line(0)), std::string::npos);
  // Requests that name the chosen port pass the Host check (a client sends it in every request).
  const auto answer = testing_support::http_request(
      chosen, "POST", "/add",
      {{"content-type", "application/json"}, {"host", "127.0.0.1:" + std::to_string(chosen)}},
      kClip);
  EXPECT_EQ(answer.body, "OK");
  EXPECT_TRUE(wait_for([&] { return !can_connect(first_port_); }));
}

TEST_F(ChangePortTest, AFailedMoveWhoseRestoreFailsTooNamesBothPortsAndReasons) {
  const std::uint16_t held_port = free_port();
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor holder(context,
                                        {boost::asio::ip::address_v4::loopback(), held_port});
  // The call runs in the background while the thief waits for the first port to come free.
  auto result = call(held_port);
  // Take the first port as soon as its instance lets it go, during the call's pause.
  boost::asio::ip::tcp::acceptor thief(context);
  thief.open(boost::asio::ip::tcp::v4());
  ASSERT_TRUE(wait_for([&] {
    boost::system::error_code error;
    // Binding fails until the old instance has released the port, so the poll retries until it
    // succeeds.
    thief.bind({boost::asio::ip::address_v4::loopback(), first_port_}, error);
    return !error;
  }));
  thief.listen();

  const auto failed = result.get();
  ASSERT_FALSE(failed.has_value());
  const std::string& error = failed.error();
  EXPECT_NE(error.find(std::to_string(held_port)), std::string::npos) << error;
  EXPECT_NE(error.find(std::to_string(first_port_)), std::string::npos) << error;
  const std::string reason = "Address already in use";
  ASSERT_NE(error.find(reason), std::string::npos) << error;
  // The second search starts after the first match, so the reason has to appear once for each of
  // the two failed binds.
  EXPECT_NE(error.find(reason, error.find(reason) + 1), std::string::npos) << error;
}

TEST_F(ChangePortTest, OverlappingCallsEndWithOneInstanceOnTheStoredPort) {
  const std::uint16_t a = free_port();
  const std::uint16_t b = free_port();
  // They overlap, so any order may come out; the end must be that of one call after another.
  std::vector<std::future<shell::CommandResult>> calls;
  // Five calls alternate between two ports and may finish in any order, so the move ends on a or
  // b.
  for (std::uint16_t port : {a, b, a, a, b}) calls.push_back(call(port));
  for (auto& result : calls) {
    const auto outcome = result.get();
    EXPECT_TRUE(outcome.has_value()) << outcome.error();
  }

  const std::uint16_t stored = stored_port();
  ASSERT_TRUE(stored == a || stored == b) << stored;
  const std::uint16_t other = stored == a ? b : a;
  EXPECT_TRUE(takes_clips(stored));
  // Only the stored port may still accept connections.
  EXPECT_TRUE(wait_for([&] { return !can_connect(other) && !can_connect(first_port_); }));
  // The stored sender belongs to the one instance serving.
  signal_stored_instance();
  EXPECT_TRUE(wait_for([&] { return !can_connect(stored); }));
}

}  // namespace
