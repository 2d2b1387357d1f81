#pragma once

#include <initializer_list>
#include <string>

#include "shell/core/access.hpp"

namespace shell::testing {

inline CommandGrant local_grant(std::string window_pattern) {
  CommandGrant grant;
  grant.window_patterns.push_back(std::move(window_pattern));
  return grant;
}

// A table shaped like the one of a single-window application: every key granted to local
// pages of the window "main".
inline ResolvedAccess main_window_access(std::initializer_list<const char*> keys) {
  ResolvedAccess access;
  for (const char* key : keys) access.granted_commands[key].push_back(local_grant("main"));
  return access;
}

}  // namespace shell::testing
