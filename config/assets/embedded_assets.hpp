#pragma once

#include <cstdint>
#include <span>

#include "shell/core/assets.hpp"

namespace config {

// The page build's files, each Brotli-compressed, keyed by its path below the page's origin
// ("/index.html", "/assets/…", "/favicon.svg", "/logo.svg"). Generated when the program is built.
const shell::AssetTable& embedded_assets();

// The default window icon: 16 x 16 pixels, 4 bytes each in the order red, green, blue, alpha
// (not premultiplied), the top row first. Taken from the application icon at build time.
std::span<const std::uint8_t, 1024> default_window_icon_rgba();

}  // namespace config
