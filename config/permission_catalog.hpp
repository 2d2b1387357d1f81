#pragma once

#include <string>
#include <string_view>

#include "shell/core/access.hpp"

namespace config {

// The command sets the page can reach (the shell's core sets, the umbrella set "core" that
// bundles their defaults, and the "opener" and "sql" plugins), built from compact tables: each
// command `c` of a set gets the entries "allow-c" and "deny-c" with "_" written as "-".
shell::PermissionCatalog build_permission_catalog();

// The name under which the shell's "core:app" set reports the shell's own version.
inline constexpr std::string_view kShellVersionCommand = "ui_shell_version";

// "allow-" or "deny-" followed by `command` with every "_" replaced by "-".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

}  // namespace config
