/*
 * Decides whether one command call may run, only reading the resolved tables. An unrestricted
 * application command from a local page passes at once. Otherwise any applying refusal for the key
 * rejects the call, and at least one applying grant allows it, collecting the scopes those grants
 * and the plugin name point to.
 */
#include "shell/core/access_check.hpp"

#include <algorithm>

#include "shell/core/command_key.hpp"
#include "shell/core/pattern.hpp"

namespace shell {

namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return wildcard_match(pattern, label); });
}

bool grant_applies(const CommandGrant& grant, const AccessRequest& request) {
  if (grant.origin.kind != request.origin) return false;
  // A remote grant also needs the page address to match its URL pattern; local grants ignore the
  // URL.
  if (grant.origin.kind == OriginKind::kRemote &&
      !wildcard_match(grant.origin.remote_url_pattern, request.url)) {
    return false;
  }
  // Either label matching is enough, and a grant with both pattern lists empty never applies.
  return any_matches(grant.window_patterns, request.window_label) ||
         any_matches(grant.webview_patterns, request.webview_label);
}

const std::vector<CommandGrant>* grants_of(
    const std::map<std::string, std::vector<CommandGrant>>& table, std::string_view key) {
  auto found = table.find(std::string(key));
  return found == table.end() ? nullptr : &found->second;
}

}  // namespace

AccessDecision check_access(const ResolvedAccess& access, const AccessRequest& request) {
  AccessDecision decision;
  if (is_app_command_key(request.key) && request.origin == OriginKind::kLocal &&
      !access.app_commands_restricted) {
    decision.allowed = true;
    return decision;
  }

  if (const auto* refused = grants_of(access.refused_commands, request.key)) {
    for (const auto& grant : *refused) {
      // One applying refusal returns the default, not-allowed decision, whatever the grants say.
      if (grant_applies(grant, request)) return decision;
    }
  }

  const auto* granted = grants_of(access.granted_commands, request.key);
  if (granted == nullptr) return decision;
  // Every applying grant is visited rather than only the first, so each of their numbered scopes
  // is collected. A number absent from command_scopes is skipped.
  for (const auto& grant : *granted) {
    if (!grant_applies(grant, request)) continue;
    decision.allowed = true;
    if (grant.scope_number) {
      auto scope = access.command_scopes.find(*grant.scope_number);
      if (scope != access.command_scopes.end()) decision.command_scopes.push_back(&scope->second);
    }
  }
  const std::optional<PluginCommandKey> plugin_call = parse_plugin_command_key(request.key);
  if (decision.allowed && plugin_call) {
    auto scope = access.plugin_scopes.find(std::string(plugin_call->plugin));
    if (scope != access.plugin_scopes.end()) decision.plugin_scope = &scope->second;
  }
  return decision;
}

std::string access_refusal(std::string_view key) {
  std::string text = "Command ";
  text += key;
  text += " not allowed by ACL";
  return text;
}

}  // namespace shell
