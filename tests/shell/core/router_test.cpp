/*
 * Checks how CommandRouter admits a call and where it sends it. The fixture grants three command
 * keys to local pages of the window "main", gives the "sql" plugin a scope, registers a
 * RecordingPlugin and routes every other command to its own handler. Each call goes through
 * dispatch with an Answers sink, and call() expects exactly one answer before dispatch returns.
 * The tests show that the ACL check comes before any plugin or handler, that
 * "plugin:<name>|<command>" goes to the plugin of that name with only the command part, and that
 * the router still answers when a plugin throws.
 */
#include "shell/core/router.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/core/arguments.hpp"
#include "shell/core/command_call.hpp"
#include "test_access.hpp"
#include "test_answers.hpp"

namespace shell {
namespace {

using testing::Answers;

// A plugin that records what reached it and answers with the command name.
class RecordingPlugin : public Plugin {
 public:
  // The router matches this name against the part between "plugin:" and "|"; "plugin:image|new" is
  // granted but finds no plugin of that name.
  std::string name() const override { return "sql"; }
  // Only the part after "|" arrives here: "plugin:sql|execute" comes in as "execute", which is why
  // the first test expects the answer "execute".
  void invoke(std::string_view command, CommandCall call) override {
    commands.emplace_back(command);
    // "boom" is recorded, then throws before any resolve, so the answer checked for it, an error
    // containing "exploded", has to come from the router.
    if (command == "boom") throw std::runtime_error("exploded");
    // Stored as a pointer so the test can compare it by address with the fixture's own scope
    // entry.
    scope_seen = call.plugin_scope();
    call.resolve(std::string(command));
  }
  std::vector<std::string> commands;
  const AccessScope* scope_seen = nullptr;
};

class Router : public ::testing::Test {
 protected:
  // access_ and states_ are declared before router_, so both are fully built when router_ is
  // constructed from them.
  Router()
      : access_(testing::main_window_access(
            {"plugin:sql|execute", "plugin:sql|boom", "plugin:image|new"})),
        router_(access_, states_, [this](CommandCall& call) { return handle(call); }) {
    // Set after the router is built, yet the first test expects the plugin to see the address of
    // this very entry, so the router reads this table and not a copy of it.
    access_.plugin_scopes["sql"].allow = {"any"};
    plugin_ = std::make_shared<RecordingPlugin>();
    router_.add_plugin(plugin_);
  }

  // Returns true when the handler has taken the call, whether it answered it or kept it. False
  // lets the router answer "Command <name> not found".
  bool handle(CommandCall& call) {
    if (call.name() == "get_value") {
      // Looks up the int that states_ manages. With none managed, the error names `state` and the
      // command, and it is passed on as the rejection.
      auto state = call.state<int>();
      if (!state) {
        call.reject(state.error());
      } else {
        call.resolve(**state);
      }
      return true;
    }
    if (call.name() == "later") {
      // Moving the call into pending_ leaves it unanswered, so dispatch returns with no result and
      // the test answers it later.
      pending_.push_back(std::move(call));
      return true;
    }
    return false;
  }

  // Dispatches one call with empty object arguments from the given origin and window, and returns
  // its single answer.
  CommandResult call(std::string name, OriginKind origin = OriginKind::kLocal,
                     std::string window = "main") {
    Answers answers;
    // The window name is passed for both window arguments of the call.
    router_.dispatch(CommandCall(name, nlohmann::json::object(),
                                 CallOrigin{origin, "snipfold://localhost/"}, window, window,
                                 answers.sink()));
    // Every command used through this helper is answered before dispatch returns, so anything
    // other than one answer fails here, tagged with the command name.
    EXPECT_EQ(answers.results.size(), 1u) << name;
    // Gives a placeholder error when nothing was answered, so the test still reads a result after
    // the failed expectation.
    return answers.results.empty() ? Error("no answer") : answers.results[0];
  }

  ResolvedAccess access_;
  StateRegistry states_;
  CommandRouter router_;
  std::shared_ptr<RecordingPlugin> plugin_;
  std::vector<CommandCall> pending_;
};

TEST_F(Router, AdmittedPluginCallReachesItsPluginWithItsScope) {
  CommandResult result = call("plugin:sql|execute");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->value(), "execute");
  EXPECT_EQ(plugin_->scope_seen, &access_.plugin_scopes["sql"]);
}

TEST_F(Router, RefusedCallsNeverReachAPluginOrTheHandler) {
  // The key is not granted, so it is refused before the sql plugin sees it.
  EXPECT_EQ(call("plugin:sql|select").error(), "Command plugin:sql|select not allowed by ACL");
  // The key is granted only to the window "main", so the same key from "other" is refused.
  EXPECT_EQ(call("plugin:sql|execute", OriginKind::kLocal, "other").error(),
            "Command plugin:sql|execute not allowed by ACL");
  // get_value passes from a local page without any grant, but the same command from a remote
  // origin is refused.
  EXPECT_EQ(call("get_value", OriginKind::kRemote).error(), "Command get_value not allowed by ACL");
  // None of the refused calls reached the plugin, so the ACL check runs before plugin dispatch.
  EXPECT_TRUE(plugin_->commands.empty());
}

TEST_F(Router, UnknownApplicationCommandIsNotFound) {
  // This command is not granted, yet a local call is not refused: the handler returns false and
  // the answer is "not found".
  EXPECT_EQ(call("get_current_Port").error(), "Command get_current_Port not found");
}

TEST_F(Router, GrantedCommandWithoutAPluginIsNotSupported) {
  CommandResult result = call("plugin:image|new");
  EXPECT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("not supported"), std::string::npos) << result.error();
}

TEST_F(Router, ThrowingPluginStillAnswers) {
  CommandResult result = call("plugin:sql|boom");
  EXPECT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("exploded"), std::string::npos);
}

TEST_F(Router, ManagedStateReachesTheCommandAndItsAbsenceIsNamed) {
  CommandResult missing = call("get_value");
  EXPECT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("`state`"), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("get_value"), std::string::npos) << missing.error();

  // From here the int is available to any call that asks for it, and the same call now resolves to
  // 1234.
  states_.manage(std::make_shared<int>(1234));
  EXPECT_EQ(call("get_value")->value(), 1234);
}

TEST_F(Router, HandlerMayKeepTheCallAndAnswerLater) {
  Answers answers;
  router_.dispatch(
      CommandCall("later", nlohmann::json::object(), {}, "main", "main", answers.sink()));
  // The handler kept the call, so dispatch has returned without an answer.
  EXPECT_TRUE(answers.results.empty());
  ASSERT_EQ(pending_.size(), 1u);
  // The call is answered from another thread; Answers::sink takes its mutex, so the result lands
  // safely before join returns.
  std::thread([call = std::move(pending_[0])] { call.resolve("done"); }).join();
  ASSERT_EQ(answers.results.size(), 1u);
  EXPECT_EQ(answers.results[0]->value(), "done");
}

}  // namespace
}  // namespace shell
