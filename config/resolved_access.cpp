/*
 * Turns a list of "set:identifier" permission references into the command keys and plugin scopes
 * of one window, then into the shell's access table. Resolver walks the catalog recursively and
 * adds to one shared ResolvedPermissions: a reference is split at its last colon, a group expands
 * into its members, and an entry adds its commands and scope values. `expanding_` holds the
 * qualified names of the groups on the current expansion path, so a cycle raises a ConfigError
 * instead of recursing forever. build_resolved_access runs the resolver over the main window's
 * fixed references and gives each resulting key a single local grant for the window patterns.
 */
#include "config/resolved_access.hpp"

#include <vector>

#include "config/config_error.hpp"
#include "shell/core/command_key.hpp"

namespace config {
namespace {

struct Reference {
  std::string_view set;
  std::string_view identifier;
};

// Identifiers hold no colon, so the last one separates the set ("core:window") from them.
Reference split_reference(std::string_view reference) {
  std::size_t colon = reference.rfind(':');
  // The set and the identifier must both be non-empty, so ":x", "core:" and "core" are rejected,
  // while "a:b:c" splits into the set "a:b" and the identifier "c".
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == reference.size()) {
    throw ConfigError("malformed permission reference \"" + std::string(reference) + "\"");
  }
  // Both parts are views into `reference`, so they are valid only while that text lives.
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

class Resolver {
 public:
  explicit Resolver(const shell::PermissionCatalog& catalog) : catalog_(catalog) {}

  void resolve(std::string_view reference) {
    Reference parts = split_reference(reference);
    auto set = catalog_.find(std::string(parts.set));
    if (set == catalog_.end()) fail_unknown(reference);
    // `set->first` is the catalog's own key, so names built from it do not depend on the temporary
    // string used for the lookup.
    resolve_in(set->first, set->second, parts.identifier);
  }

  // Moves the accumulated result out, so it is called after every reference has been resolved.
  ResolvedPermissions take() { return std::move(result_); }

 private:
  [[noreturn]] static void fail_unknown(std::string_view reference) {
    throw ConfigError("permission \"" + std::string(reference) + "\" names nothing");
  }

  void resolve_in(const std::string& set_name, const shell::CommandSetPermissions& set,
                  std::string_view identifier) {
    const shell::PermissionGroup* group = nullptr;
    // The default group is matched before the named groups, so a named group with the same
    // identifier is never reached.
    if (identifier == set.default_group.identifier) {
      group = &set.default_group;
    } else if (auto named = set.groups.find(std::string(identifier)); named != set.groups.end()) {
      group = &named->second;
    }
    if (group) {
      std::string qualified = set_name + ":" + std::string(identifier);
      // Insertion fails only when this group is already being expanded higher up the recursion, as
      // with a group `a` that contains `b`, which contains `a`. A group reached again on another
      // branch, after it has been erased, is expanded again.
      if (!expanding_.insert(qualified).second) {
        throw ConfigError("permission group \"" + qualified + "\" contains itself");
      }
      for (const std::string& member : group->members) {
        // A member without a colon is looked up in the same set. A member with a colon goes
        // through resolve and may name a group or entry of any set.
        if (member.find(':') == std::string::npos) {
          resolve_in(set_name, set, member);
        } else {
          resolve(member);
        }
      }
      // Erasing on the way out keeps only the current path in expanding_. A throw skips this, but
      // it also ends the whole resolution.
      expanding_.erase(qualified);
      return;
    }

    auto entry = set.permissions.find(std::string(identifier));
    // The name is neither a group nor an entry, and the error quotes it qualified, for example
    // "core:deny-x".
    if (entry == set.permissions.end()) fail_unknown(set_name + ":" + std::string(identifier));
    apply(set_name, entry->second);
  }

  void apply(const std::string& set_name, const shell::PermissionEntry& entry) {
    for (const std::string& command : entry.allowed_commands) {
      // A command allowed by one entry and denied by another ends up in both sets. Nothing here
      // decides between them.
      result_.allowed_keys.insert(shell::command_key_in_set(set_name, command));
    }
    for (const std::string& command : entry.denied_commands) {
      result_.denied_keys.insert(shell::command_key_in_set(set_name, command));
    }
    if (entry.scope_allow || entry.scope_deny) {
      // operator[] creates a plugin's scope only for entries that bring scope values. Sets of the
      // same plugin share one AccessScope, whose values are appended in reference order with
      // duplicates kept.
      shell::AccessScope& scope =
          result_.plugin_scopes[std::string(shell::plugin_of_command_set(set_name))];
      if (entry.scope_allow) {
        scope.allow.insert(scope.allow.end(), entry.scope_allow->begin(), entry.scope_allow->end());
      }
      if (entry.scope_deny) {
        scope.deny.insert(scope.deny.end(), entry.scope_deny->begin(), entry.scope_deny->end());
      }
    }
  }

  const shell::PermissionCatalog& catalog_;
  std::set<std::string> expanding_;
  ResolvedPermissions result_;
};

}  // namespace

ResolvedPermissions resolve_permissions(const shell::PermissionCatalog& catalog,
                                        std::span<const std::string_view> references) {
  Resolver resolver(catalog);
  // References are resolved in order into one result, and the first one that fails throws, so
  // nothing is returned.
  for (std::string_view reference : references) resolver.resolve(reference);
  return resolver.take();
}

void check_label_pattern(std::string_view pattern) {
  constexpr std::string_view kAllowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/:_*";
  // The empty case is tested on its own because find_first_not_of finds nothing in an empty
  // pattern.
  if (pattern.empty() || pattern.find_first_not_of(kAllowed) != std::string_view::npos) {
    throw ConfigError("invalid label pattern \"" + std::string(pattern) + "\"");
  }
}

shell::ResolvedAccess build_resolved_access(const shell::PermissionCatalog& catalog) {
  ResolvedPermissions resolved = resolve_permissions(catalog, kMainWindowPermissions);

  shell::CommandGrant grant;
  // One grant with a local origin and the main window's patterns is copied to every key.
  grant.origin.kind = shell::OriginKind::kLocal;
  for (std::string_view pattern : kMainWindowPatterns) {
    // Each pattern is checked before it is stored, so a bad constant makes building the table
    // throw a ConfigError.
    check_label_pattern(pattern);
    grant.window_patterns.emplace_back(pattern);
  }

  shell::ResolvedAccess access;
  access.app_commands_restricted = false;
  for (const std::string& key : resolved.allowed_keys) {
    access.granted_commands.emplace(key, std::vector<shell::CommandGrant>{grant});
  }
  for (const std::string& key : resolved.denied_keys) {
    access.refused_commands.emplace(key, std::vector<shell::CommandGrant>{grant});
  }
  access.plugin_scopes = std::move(resolved.plugin_scopes);
  return access;
}

}  // namespace config
