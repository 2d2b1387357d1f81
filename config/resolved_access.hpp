#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "shell/core/access.hpp"

namespace config {

// What a list of permission references comes to: the command keys allowed and denied, and the
// scope values gathered per plugin.
struct ResolvedPermissions {
  std::set<std::string> allowed_keys;
  std::set<std::string> denied_keys;
  std::map<std::string, shell::AccessScope> plugin_scopes;
};

// Expands references of the form "set:identifier" ("core:default", "sql:allow-execute") through
// the catalog: a group by its members (a member without a colon belongs to the group's set), an
// entry by its commands and scope. Throws ConfigError for a reference that names nothing and for
// a group that contains itself.
ResolvedPermissions resolve_permissions(const shell::PermissionCatalog& catalog,
                                        std::span<const std::string_view> references);

// Checks a window or webview label pattern: non-empty, of letters, digits, "-", "/", ":", "_"
// and the wildcard "*". Throws ConfigError otherwise.
void check_label_pattern(std::string_view pattern);

// The permissions of the window `main`, granted to the pages served from the embedded assets.
inline constexpr std::string_view kMainWindowPermissions[] = {
    "core:default",
    "opener:default",
    "sql:default",
    "sql:allow-execute",
};
inline constexpr std::string_view kMainWindowPatterns[] = {"main"};

// The access table of the application: every key that `main`'s permissions allow, each with one
// local grant for the window pattern "main"; the plugin scopes those permissions bring; nothing
// refused; the application's own commands left unrestricted for local pages.
shell::ResolvedAccess build_resolved_access(const shell::PermissionCatalog& catalog);

}  // namespace config
