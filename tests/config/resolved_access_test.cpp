/*
 * Checks that the access table built from the real permission catalog gives the window `main`
 * exactly the expected command keys, in byte order, and nothing else. A small hand-made catalog
 * shows how `resolve_permissions` expands groups, keeps denied keys apart and throws `ConfigError`
 * on references it cannot resolve. The fixture builds the catalog first and then resolves it into
 * `ResolvedAccess`, which each `MainWindowAccessTest` reads. A last test covers which window label
 * patterns `check_label_pattern` accepts.
 */
#include "config/resolved_access.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_error.hpp"
#include "config/permission_catalog.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Joins the prefix to each command in the given order, so an empty list yields an empty vector;
// the keys are not sorted here.
std::vector<std::string> keys_with_prefix(std::string_view prefix,
                                          std::initializer_list<std::string_view> commands) {
  std::vector<std::string> keys;
  for (std::string_view command : commands)
    keys.push_back(std::string(prefix) + std::string(command));
  return keys;
}

// The keys that the window `main` may call, written out by plugin.
std::vector<std::string> expected_main_keys() {
  // Groups are written by plugin for easy reading and are not kept in order inside a group, so the
  // flattened list must be sorted below before it is compared.
  std::vector<std::vector<std::string>> groups = {
      keys_with_prefix("plugin:app|",
                       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                        "supports_multiple_windows", config::kShellVersionCommand, "version"}),
      keys_with_prefix("plugin:event|", {"emit", "emit_to", "listen", "unlisten"}),
      keys_with_prefix("plugin:image|", {"from_bytes", "from_path", "new", "rgba", "size"}),
      keys_with_prefix("plugin:menu|", {"append",
                                        "create_default",
                                        "get",
                                        "insert",
                                        "is_checked",
                                        "is_enabled",
                                        "items",
                                        "new",
                                        "popup",
                                        "prepend",
                                        "remove",
                                        "remove_at",
                                        "set_accelerator",
                                        "set_as_app_menu",
                                        "set_as_help_menu_for_nsapp",
                                        "set_as_window_menu",
                                        "set_as_windows_menu_for_nsapp",
                                        "set_checked",
                                        "set_enabled",
                                        "set_icon",
                                        "set_text",
                                        "text"}),
      keys_with_prefix("plugin:opener|", {"open_url", "reveal_item_in_dir"}),
      keys_with_prefix("plugin:path|", {"basename", "dirname", "extname", "is_absolute", "join",
                                        "normalize", "resolve", "resolve_directory"}),
      keys_with_prefix("plugin:resources|", {"close"}),
      keys_with_prefix("plugin:sql|", {"close", "execute", "load", "select"}),
      keys_with_prefix("plugin:tray|",
                       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}),
      keys_with_prefix("plugin:webview|", {"get_all_webviews", "internal_toggle_devtools",
                                           "webview_position", "webview_size"}),
      keys_with_prefix("plugin:window|", {"activity_name",
                                          "available_monitors",
                                          "current_monitor",
                                          "cursor_position",
                                          "get_all_windows",
                                          "inner_position",
                                          "inner_size",
                                          "internal_toggle_maximize",
                                          "is_always_on_top",
                                          "is_closable",
                                          "is_decorated",
                                          "is_enabled",
                                          "is_focused",
                                          "is_fullscreen",
                                          "is_maximizable",
                                          "is_maximized",
                                          "is_minimizable",
                                          "is_minimized",
                                          "is_resizable",
                                          "is_visible",
                                          "monitor_from_point",
                                          "outer_position",
                                          "outer_size",
                                          "primary_monitor",
                                          "scale_factor",
                                          "scene_identifier",
                                          "theme",
                                          "title"}),
  };
  std::vector<std::string> keys;
  for (const auto& group : groups) keys.insert(keys.end(), group.begin(), group.end());
  // `std::string` compares by byte value, which matches the order the test expects from
  // `granted_commands`; for example "plugin:sql|close" < "plugin:sql|execute" < "plugin:sql|load"
  // < "plugin:sql|select".
  std::sort(keys.begin(), keys.end());
  return keys;
}

// `catalog_` must stay declared before `access_`, since members start in declaration order and
// `access_` is built from `catalog_`.
class MainWindowAccessTest : public ::testing::Test {
 protected:
  const shell::PermissionCatalog catalog_ = config::build_permission_catalog();
  const shell::ResolvedAccess access_ = config::build_resolved_access(catalog_);
};

TEST_F(MainWindowAccessTest, GrantsExactlyTheKeysOfItsPermissionsInByteOrder) {
  std::vector<std::string> keys;
  // Reads the keys in the map's own iteration order, so this comparison also checks that
  // `granted_commands` iterates sorted.
  for (const auto& [key, grants] : access_.granted_commands) keys.push_back(key);
  const std::vector<std::string> expected = expected_main_keys();
  // The groups add up to 8+4+5+22+2+8+1+4+12+4+28 = 98. This fatal check stops the test when the
  // hand-written list changes size, before any key-by-key comparison runs.
  ASSERT_EQ(expected.size(), 98u);
  EXPECT_THAT(keys, ElementsAreArray(expected));
}

TEST_F(MainWindowAccessTest, EveryKeyHasOneLocalGrantForTheWindowMain) {
  shell::CommandGrant expected;
  expected.origin.kind = shell::OriginKind::kLocal;
  expected.window_patterns = {"main"};
  for (const auto& [key, grants] : access_.granted_commands) {
    // `ElementsAre` with one matcher requires exactly one grant per key, equal to a local-origin
    // grant for the pattern "main" with every other field left at its default.
    EXPECT_THAT(grants, ElementsAre(expected)) << key;
  }
}

