/*
 * Drives host::dispatch_command the way a command from the page arrives. Each dispatch builds a
 * CommandCall whose answer callback fulfils a promise, binds it to a fake app handle and to a
 * registry that holds the shared ServerState and ClipDelivery, and returns whether the name was
 * handled along with a future for the answer. The tests cover reading the port, the page reporting
 * a clip it could not store, refusal of malformed arguments, exact name matching, and change_port
 * arguments that are rejected before anything changes.
 */
#include "host/dispatch.hpp"

#include <gtest/gtest.h>

#include <future>

#include "intake/clip_delivery.hpp"
#include "intake/server_state.hpp"
#include "shell/core/runtime.hpp"
#include "tests/support/fake_app_handle.hpp"
#include "tests/support/taken_clip.hpp"

namespace {

using testing_support::FakeAppHandle;
using testing_support::make_delivery;
using testing_support::take;

// Makes calls the way the bridge hands them to the application's command handler.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    // Both shared objects go into the registry the call is bound to, which is where the dispatched
    // commands look them up.
    states_.manage(state_);
    states_.manage(delivery_);
  }

  struct Outcome {
    bool handled;
    std::future<shell::CommandResult> answer;
  };

  Outcome dispatch(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    // A std::promise cannot be copied, so the callback captures it through a shared_ptr and the
    // lambda stays copyable.
    auto promise = std::make_shared<std::promise<shell::CommandResult>>();
    auto answer = promise->get_future();
    shell::CommandCall call(name, std::move(args), {}, "main", "main",
                            [promise](shell::CommandResult result) { promise->set_value(result); });
    call.bind(app_, &states_, nullptr, {});
    // For an unhandled name the answer may never be set, so the tests read the future only after a
    // handled call.
    return {host::dispatch_command(call), std::move(answer)};
  }

  // Declared ahead of state_, whose initializer takes it; members are built in declaration order.
  std::shared_ptr<intake::ClipDelivery> delivery_ = make_delivery();
  std::shared_ptr<intake::ServerState> state_ =
      std::make_shared<intake::ServerState>(shell::Runtime::shared().executor(), delivery_);
  shell::StateRegistry states_;
  std::shared_ptr<FakeAppHandle> app_ = std::make_shared<FakeAppHandle>();
};

TEST_F(DispatchTest, GetCurrentPortAnswersTheStoredPortAsANumber) {
  // The unknown argument is ignored. A ServerState built without a port holds 1234, and it is
  // answered as a JSON number, so the dump has no quotes.
  auto first = dispatch("get_current_port", {{"ignored", true}});
  ASSERT_TRUE(first.handled);
  EXPECT_EQ(first.answer.get()->value().dump(), "1234");
  state_->install(intake::make_shutdown_channel().sender, 8080);
  EXPECT_EQ(dispatch("get_current_port").answer.get()->value().dump(), "8080");
}

TEST_F(DispatchTest, ReportClipAnswersAClipThePageCouldNotStore) {
  // take numbers clips in order, so these are deliveries 1 and 2; claiming 2 marks its insert as
  // running.
  auto given_up = take(*delivery_, "no database");
  auto running = take(*delivery_, "its insert runs");
  ASSERT_TRUE(delivery_->claim(2));
  auto outcome =
      dispatch("report_clip", {{"delivery", 1}, {"error", "unable to open database file"}});
  ASSERT_TRUE(outcome.handled);
  EXPECT_TRUE(outcome.answer.get().has_value());
  const auto not_stored = given_up.get();
  EXPECT_EQ(not_stored.kind, intake::ClipOutcome::Kind::kFailed);
  EXPECT_EQ(not_stored.reason, "unable to open database file");

  // The database's word counts for a clip whose insert runs, and a report after it changes
  // nothing; neither is an error of the page.
  EXPECT_TRUE(dispatch("report_clip", {{"delivery", 2}, {"error", "e"}}).answer.get().has_value());
  delivery_->committed(2);
  EXPECT_EQ(running.get().kind, intake::ClipOutcome::Kind::kStored);
  EXPECT_TRUE(dispatch("report_clip", {{"delivery", 1}, {"error", "e"}}).answer.get().has_value());
}

TEST_F(DispatchTest, ReportClipRefusesReportsThatSayNothingClear) {
  for (const nlohmann::json& args : {
           // Cases: no fields, a delivery given as a string, a negative delivery, no error, the
           // error under another key, and an error that is not a string.
           nlohmann::json::object(),
           nlohmann::json{{"delivery", "1"}, {"error", "e"}},
           nlohmann::json{{"delivery", -1}, {"error", "e"}},
           nlohmann::json{{"delivery", 1}},
           nlohmann::json{{"delivery", 1}, {"rowId", 1}},
           nlohmann::json{{"delivery", 1}, {"error", 5}},
       }) {
    const auto result = dispatch("report_clip", args).answer.get();
    ASSERT_FALSE(result.has_value()) << args.dump();
    EXPECT_NE(result.error().find("report_clip"), std::string::npos) << result.error();
  }
}

TEST_F(DispatchTest, OtherNamesAreNotTheDispatchers) {
  // Only the exact, case-sensitive name is taken; a capital, a trailing space, a plural, an empty
  // name and an unknown one are all passed over.
  for (const char* name : {"Get_current_port", "get_current_port ", "change_ports", "", "open"}) {
    auto outcome = dispatch(name);
    EXPECT_FALSE(outcome.handled) << name;
  }
}

TEST_F(DispatchTest, ChangePortToTheSamePortAnswersUnchanged) {
  auto outcome = dispatch("change_port", {{"newPort", 1234}});
  ASSERT_TRUE(outcome.handled);
  const auto result = outcome.answer.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->value(), "ポート番号は変更されていません");
}

TEST_F(DispatchTest, ChangePortRefusesUndecodablePortsAndChangesNothing) {
  // None of these decodes to a port from 0 to 65535: a string, a fraction, a negative, 70000, and
  // no field. The call is still handled but answers an error naming both the field and the
  // command.
  for (const nlohmann::json& args :
       {nlohmann::json{{"newPort", "1234"}}, nlohmann::json{{"newPort", 1234.5}},
        nlohmann::json{{"newPort", -1}}, nlohmann::json{{"newPort", 70000}},
        nlohmann::json::object()}) {
    auto outcome = dispatch("change_port", args);
    ASSERT_TRUE(outcome.handled);
    const auto result = outcome.answer.get();
    ASSERT_FALSE(result.has_value()) << args.dump();
    EXPECT_NE(result.error().find("newPort"), std::string::npos) << result.error();
    EXPECT_NE(result.error().find("change_port"), std::string::npos) << result.error();
  }
  // No sender was installed and the port is still 1234, so no refused call reached the server.
  EXPECT_FALSE(state_->take_sender().has_value());
  EXPECT_EQ(state_->port(), 1234);
}

}  // namespace
