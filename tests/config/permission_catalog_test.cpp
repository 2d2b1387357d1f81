/*
 * Checks the built permission catalog: its twelve sets and their sizes, and that each command has
 * exactly one allow entry and one deny entry named after it. It also checks the default groups and
 * what they resolve to, and the opener set's single scope entry. Resolution turns a reference
 * "set:identifier" into command keys of the form "plugin:name|command". The name is the set's name
 * without any "core:" prefix, as the tests below show.
 */
#include "config/permission_catalog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/resolved_access.hpp"
#include "shell/core/command_key.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PermissionCatalogTest : public ::testing::Test {
 protected:
  const shell::PermissionCatalog catalog_ = config::build_permission_catalog();

  // Resolves a single reference and returns the command keys it allows. They come as a sorted set,
  // which is why ElementsAre below lists them alphabetically.
  std::set<std::string> allowed_by(std::string_view reference) const {
    const std::string_view references[] = {reference};
    return config::resolve_permissions(catalog_, references).allowed_keys;
  }
};

// Command names that a set's entries mention, each with the entry that allows or denies it.
std::set<std::string> commands_of(const shell::CommandSetPermissions& set) {
  // The union runs over all entries, so a command named by both its allow entry and its deny entry
  // counts once.
  std::set<std::string> commands;
  for (const auto& [identifier, entry] : set.permissions) {
    commands.insert(entry.allowed_commands.begin(), entry.allowed_commands.end());
    commands.insert(entry.denied_commands.begin(), entry.denied_commands.end());
  }
  return commands;
}

TEST_F(PermissionCatalogTest, HoldsTheTwelveSetsInByteOrder) {
  std::vector<std::string> names;
  for (const auto& [name, set] : catalog_) names.push_back(name);
  // "core" sorts before "core:app" because it is a prefix of it, and every "core:" name sorts
  // before "opener".
  EXPECT_THAT(names, ElementsAre("core", "core:app", "core:event", "core:image", "core:menu",
                                 "core:path", "core:resources", "core:tray", "core:webview",
                                 "core:window", "opener", "sql"));
}

TEST_F(PermissionCatalogTest, SizesOfCommandsEntriesAndDefaultGroups) {
  std::size_t commands = 0, entries = 0, groups = 0, members = 0;
  for (const auto& [name, set] : catalog_) {
    commands += commands_of(set).size();
    entries += set.permissions.size();
    ++groups;
    members += set.default_group.members.size();
  }
  // The 341 entries are twice the 170 commands plus the opener's one scope entry, which the next
  // test also requires set by set.
  EXPECT_EQ(commands, 170u);
  EXPECT_EQ(entries, 341u);
  EXPECT_EQ(groups, 12u);
  EXPECT_EQ(members, 107u);
}

// Every command has exactly its allow and deny entry, and every entry but the opener's scope
// entry is one of such a pair: allow-x allows exactly x, deny-x denies exactly x.
TEST_F(PermissionCatalogTest, EntriesAreAllowDenyPairsBothWays) {
  for (const auto& [name, set] : catalog_) {
    SCOPED_TRACE(name);
    for (const std::string& command : commands_of(set)) {
      auto allow = set.permissions.find(config::allow_identifier(command));
      auto deny = set.permissions.find(config::deny_identifier(command));
      ASSERT_NE(allow, set.permissions.end()) << command;
      ASSERT_NE(deny, set.permissions.end()) << command;
      EXPECT_THAT(allow->second.allowed_commands, ElementsAre(command));
      EXPECT_THAT(allow->second.denied_commands, IsEmpty());
      EXPECT_THAT(deny->second.denied_commands, ElementsAre(command));
      EXPECT_THAT(deny->second.allowed_commands, IsEmpty());
    }
    // For example, a set with 4 commands must hold 8 entries, or 9 if it is the opener set.
    EXPECT_EQ(set.permissions.size(), 2 * commands_of(set).size() + (name == "opener" ? 1 : 0));

    for (const auto& [identifier, entry] : set.permissions) {
      EXPECT_EQ(identifier, entry.identifier);
      // None of these optional fields may be set on any entry.
      EXPECT_FALSE(entry.description || entry.platforms || entry.version || entry.scope_deny)
          << identifier;
      // The scope entry allows and denies no command, so there is no command to map it back to.
      if (identifier == "allow-default-urls") continue;
      // Back from the identifier to the command: strip the prefix and turn every "-" into "_".
      const bool is_allow = identifier.starts_with("allow-");
      ASSERT_TRUE(is_allow || identifier.starts_with("deny-")) << identifier;
      // "allow-" is 6 characters and "deny-" is 5, so "allow-set-icon" becomes "set-icon" and then
      // "set_icon".
      std::string command = identifier.substr(is_allow ? 6 : 5);
      std::replace(command.begin(), command.end(), '-', '_');
      EXPECT_THAT(is_allow ? entry.allowed_commands : entry.denied_commands, ElementsAre(command));
      EXPECT_FALSE(entry.scope_allow) << identifier;
    }
  }
}