TEST_F(MainWindowAccessTest, TheRestOfTheTable) {
  EXPECT_FALSE(access_.app_commands_restricted);
  EXPECT_THAT(access_.refused_commands, IsEmpty());
  EXPECT_THAT(access_.command_scopes, IsEmpty());

  // The size check is fatal and runs first, so the lookup below cannot throw when some other
  // plugin's scope appears instead of "opener".
  ASSERT_EQ(access_.plugin_scopes.size(), 1u);
  const shell::AccessScope& opener = access_.plugin_scopes.at("opener");
  // The order counts: the allow entries must come out as mailto, tel, http, https.
  EXPECT_THAT(
      opener.allow,
      ElementsAre(nlohmann::json{{"url", "mailto:*"}}, nlohmann::json{{"url", "tel:*"}},
                  nlohmann::json{{"url", "http://*"}}, nlohmann::json{{"url", "https://*"}}));
  EXPECT_THAT(opener.deny, IsEmpty());
}

TEST_F(MainWindowAccessTest, EdgeKeys) {
  const auto& granted = access_.granted_commands;
  // Called by the page.
  for (const char* key : {"plugin:event|listen", "plugin:event|unlisten", "plugin:sql|load",
                          "plugin:sql|execute", "plugin:sql|select", "plugin:opener|open_url"}) {
    EXPECT_TRUE(granted.contains(key)) << key;
  }
  // Granted although the page never calls them.
  EXPECT_TRUE(granted.contains("plugin:sql|close"));
  // These two are in the table because the permissions grant them, not because the page calls
  // them.
  EXPECT_TRUE(granted.contains("plugin:opener|reveal_item_in_dir"));
  // Left out on purpose; keys are exact, letter case included; app commands have no key.
  for (const char* key : {"plugin:opener|open_path", "plugin:window|show", "plugin:window|hide",
                          "plugin:window|set_focus", "plugin:window|close", "plugin:sql|Execute",
                          "plugin:SQL|execute", "change_port", "get_current_port"}) {
    // Lookups match whole keys exactly, so "plugin:sql|Execute" and "plugin:SQL|execute" miss, and
    // the bare names "change_port" and "get_current_port" are not in this table.
    EXPECT_FALSE(granted.contains(key)) << key;
  }
}

// A small catalog that shows what the resolver does beyond the real data: denied commands,
// relative and qualified members, and the references that name nothing.
shell::PermissionCatalog small_catalog() {
  // "core:files" mixes relative members ("allow-read") with a qualified one ("core:files:extra").
  // Under "loop", the default group names "again", and "again" names "loop:default" again, which
  // forms a cycle.
  shell::PermissionCatalog catalog;
  shell::CommandSetPermissions& files = catalog["core:files"];
  files.default_group = {"default", "", {"allow-read", "deny-write", "core:files:extra"}};
  files.groups["extra"] = {"extra", "", {"allow-list"}};
  files.permissions["allow-read"].allowed_commands = {"read"};
  files.permissions["allow-list"].allowed_commands = {"list"};
  // A permission that only denies: its command must end up in `denied_keys` and never in
  // `allowed_keys`.
  files.permissions["deny-write"].denied_commands = {"write"};
  shell::CommandSetPermissions& loop = catalog["loop"];
  loop.default_group = {"default", "", {"again"}};
  loop.groups["again"] = {"again", "", {"loop:default"}};
  return catalog;
}

TEST(ResolvePermissions, ExpandsGroupsAndCollectsDeniedKeys) {
  const shell::PermissionCatalog catalog = small_catalog();
  const std::string_view references[] = {"core:files:default"};
  const config::ResolvedPermissions resolved = config::resolve_permissions(catalog, references);
  // The set "core:files" yields keys under "plugin:files|". "list" comes from the nested "extra"
  // group, and it sorts before "read" even though "read" is listed first.
  EXPECT_THAT(resolved.allowed_keys, ElementsAre("plugin:files|list", "plugin:files|read"));
  EXPECT_THAT(resolved.denied_keys, ElementsAre("plugin:files|write"));
  EXPECT_THAT(resolved.plugin_scopes, IsEmpty());
}

TEST(ResolvePermissions, ReferencesThatNameNothingAreFatal) {
  const shell::PermissionCatalog catalog = small_catalog();
  for (std::string_view reference : {"core:files:allow-delete", "nosuch:default", "core:files",
                                     "default", ":default", "core:files:", "loop:default"}) {
    const std::string_view references[] = {reference};
    EXPECT_THROW(config::resolve_permissions(catalog, references), config::ConfigError)
        << reference;
  }
}

TEST(LabelPattern, AcceptsLabelsAndWildcardsOnly) {
  // Letters, digits, '-', '/', ':', '_' and '*' are accepted; a space, '?', brackets, a non-ASCII
  // letter or an empty string are refused.
  for (std::string_view good : {"main", "*", "main-*", "a/b:c_d", "Window2"}) {
    EXPECT_NO_THROW(config::check_label_pattern(good)) << good;
  }
  for (std::string_view bad : {"", "ma in", "main?", "[main]", "mä"}) {
    EXPECT_THROW(config::check_label_pattern(bad), config::ConfigError) << bad;
  }
}

}  // namespace
