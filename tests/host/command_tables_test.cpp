#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/permission_catalog.hpp"
#include "host/dispatch.hpp"
#include "shell/core/command_key.hpp"
#include "shell/core/core_plugins.hpp"
#include "shell/plugins/opener/opener.hpp"
#include "shell/plugins/sql/sql_plugin.hpp"

namespace {

using Names = std::set<std::string_view>;

// The commands of the catalog that this shell carries out, by command set. A call of any other
// command that the access check admits is answered as not supported, and a set missing here has
// no plugin at all.
const std::map<std::string_view, Names> kCarriedOut = {
    {"core:app", {"identifier", "name", "version"}}, {"core:event", {"emit", "listen", "unlisten"}},
    {"core:window", {"is_visible", "title"}},        {"opener", {"open_url"}},
    {"sql", {"close", "execute", "load", "select"}},
};

// Whether `set` has the pair of entries that grant and refuse exactly `command`.
bool has_entries_of(const shell::CommandSetPermissions& set, std::string_view command) {
  const auto allow = set.permissions.find(config::allow_identifier(command));
  const auto deny = set.permissions.find(config::deny_identifier(command));
  return allow != set.permissions.end() && deny != set.permissions.end() &&
         allow->second.allowed_commands == std::vector<std::string>{std::string(command)} &&
         deny->second.denied_commands == std::vector<std::string>{std::string(command)};
}

// Every command table of the shell's plugins and of the host against the permission catalog: a
// handled command can be granted, and a catalog command is handled exactly when it is listed
// above.
TEST(CommandTables, AgreeWithThePermissionCatalog) {
  const shell::PermissionCatalog catalog = config::build_permission_catalog();
  shell::EventHub hub([](shell::EventDelivery) {});
  const shell::AppConfig app_config;
  const std::vector<std::shared_ptr<shell::Plugin>> plugins = {
      std::make_shared<shell::EventPlugin>(hub),
      std::make_shared<shell::AppInfoPlugin>(app_config),
      std::make_shared<shell::WindowQueryPlugin>(),
      std::make_shared<shell::opener::OpenerPlugin>(),
      shell::sql::make_sql_plugin(),
  };
  std::map<std::string, Names, std::less<>> handled;
  for (const auto& plugin : plugins) {
    const std::vector<std::string_view> names = plugin->command_names();
    Names& table = handled[plugin->name()];
    table.insert(names.begin(), names.end());
    EXPECT_EQ(table.size(), names.size()) << plugin->name() << " lists a command twice";
  }

  std::set<std::string, std::less<>> catalog_commands;
  for (const auto& [set_name, set] : catalog) {
    const std::string_view plugin = shell::plugin_of_command_set(set_name);
    Names commands;
    for (const auto& [identifier, entry] : set.permissions) {
      commands.insert(entry.allowed_commands.begin(), entry.allowed_commands.end());
    }
    catalog_commands.insert(commands.begin(), commands.end());

    const auto listed = kCarriedOut.find(set_name);
    const auto table = handled.find(plugin);
    if (listed == kCarriedOut.end()) {
      EXPECT_EQ(table, handled.end()) << "a plugin serves " << set_name;
      continue;
    }
    ASSERT_NE(table, handled.end()) << "no plugin serves " << set_name;
    EXPECT_EQ(table->second, listed->second) << set_name;
    for (std::string_view command : table->second) {
      EXPECT_TRUE(has_entries_of(set, command)) << set_name << " has no entries for " << command;
    }
    handled.erase(table);

    // The router finds the plugin and the command again in the keys the access table holds.
    for (std::string_view command : commands) {
      const std::string text = shell::command_key_in_set(set_name, command);
      const auto key = shell::parse_plugin_command_key(text);
      ASSERT_TRUE(key.has_value()) << text;
      EXPECT_EQ(key->plugin, plugin);
      EXPECT_EQ(key->command, command);
    }
  }
  for (const auto& [plugin, table] : handled) {
    ADD_FAILURE() << "no command set for plugin " << plugin;
  }

  // The host's own commands go by bare names, which no command set of the catalog holds.
  const std::vector<std::string_view> host_commands = host::host_command_names();
  EXPECT_EQ(Names(host_commands.begin(), host_commands.end()).size(), host_commands.size());
  for (std::string_view command : host_commands) {
    EXPECT_TRUE(shell::is_app_command_key(command)) << command;
    EXPECT_FALSE(catalog_commands.contains(std::string(command))) << command;
  }
}

}  // namespace
