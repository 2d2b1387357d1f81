#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/core/access.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/icon_rgba.hpp"

// The description of an application that the shell runs: plain records, filled once before the
// event loop starts and only read afterwards. The default member values are the shell's own
// defaults, so an application sets only what differs.

namespace shell {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;

  bool operator==(const Rgba&) const = default;
};

enum class WindowTheme { kLight, kDark };

// How the webview treats its page while the window is hidden or minimised.
enum class BackgroundThrottling { kDisabled, kSuspend, kThrottle };

// One window to create, with its webview. Sizes and positions are in logical pixels.
struct WindowConfig {
  std::string label = "main";
  std::string title;  // empty: the shell's own title
  double width = 800;
  double height = 600;
  bool visible = true;  // shown when created

  // Path of the page within the embedded assets, loaded through the asset scheme.
  std::string page = "index.html";
  bool create_at_start = true;  // created before the application's setup hook runs

  std::optional<double> x;  // unset: the system places the window
  std::optional<double> y;
  bool center = false;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;

  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;  // native title bar and frame
  bool shadow = true;
  bool focus = true;  // focused when created
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;  // hidden from screen capture
  bool drag_drop_enabled = true;   // files dropped onto the webview reach it natively

  // Unset: the shell's and the webview's defaults.
  std::optional<std::string> user_agent;
  std::optional<std::string> window_class_name;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  std::optional<std::string> data_directory;
  std::optional<Rgba> background_color;
  std::optional<WindowTheme> theme;
  std::optional<bool> devtools;
  std::optional<BackgroundThrottling> background_throttling;

  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool incognito = false;
  bool javascript_disabled = false;
  bool use_https_scheme = false;  // page origin https://… instead of http://…

  bool operator==(const WindowConfig&) const = default;
};

// An address taken apart into the pieces a caller needs; `text` is the whole address.
struct Url {
  std::string text;
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;

  bool operator==(const Url&) const = default;
};

struct BuildConfig {
  // Loaded instead of the embedded assets by development builds only.
  std::optional<Url> dev_url;
  // The page build's output folder, from which the asset table is made at build time.
  std::string frontend_dist;
};

struct SecurityConfig {
  std::optional<std::string> csp;      // unset: no policy is added to served pages
  std::optional<std::string> dev_csp;  // the same for development builds
  bool isolation = false;              // an isolation layer between page and host
  bool global_bridge_object = false;   // expose the bridge as a page-wide object
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user folders
  std::vector<WindowConfig> windows;
  BuildConfig build;
  SecurityConfig security;
  std::vector<std::string> packaging_icons;  // read by packaging only, never at run time
  std::map<std::string, nlohmann::json> plugin_settings;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;     // dot-separated identifiers after "-"
  std::vector<std::string> build_metadata;  // dot-separated identifiers after "+"

  bool operator==(const SemanticVersion&) const = default;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string package_name;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  IconRgba default_window_icon;        // the windows' icon, static data
  const AssetTable* assets = nullptr;  // static data, outlives the context
  PermissionCatalog permissions;
  ResolvedAccess access;
};

}  // namespace shell
