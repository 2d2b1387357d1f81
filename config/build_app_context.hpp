#pragma once

#include <cstdint>
#include <span>

#include "shell/core/app_context.hpp"
#include "shell/core/assets.hpp"

namespace config {

inline constexpr std::uint32_t kDefaultWindowIconSide = 16;

// Assembles the application context from the compiled-in configuration: identity, the window
// `main`, build and security settings, packaging icons, package information, the permission
// catalog and the access table. `assets` and `default_window_icon` (16 × 16 RGBA, rows from the
// top) are static data that the context borrows.
//
// Performs no input or output. Throws ConfigError when a compiled-in literal does not parse
// (the development server address, the version, a window pattern of the access table); the
// caller reports it on standard error and exits with code 101.
shell::AppContext build_app_context(const shell::AssetTable& assets,
                                    std::span<const std::uint8_t, 1024> default_window_icon);

// The same with the compiled-in default window icon. The host calls it with the embedded
// assets, `build_app_context(config::embedded_assets())`.
shell::AppContext build_app_context(const shell::AssetTable& assets);

}  // namespace config
