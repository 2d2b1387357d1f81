#pragma once

#include <filesystem>
#include <string_view>

namespace shell {

// The application's per-user configuration folder: a folder named after the identifier in
// $XDG_CONFIG_HOME, or in ~/.config when that is unset or not absolute. Nothing is created.
std::filesystem::path app_config_dir(std::string_view identifier);

}  // namespace shell
