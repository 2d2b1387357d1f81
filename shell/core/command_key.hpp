#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The key by which a page calls a command. A plugin's command is keyed "plugin:NAME|COMMAND",
// e.g. "plugin:sql|execute"; an application command by its bare name, e.g. "change_port".
// This is the one place that writes and reads that shape.

inline constexpr std::string_view kPluginKeyPrefix = "plugin:";

struct PluginCommandKey {
  std::string_view plugin;
  std::string_view command;
};

// "plugin:" + `plugin` + "|" + `command`.
std::string plugin_command_key(std::string_view plugin, std::string_view command);

// The plugin and command of a key of the shape "plugin:NAME|COMMAND" (split at the first "|");
// nothing for any other shape.
std::optional<PluginCommandKey> parse_plugin_command_key(std::string_view key);

// Whether `key` names an application command: every key without the "plugin:" prefix. A key
// with the prefix but without "|" is neither a plugin's command nor the application's.
bool is_app_command_key(std::string_view key);

// The plugin that carries out the commands of a command set: a core set ("core:window") is
// called by its name without the "core:" prefix ("window"), any other set by its own name.
std::string_view plugin_of_command_set(std::string_view set);

// The key of `command` of the command set `set`, e.g. ("core:window", "title") gives
// "plugin:window|title".
std::string command_key_in_set(std::string_view set, std::string_view command);

}  // namespace shell
