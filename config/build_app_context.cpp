/*
 * Turns the compiled-in literals into the application context: the app configuration with its one
 * window, the package information, and the permission catalog with the access table derived from
 * it. The three-argument form does all the work, and the one-argument form only supplies the
 * embedded icon.
 */
#include "config/build_app_context.hpp"

#include "config/app_config.hpp"
#include "config/assets/embedded_assets.hpp"
#include "config/permission_catalog.hpp"
#include "config/resolved_access.hpp"
#include "config/semantic_version.hpp"
#include "config/url.hpp"

namespace config {

shell::AppContext build_app_context(const shell::AssetTable& assets,
                                    std::span<const std::uint8_t, 1024> default_window_icon) {
  shell::AppConfig app;
  app.product_name = kProductName;
  app.version = kVersion;
  app.identifier = kIdentifier;

  app.windows.push_back(main_window());

  // The address here and the version below are parsed, so a malformed literal throws before any
  // context is returned, never leaving a partial one.
  app.build.dev_url = parse_url(kDevUrl);
  app.build.frontend_dist = kFrontendDist;

  app.packaging_icons.assign(std::begin(kPackagingIcons), std::end(kPackagingIcons));

  // No content security policy, no isolation layer, no page-wide bridge object, no plugin
  // settings: the host registers its plugins in code.
  app.security = shell::SecurityConfig{};
  app.plugin_settings.clear();

  shell::PackageInfo package;
  package.name = kProductName;
  package.version = parse_semantic_version(kVersion);
  package.package_name = kPackageName;

  // The access table is resolved from the catalog, so the catalog must be built first and only
  // moved into the context afterwards.
  shell::PermissionCatalog permissions = build_permission_catalog();
  shell::ResolvedAccess access = build_resolved_access(permissions);

  shell::AppContext context;
  context.config = std::move(app);
  context.package = std::move(package);
  // The side of 16 gives 16 × 16 × 4 bytes = 1024, the fixed size of the span.
  context.default_window_icon = {default_window_icon, kDefaultWindowIconSide,
                                 kDefaultWindowIconSide};
  // Only a pointer is kept, so the caller's table must outlive the context.
  context.assets = &assets;
  context.permissions = std::move(permissions);
  context.access = std::move(access);
  return context;
}

shell::AppContext build_app_context(const shell::AssetTable& assets) {
  return build_app_context(assets, default_window_icon_rgba());
}

}  // namespace config
