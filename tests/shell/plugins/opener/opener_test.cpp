/*
 * Checks OpenerPlugin's open_url command against an access scope of allowed and denied URL
 * patterns, with a recording launcher in place of the desktop's. Each test builds a CommandCall
 * whose responder stores the answer, binds the scope to it and hands it to invoke, and expects the
 * answer to be there once invoke returns. url_in_scope is also tested on its own, along with
 * launcher failures, refused arguments and commands, and the link-click page script.
 */
#include "shell/plugins/opener/opener.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace shell::opener {
namespace {

// Allows four schemes, each as an object with a "url" glob pattern, the form an allow entry takes
// in the scope.
AccessScope default_urls() {
  AccessScope scope;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    scope.allow.push_back(nlohmann::json{{"url", pattern}});
  }
  return scope;
}

struct ScopeCase {
  const char* url;
  bool opened;
};

// Lets gtest print a failing case as its quoted url.
std::ostream& operator<<(std::ostream& out, const ScopeCase& c) {
  return out << '"' << c.url << '"';
}

class OpenUrl : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(OpenUrl, OpensOnlyAddressesWithinTheScope) {
  std::vector<std::string> launched;
  // The launcher records each url and reports success, so nothing is started on the desktop.
  OpenerPlugin plugin({}, [&](const std::string& url) {
    launched.push_back(url);
    return Expected<void>{};
  });
  const AccessScope scope = default_urls();
  std::optional<CommandResult> answer;
  CommandCall call("plugin:opener|open_url", {{"url", GetParam().url}}, {}, "main", "main",
                   [&](CommandResult r) { answer = std::move(r); });
  // Only the scope is given; the other bound values are left empty.
  call.bind(nullptr, nullptr, &scope, {});
  plugin.invoke("open_url", std::move(call));

  // The responder must already have run, since nothing waits for it.
  ASSERT_TRUE(answer);
  if (GetParam().opened) {
    EXPECT_TRUE(answer->has_value()) << answer->error();
    EXPECT_EQ(launched, std::vector<std::string>{GetParam().url});
  } else {
    EXPECT_EQ(answer->error(), std::string("Not allowed to open url ") + GetParam().url);
    EXPECT_TRUE(launched.empty());
  }
}

// An upper-case scheme, a leading space and the empty string are all refused, so matching is exact
// and case-sensitive against the patterns.
INSTANTIATE_TEST_SUITE_P(
    Addresses, OpenUrl,
    ::testing::Values(ScopeCase{"https://example.com/a?b=c", true},
                      ScopeCase{"http://example.com", true}, ScopeCase{"mailto:a@b.example", true},
                      ScopeCase{"tel:+81-3-0000", true}, ScopeCase{"file:///etc/passwd", false},
                      ScopeCase{"javascript:alert(1)", false}, ScopeCase{"example", false},
                      ScopeCase{"HTTPS://example.com", false}, ScopeCase{"", false},
                      ScopeCase{" https://example.com", false}));

// An address matched by both lists is refused, and a null scope refuses every address.
TEST(OpenerScope, DenyWinsAndNoScopeAdmitsNothing) {
  AccessScope scope = default_urls();
  scope.deny.push_back(nlohmann::json{{"url", "https://blocked.example/*"}});
  scope.allow.push_back("ftp://*");  // a bare pattern string counts too
  EXPECT_TRUE(url_in_scope(&scope, "https://fine.example/"));
  EXPECT_FALSE(url_in_scope(&scope, "https://blocked.example/x"));
  EXPECT_TRUE(url_in_scope(&scope, "ftp://files.example/"));
  EXPECT_FALSE(url_in_scope(nullptr, "https://fine.example/"));
}

TEST(OpenerPlugin, LauncherFailureAndOtherCommandsAreRejected) {
  OpenerPlugin plugin({}, [](const std::string&) { return Error("no handler"); });
  const AccessScope scope = default_urls();
  // Dereferences the answer at once, so each command must answer before invoke returns.
  auto run = [&](std::string_view command, nlohmann::json args) {
    std::optional<CommandResult> answer;
    CommandCall call("plugin:opener|" + std::string(command), std::move(args), {}, "main", "main",
                     [&](CommandResult r) { answer = std::move(r); });
    call.bind(nullptr, nullptr, &scope, {});
    plugin.invoke(command, std::move(call));
    return *answer;
  };
  // The launcher's error text becomes the command's error unchanged.
  EXPECT_EQ(run("open_url", {{"url", "https://example.com"}}).error(), "no handler");
  // A url that is not a string is refused before the scope check.
  EXPECT_FALSE(run("open_url", {{"url", 5}}).has_value());
  // A "with" argument naming a program is refused rather than ignored.
  EXPECT_FALSE(run("open_url", {{"url", "https://example.com"}, {"with", "firefox"}}).has_value());
  // Commands other than open_url answer with an error saying they are not supported.
  EXPECT_NE(run("reveal_item_in_dir", {{"path", "/tmp"}}).error().find("not supported"),
            std::string::npos);
}

TEST(OpenerPlugin, PutsTheLinkClickScriptIntoPagesOnlyWhenAskedTo) {
  // The link-click script is the only page script, and it is present only when handle_link_clicks
  // is set.
  EXPECT_EQ(OpenerPlugin({.handle_link_clicks = true}).page_scripts().size(), 1u);
  EXPECT_TRUE(OpenerPlugin({.handle_link_clicks = false}).page_scripts().empty());
  EXPECT_NE(link_click_script().find("plugin:opener|open_url"), std::string_view::npos);
}

}  // namespace
}  // namespace shell::opener
