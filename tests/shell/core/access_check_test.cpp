/*
 * Tests check_access against the ResolvedAccess built by sample_access. A command key must equal a
 * granted key exactly, and the grant's origin kind must match the calling page; for remote grants
 * the page URL must also match the grant's pattern. The grant's window or webview patterns must
 * match the caller, and a matching refusal overrides a grant. Keys without the plugin: prefix act
 * as application commands: they pass from local pages unless app_commands_restricted is set. An
 * admitted plugin call also carries its plugin scope and any numbered command scopes.
 */
#include "shell/core/access_check.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "shell/core/pattern.hpp"
#include "test_access.hpp"

namespace shell {
namespace {

// One row of the table: the test expects wildcard_match(pattern, text) to equal matches.
struct WildcardCase {
  const char* pattern;
  const char* text;
  bool matches;
};

// Lets gtest name a failing parameter by its pattern and text.
std::ostream& operator<<(std::ostream& out, const WildcardCase& c) {
  return out << c.pattern << " ~ " << c.text;
}

class Wildcard : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(Wildcard, Matches) {
  EXPECT_EQ(wildcard_match(GetParam().pattern, GetParam().text), GetParam().matches)
      << GetParam().pattern << " vs " << GetParam().text;
}

// The rows fix the matching rules. An empty text matches only "*". A star may match nothing, so
// "main-*" matches "main-". Several stars must find their literal parts in order, so "a*b*c" fails
// on "a-c-b". Literal parts are compared exactly and case-sensitively.
INSTANTIATE_TEST_SUITE_P(
    Patterns, Wildcard,
    ::testing::Values(WildcardCase{"main", "main", true}, WildcardCase{"main", "main2", false},
                      WildcardCase{"main", "Main", false}, WildcardCase{"main", "", false},
                      WildcardCase{"*", "", true}, WildcardCase{"*", "anything", true},
                      WildcardCase{"main-*", "main-", true}, WildcardCase{"main-*", "main-7", true},
                      WildcardCase{"*-view", "side-view", true},
                      WildcardCase{"a*b*c", "a-b-x-c", true}, WildcardCase{"a*b*c", "a-c-b", false},
                      WildcardCase{"https://*", "https://example.com/a", true},
                      WildcardCase{"https://*", "http://example.com", false}));

ResolvedAccess sample_access() {
  ResolvedAccess access = testing::main_window_access(
      {"plugin:sql|execute", "plugin:sql|close", "plugin:opener|open_url",
       "plugin:opener|reveal_item_in_dir", "plugin:window|is_visible"});
  access.granted_commands["plugin:path|join"].push_back(testing::local_grant("side-*"));
  CommandGrant remote;
  remote.origin = CommandOrigin{OriginKind::kRemote, "https://docs.example/*"};
  remote.window_patterns = {"main"};
  access.granted_commands["plugin:app|version"].push_back(remote);
  // This grant sets only webview patterns. The "webview pattern alone" row expects it to admit
  // webview inner even inside window outer.
  CommandGrant by_webview;
  by_webview.webview_patterns = {"inner"};
  access.granted_commands["plugin:app|name"].push_back(by_webview);
  // This refusal covers the same key and window as an existing grant, so the "refusal wins over a
  // grant" row must be denied.
  access.refused_commands["plugin:sql|close"].push_back(testing::local_grant("main"));
  access.plugin_scopes["opener"].allow = {nlohmann::json{{"url", "https://*"}}};
  return access;
}

// One call to judge: what names the row, key is the command, origin and url describe the calling
// page, window and webview are the caller's labels, and allowed is the expected verdict.
struct AccessCase {
  const char* what;
  const char* key;
  OriginKind origin;
  const char* url;
  const char* window;
  const char* webview;
  bool allowed;
};

std::ostream& operator<<(std::ostream& out, const AccessCase& c) { return out << c.what; }

class AccessTable : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessTable, DecidesLikeTheTable) {
  const ResolvedAccess access = sample_access();
  const AccessCase& c = GetParam();
  const AccessDecision decision =
      check_access(access, AccessRequest{c.key, c.origin, c.url, c.window, c.webview});
  EXPECT_EQ(decision.allowed, c.allowed) << c.what;
}

constexpr auto kLocal = OriginKind::kLocal;
constexpr auto kRemote = OriginKind::kRemote;
// The page URL for every local row; remote rows each give their own https address.
constexpr const char* kPage = "snipfold://localhost/index.html";

INSTANTIATE_TEST_SUITE_P(
    Calls, AccessTable,
    ::testing::Values(AccessCase{"granted key, local page of main", "plugin:sql|execute", kLocal,
                                 kPage, "main", "main", true},
                      AccessCase{"granted key from another window", "plugin:sql|execute", kLocal,
                                 kPage, "other", "other", false},
                      AccessCase{"granted key from a remote page", "plugin:sql|execute", kRemote,
                                 "https://evil.example/", "main", "main", false},
                      AccessCase{"key differing only in case", "plugin:sql|Execute", kLocal, kPage,
                                 "main", "main", false},
                      AccessCase{"key with a trailing blank", "plugin:sql|execute ", kLocal, kPage,
                                 "main", "main", false},
                      AccessCase{"key outside the table", "plugin:window|show", kLocal, kPage,
                                 "main", "main", false},
                      AccessCase{"refusal wins over a grant", "plugin:sql|close", kLocal, kPage,
                                 "main", "main", false},
                      AccessCase{"window wildcard pattern", "plugin:path|join", kLocal, kPage,
                                 "side-2", "side-2", true},
                      AccessCase{"window wildcard pattern mismatch", "plugin:path|join", kLocal,
                                 kPage, "main", "main", false},
                      AccessCase{"webview pattern alone", "plugin:app|name", kLocal, kPage, "outer",
                                 "inner", true},
                      AccessCase{"remote grant, matching address", "plugin:app|version", kRemote,
                                 "https://docs.example/help", "main", "main", true},
                      AccessCase{"remote grant, other address", "plugin:app|version", kRemote,
                                 "https://other.example/", "main", "main", false},
                      AccessCase{"remote grant from a local page", "plugin:app|version", kLocal,
                                 kPage, "main", "main", false},
                      AccessCase{"application command, local page", "get_current_port", kLocal,
                                 kPage, "main", "main", true},
                      AccessCase{"application command from any window", "change_port", kLocal,
                                 kPage, "other", "other", true},
                      AccessCase{"application command, remote page", "get_current_port", kRemote,
                                 "https://evil.example/", "main", "main", false},
                      AccessCase{"unknown application command still passes", "no_such_command",
                                 kLocal, kPage, "main", "main", true}));

// Once app_commands_restricted is set, application commands need a grant just as plugin keys do:
// get_current_port is granted here and change_port is not.
TEST(AccessCheck, RestrictedAppCommandsNeedAGrant) {
  ResolvedAccess access = testing::main_window_access({"get_current_port"});
  access.app_commands_restricted = true;
  EXPECT_TRUE(check_access(access, {"get_current_port", kLocal, kPage, "main", "main"}).allowed);
  EXPECT_FALSE(check_access(access, {"change_port", kLocal, kPage, "main", "main"}).allowed);
}

// Setting scope_number to 7 ties the opener grant to command_scopes[7]. The decision is expected
// to expose that scope next to the opener plugin scope. plugin:sql|execute has no plugin_scopes
// entry, so its plugin_scope is expected to be null.
TEST(AccessCheck, AdmittedPluginCallSeesItsPluginScopeAndNamedScopes) {
  ResolvedAccess access = sample_access();
  access.command_scopes[7].allow = {"x"};
  access.granted_commands["plugin:opener|open_url"].front().scope_number = 7;

  const AccessDecision opener =
      check_access(access, {"plugin:opener|open_url", kLocal, kPage, "main", "main"});
  ASSERT_TRUE(opener.allowed);
  ASSERT_NE(opener.plugin_scope, nullptr);
  EXPECT_EQ(opener.plugin_scope->allow.front()["url"], "https://*");
  ASSERT_EQ(opener.command_scopes.size(), 1u);
  EXPECT_EQ(opener.command_scopes.front()->allow.front(), "x");

  const AccessDecision sql =
      check_access(access, {"plugin:sql|execute", kLocal, kPage, "main", "main"});
  EXPECT_EQ(sql.plugin_scope, nullptr);
}

TEST(AccessCheck, RefusalText) {
  EXPECT_EQ(access_refusal("plugin:window|show"), "Command plugin:window|show not allowed by ACL");
}

}  // namespace
}  // namespace shell
