#pragma once

#include <string_view>

#include "shell/core/app_context.hpp"

namespace config {

inline constexpr std::string_view kProductName = "snipfold";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "com.ostrevane.snipfold";
inline constexpr std::string_view kPackageName = "snipfold";

// Development builds load the page from this server instead of the embedded assets.
inline constexpr std::string_view kDevUrl = "http://localhost:1420";
// Where the page build leaves the files that the asset table is made from.
inline constexpr std::string_view kFrontendDist = "../dist";

inline constexpr std::string_view kPackagingIcons[] = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
    "icons/icon.icns", "icons/icon.ico",
};

// The one window: hidden at creation, 1000 × 800, titled "Snipfold"; everything else as the
// shell's defaults.
shell::WindowConfig main_window();

}  // namespace config
