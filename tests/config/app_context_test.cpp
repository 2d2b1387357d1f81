/*
 * Checks the application context built by the configuration: its identity and version, the single
 * window and how it departs from the shell's window defaults, the build and security settings, and
 * the packaging icons. It also checks that the asset table and window icon are borrowed rather
 * than copied. The permission catalog and resolved access the context carries are compared with
 * ones built afresh.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "config/assets/embedded_assets.hpp"
#include "config/build_app_context.hpp"
#include "config/permission_catalog.hpp"
#include "config/resolved_access.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AppContextTest : public ::testing::Test {
 protected:
  // Each byte holds its index cast to a byte, so the pattern 0 to 255 runs four times. The 1024
  // bytes match the 16 by 16 RGBA pixels the context reports.
  static std::array<std::uint8_t, 1024> make_icon() {
    std::array<std::uint8_t, 1024> icon{};
    for (std::size_t i = 0; i < icon.size(); ++i) icon[i] = static_cast<std::uint8_t>(i);
    return icon;
  }

  // One fake entry is enough, because the tests compare the table's address, not its contents.
  const shell::AssetTable assets_ = {{"/index.html", "compressed"}};
  const std::array<std::uint8_t, 1024> icon_ = make_icon();
  // Declared after assets_ and icon_ because members initialise in declaration order and the
  // context refers to both.
  const shell::AppContext context_ = config::build_app_context(assets_, icon_);
};

TEST_F(AppContextTest, Identity) {
  EXPECT_EQ(context_.config.product_name, "snipfold");
  EXPECT_EQ(context_.config.version, "0.1.0");
  EXPECT_EQ(context_.config.identifier, "com.ostrevane.snipfold");

  EXPECT_EQ(context_.package.name, "snipfold");
  EXPECT_EQ(context_.package.package_name, "snipfold");
  EXPECT_EQ(context_.package.version, (shell::SemanticVersion{0, 1, 0, {}, {}}));
}

// The one window differs from the shell's defaults in exactly its title, size and visibility.
TEST_F(AppContextTest, TheWindowMain) {
  ASSERT_EQ(context_.config.windows.size(), 1u);
  const shell::WindowConfig& main = context_.config.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Snipfold");
  EXPECT_EQ(main.width, 1000);
  EXPECT_EQ(main.height, 800);
  EXPECT_FALSE(main.visible);

  // The four differing fields are copied onto a default window, then the whole objects are
  // compared. Any other difference therefore fails, which field-by-field checks alone would miss.
  shell::WindowConfig defaults;
  EXPECT_EQ(defaults.width, 800);
  EXPECT_EQ(defaults.height, 600);
  EXPECT_TRUE(defaults.visible);
  EXPECT_EQ(defaults.title, "");
  defaults.title = main.title;
  defaults.width = main.width;
  defaults.height = main.height;
  defaults.visible = main.visible;
  EXPECT_EQ(main, defaults);

  // The defaults it keeps, as the window is expected to behave.
  EXPECT_EQ(main.page, "index.html");
  EXPECT_TRUE(main.create_at_start);
  // Each of these fields reads false when unset or off, so one check covers a whole group.
  EXPECT_FALSE(main.x || main.y || main.center);
  EXPECT_FALSE(main.min_width || main.min_height || main.max_width || main.max_height);
  EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable);
  EXPECT_TRUE(main.decorations && main.shadow && main.focus && main.focusable);
  EXPECT_FALSE(main.fullscreen || main.maximized || main.transparent);
  EXPECT_FALSE(main.always_on_top || main.always_on_bottom || main.visible_on_all_workspaces);
  EXPECT_FALSE(main.skip_taskbar || main.content_protected);
  EXPECT_TRUE(main.drag_drop_enabled);
  EXPECT_FALSE(main.user_agent || main.window_class_name || main.parent || main.proxy_url ||
               main.data_directory || main.background_color || main.theme || main.devtools ||
               main.background_throttling);
  EXPECT_FALSE(main.zoom_hotkeys_enabled || main.browser_extensions_enabled || main.incognito ||
               main.javascript_disabled || main.use_https_scheme);
}

TEST_F(AppContextTest, BuildSecurityAndIcons) {
  const shell::AppConfig& config = context_.config;
  ASSERT_TRUE(config.build.dev_url);
  EXPECT_EQ(config.build.dev_url->scheme, "http");
  EXPECT_EQ(config.build.dev_url->host, "localhost");
  EXPECT_EQ(config.build.dev_url->port, 1420);
  EXPECT_EQ(config.build.frontend_dist, "../dist");

  // No content security policy in either mode, no isolation and no global bridge object.
  EXPECT_FALSE(config.security.csp);
  EXPECT_FALSE(config.security.dev_csp);
  EXPECT_FALSE(config.security.isolation);
  EXPECT_FALSE(config.security.global_bridge_object);
  EXPECT_THAT(config.plugin_settings, IsEmpty());

  EXPECT_THAT(config.packaging_icons,
              ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.icns", "icons/icon.ico"));
}

TEST_F(AppContextTest, BorrowsTheAssetsAndTheIcon) {
  // Pointer equality shows the context keeps the caller's table and icon bytes rather than copies
  // of them. Both must outlive the context, which the fixture's member order ensures.
  EXPECT_EQ(context_.assets, &assets_);
  EXPECT_EQ(context_.default_window_icon.width, 16u);
  EXPECT_EQ(context_.default_window_icon.height, 16u);
  EXPECT_EQ(context_.default_window_icon.rgba.data(), icon_.data());
  EXPECT_EQ(context_.default_window_icon.rgba.size(), 1024u);
}

TEST_F(AppContextTest, CarriesTheCatalogAndTheAccessOfMain) {
  const shell::PermissionCatalog catalog = config::build_permission_catalog();
  // Only the catalog's size and one of its sets are checked here. The permission catalog tests
  // cover its contents.
  EXPECT_EQ(context_.permissions.size(), catalog.size());
  EXPECT_TRUE(context_.permissions.contains("sql"));
  const shell::ResolvedAccess access = config::build_resolved_access(catalog);
  EXPECT_EQ(context_.access.granted_commands, access.granted_commands);
  EXPECT_EQ(context_.access.plugin_scopes, access.plugin_scopes);
  EXPECT_FALSE(context_.access.app_commands_restricted);
}

TEST(AppContext, TakesTheCompiledInWindowIconWithTheEmbeddedAssets) {
  // The one-argument form supplies the compiled-in icon, which the data pointer comparison
  // confirms.
  const shell::AppContext context = config::build_app_context(config::embedded_assets());
  EXPECT_EQ(context.assets, &config::embedded_assets());
  EXPECT_TRUE(context.assets->contains("/index.html"));
  EXPECT_EQ(context.default_window_icon.rgba.data(), config::default_window_icon_rgba().data());
  EXPECT_EQ(context.default_window_icon.rgba.size(), 1024u);
}

}  // namespace
