/*
 * Writes and splits command keys: a plugin command's key joins the prefix, the plugin, a bar and
 * the command, and a key without the prefix names an application command.
 */
#include "shell/core/command_key.hpp"

namespace shell {

std::string plugin_command_key(std::string_view plugin, std::string_view command) {
  std::string key(kPluginKeyPrefix);
  key += plugin;
  key += '|';
  key += command;
  return key;
}

std::optional<PluginCommandKey> parse_plugin_command_key(std::string_view key) {
  if (!key.starts_with(kPluginKeyPrefix)) return std::nullopt;
  std::string_view rest = key.substr(kPluginKeyPrefix.size());
  // Splits at the first bar, so "plugin:a|b|c" gives plugin "a" and command "b|c"; both views
  // point into `key`.
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return PluginCommandKey{rest.substr(0, bar), rest.substr(bar + 1)};
}

bool is_app_command_key(std::string_view key) { return !key.starts_with(kPluginKeyPrefix); }

// Only a leading "core:" is removed, so "core:window" gives "window" and "sql" stays "sql".
std::string_view plugin_of_command_set(std::string_view set) {
  constexpr std::string_view kCorePrefix = "core:";
  if (set.starts_with(kCorePrefix)) set.remove_prefix(kCorePrefix.size());
  return set;
}

std::string command_key_in_set(std::string_view set, std::string_view command) {
  return plugin_command_key(plugin_of_command_set(set), command);
}

}  // namespace shell