TEST_F(PermissionCatalogTest, DefaultGroupsAreNamedDefaultAndEveryMemberResolves) {
  for (const auto& [name, set] : catalog_) {
    SCOPED_TRACE(name);
    EXPECT_EQ(set.default_group.identifier, "default");
    EXPECT_EQ(set.default_group.description, "");
    EXPECT_THAT(set.groups, IsEmpty());
    EXPECT_FALSE(set.scope_schema);
    for (const std::string& member : set.default_group.members) {
      if (name == "core") {
        // The umbrella set names the default groups of the other core sets.
        ASSERT_TRUE(member.starts_with("core:") && member.ends_with(":default")) << member;
        // Strips the 8-character ":default" suffix, so "core:path:default" becomes "core:path",
        // which must be a set of its own.
        const std::string other = member.substr(0, member.size() - std::string(":default").size());
        EXPECT_TRUE(catalog_.contains(other)) << member;
      } else {
        // Members of the other sets are bare identifiers of entries in that same set.
        EXPECT_EQ(member.find(':'), std::string::npos) << member;
        EXPECT_TRUE(set.permissions.contains(member)) << member;
      }
    }
  }
  EXPECT_THAT(catalog_.at("core").default_group.members,
              ElementsAre("core:path:default", "core:event:default", "core:window:default",
                          "core:webview:default", "core:app:default", "core:image:default",
                          "core:resources:default", "core:menu:default", "core:tray:default"));
  // The umbrella set has no entries of its own and serves only to group the others.
  EXPECT_THAT(catalog_.at("core").permissions, IsEmpty());
}

TEST_F(PermissionCatalogTest, SameIdentifierMeansDifferentCommandsInDifferentSets) {
  // The same identifier, allow-close, resolves within its own set, so each set gives a different
  // plugin prefix.
  EXPECT_THAT(allowed_by("core:resources:allow-close"), ElementsAre("plugin:resources|close"));
  EXPECT_THAT(allowed_by("sql:allow-close"), ElementsAre("plugin:sql|close"));
}

TEST_F(PermissionCatalogTest, DefaultGroupsOfThePlugins) {
  // The sql default group leaves out execute, the one sql command that can write.
  EXPECT_THAT(allowed_by("sql:default"),
              ElementsAre("plugin:sql|close", "plugin:sql|load", "plugin:sql|select"));
  EXPECT_THAT(allowed_by("opener:default"),
              ElementsAre("plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"));
  // The scope entry allows no command by itself.
  EXPECT_THAT(allowed_by("opener:allow-default-urls"), IsEmpty());
}

TEST_F(PermissionCatalogTest, OpenerScopeEntryCarriesTheUrlPatternsInOrder) {
  const shell::PermissionEntry& urls = catalog_.at("opener").permissions.at("allow-default-urls");
  EXPECT_THAT(urls.allowed_commands, IsEmpty());
  EXPECT_THAT(urls.denied_commands, IsEmpty());
  ASSERT_TRUE(urls.scope_allow);
  EXPECT_THAT(
      *urls.scope_allow,
      ElementsAre(nlohmann::json{{"url", "mailto:*"}}, nlohmann::json{{"url", "tel:*"}},
                  nlohmann::json{{"url", "http://*"}}, nlohmann::json{{"url", "https://*"}}));
  EXPECT_FALSE(urls.scope_deny);
}

TEST_F(PermissionCatalogTest, WindowAndWebviewDefaultsLeaveTheStateChangingCommandsOut) {
  const std::set<std::string> window = allowed_by("core:window:default");
  EXPECT_EQ(window.size(), 28u);
  for (const char* key : {"plugin:window|show", "plugin:window|hide", "plugin:window|set_focus",
                          "plugin:window|close", "plugin:window|create"}) {
    EXPECT_FALSE(window.contains(key)) << key;
  }
  EXPECT_TRUE(window.contains("plugin:window|internal_toggle_maximize"));

  EXPECT_THAT(
      allowed_by("core:webview:default"),
      ElementsAre("plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
                  "plugin:webview|webview_position", "plugin:webview|webview_size"));
  // Only 4 of the set's 18 commands are allowed by default.
  EXPECT_EQ(commands_of(catalog_.at("core:webview")).size(), 18u);
}

TEST_F(PermissionCatalogTest, MultiWordIdentifiersMapToTheirCommand) {
  EXPECT_THAT(allowed_by("core:tray:allow-set-icon-with-as-template"),
              ElementsAre("plugin:tray|set_icon_with_as_template"));
  EXPECT_THAT(allowed_by("core:menu:allow-set-as-windows-menu-for-nsapp"),
              ElementsAre("plugin:menu|set_as_windows_menu_for_nsapp"));
  // A key is built from a set and a command name, so "core:app" with a command x gives
  // "plugin:app|x".
  EXPECT_EQ(shell::command_key_in_set("core:app", config::kShellVersionCommand),
            "plugin:app|" + std::string(config::kShellVersionCommand));
}

}  // namespace
