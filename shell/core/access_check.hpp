#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/core/access.hpp"

namespace shell {

// Who makes a call, as far as the access check cares.
struct AccessRequest {
  std::string_view key;  // the command name as the page sent it
  OriginKind origin = OriginKind::kLocal;
  std::string_view url;  // the calling page's address
  std::string_view window_label;
  std::string_view webview_label;
};

struct AccessDecision {
  bool allowed = false;
  // The scopes the admitted command sees: its plugin's entry of plugin_scopes (or null) and
  // the numbered scopes that the applying grants name.
  const AccessScope* plugin_scope = nullptr;
  std::vector<const AccessScope*> command_scopes;
};

// The one access check of every command call. An application command from a local page
// passes without a lookup unless app commands are restricted; every other call needs a grant
// that applies (origin kind, remote URL pattern, and window or webview label) and no refusal
// that applies.
AccessDecision check_access(const ResolvedAccess& access, const AccessRequest& request);

// The rejection text of a call that check_access refused.
std::string access_refusal(std::string_view key);

}  // namespace shell
