/*
 * Works out the per-user configuration folder from environment variables, falling back on the
 * password database and finally on "/".
 */
#include "shell/core/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace shell {

namespace {

std::filesystem::path home_dir() {
  // Only an absolute HOME is used; an empty or relative one falls through to the password entry.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

}  // namespace

std::filesystem::path app_config_dir(std::string_view identifier) {
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    base = config;
  } else {
    base = home_dir() / ".config";
  }
  return base / std::filesystem::path(identifier);
}

}  // namespace shell
