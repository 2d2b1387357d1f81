#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The data that decides which command calls a page may make. These are plain records: the
// application fills them once at start-up, the shell's access check only reads them.

namespace shell {

// --- The vocabulary of permissions, one command set at a time ------------------------------

// One permission identifier of a command set and what it means.
struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;  // command names, e.g. "set_icon"
  std::vector<std::string> denied_commands;
  // Values handed to the plugin as its scope; absent when the entry carries no scope.
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  // Target platforms the entry is limited to; absent means every platform.
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;  // never 0 when present

  bool operator==(const PermissionEntry&) const = default;
};

// A named list of permissions. A member without a colon names an entry (or group) of the same
// set; "set:identifier" names one of another set, e.g. "core:window:default".
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;

  bool operator==(const PermissionGroup&) const = default;
};

struct CommandSetPermissions {
  PermissionGroup default_group;
  std::map<std::string, PermissionEntry> permissions;  // keyed by identifier
  std::map<std::string, PermissionGroup> groups;       // further named groups
  std::optional<nlohmann::json> scope_schema;
};

// Command-set name ("core", "core:window", "sql", …) to its permissions, in byte order.
using PermissionCatalog = std::map<std::string, CommandSetPermissions>;

// --- What the windows may call, resolved from the grants ----------------------------------

enum class OriginKind { kLocal, kRemote };

// Where a calling page must come from. Local pages are the ones the shell serves from the
// embedded assets; a remote origin also names the URL pattern the page's address must match.
struct CommandOrigin {
  OriginKind kind = OriginKind::kLocal;
  std::string remote_url_pattern;  // only for kRemote

  bool operator==(const CommandOrigin&) const = default;
};

// One permission to call one command key. In a label pattern "*" stands for any run of
// characters; every other character stands for itself. The grant applies to a call whose
// origin is of its kind and whose window label matches a window pattern or whose webview label
// matches a webview pattern.
struct CommandGrant {
  CommandOrigin origin;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::uint64_t> scope_number;  // key into ResolvedAccess::command_scopes

  bool operator==(const CommandGrant&) const = default;
};

// Values a command may or must not act on; the plugin that reads the scope gives them meaning.
struct AccessScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;

  bool operator==(const AccessScope&) const = default;
};

struct ResolvedAccess {
  // When false, the application's own commands (keys without "plugin:") called from a local
  // page skip the lookup and go straight to the application's dispatcher.
  bool app_commands_restricted = false;
  // Command key ("plugin:sql|execute") to its grants; every list is non-empty.
  std::map<std::string, std::vector<CommandGrant>> granted_commands;
  // Keys refused outright when one of these grants applies; checked before granted_commands.
  std::map<std::string, std::vector<CommandGrant>> refused_commands;
  std::map<std::uint64_t, AccessScope> command_scopes;
  // Plugin name ("opener") to the scope that applies to every command of that plugin.
  std::map<std::string, AccessScope> plugin_scopes;
};

}  // namespace shell
