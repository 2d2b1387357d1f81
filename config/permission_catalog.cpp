/*
 * Builds the permission catalog from constant tables. For each command set it makes a group called
 * default from the listed members and, for every command, a pair of entries: allow-… permitting
 * that one command and deny-… forbidding it, with the command's underscores turned into dashes.
 * After all sets are in, the opener set gains one more entry that allows addresses by scheme. The
 * exported identifier helpers use the same dashing rule, so names built elsewhere match the
 * catalog's keys.
 */
#include "config/permission_catalog.hpp"

#include <algorithm>
#include <span>

namespace config {
namespace {

using Names = std::span<const std::string_view>;

// Commands in the order of their entries' identifiers; default members in the order the group
// lists them.

constexpr std::string_view kCoreDefault[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// The default list below names allow-ui-shell-version; that entry exists only if
// kShellVersionCommand, once dashed, reads ui-shell-version.
constexpr std::string_view kAppCommands[] = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "supports_multiple_windows",
    kShellVersionCommand,
    "version",
};
// Default members are entry identifiers, not command names: version is reached through
// allow-version, and bundle_type through allow-bundle-type.
constexpr std::string_view kAppDefault[] = {
    "allow-version",          "allow-name",
    "allow-ui-shell-version", "allow-identifier",
    "allow-bundle-type",      "allow-register-listener",
    "allow-remove-listener",  "allow-supports-multiple-windows",
};

constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit",
                                              "allow-emit-to"};

constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kImageDefault[] = {"allow-new", "allow-from-bytes", "allow-from-path",
                                              "allow-rgba", "allow-size"};

// Long names keep their words once dashed: set_as_help_menu_for_nsapp becomes
// allow-set-as-help-menu-for-nsapp, the spelling the default list must use.
constexpr std::string_view kMenuCommands[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
constexpr std::string_view kMenuDefault[] = {
    "allow-new",
    "allow-append",
    "allow-prepend",
    "allow-insert",
    "allow-remove",
    "allow-remove-at",
    "allow-items",
    "allow-get",
    "allow-popup",
    "allow-create-default",
    "allow-set-as-app-menu",
    "allow-set-as-window-menu",
    "allow-text",
    "allow-set-text",
    "allow-is-enabled",
    "allow-set-enabled",
    "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",
    "allow-set-checked",
    "allow-set-icon",
};

constexpr std::string_view kPathCommands[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kPathDefault[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute",
};

// A set with a single command still gets both entries, allow-close and deny-close.
constexpr std::string_view kResourcesCommands[] = {"close"};
constexpr std::string_view kResourcesDefault[] = {"allow-close"};

constexpr std::string_view kTrayCommands[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
constexpr std::string_view kTrayDefault[] = {
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click",
};

constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Only four of the eighteen webview commands are in the default group; the others have entries but
// are left out of it.
constexpr std::string_view kWebviewDefault[] = {
    "allow-get-all-webviews",
    "allow-webview-position",
    "allow-webview-size",
    "allow-internal-toggle-devtools",
};

constexpr std::string_view kWindowCommands[] = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// The queries, plus the maximize toggle of the title bar's double click.
constexpr std::string_view kWindowDefault[] = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};

constexpr std::string_view kOpenerCommands[] = {"open_path", "open_url", "reveal_item_in_dir"};
// allow-default-urls is not made from any command; it is the scope entry that
// build_permission_catalog adds after the loop.
constexpr std::string_view kOpenerDefault[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                               "allow-default-urls"};

// The opener's one entry outside the allow/deny pairs: the addresses it may open, by scheme.
// The same four schemes are the ones the link-click script hands to the opener
// (shell/plugins/opener/link_click.js) and the ones the page makes links of
// (webapp/ui/safeHref.ts): a change here belongs in both.
constexpr std::string_view kOpenerScopeEntry = "allow-default-urls";
constexpr std::string_view kOpenerUrlPatterns[] = {"mailto:*", "tel:*", "http://*", "https://*"};

constexpr std::string_view kSqlCommands[] = {"close", "execute", "load", "select"};
// execute gets its allow and deny entries like the rest, but stays out of the default group.
constexpr std::string_view kSqlDefault[] = {"allow-close", "allow-load", "allow-select"};

// One row per command set: its catalog key, the commands that each get an allow/deny pair, and the
// identifiers the default group lists.
struct CommandSetTable {
  std::string_view name;
  Names commands;
  Names default_members;
};

// core has no commands of its own; its default group only names the other core sets' groups in the
// form core:<set>:default.
constexpr CommandSetTable kSets[] = {
    {"core", {}, kCoreDefault},
    {"core:app", kAppCommands, kAppDefault},
    {"core:event", kEventCommands, kEventDefault},
    {"core:image", kImageCommands, kImageDefault},
    {"core:menu", kMenuCommands, kMenuDefault},
    {"core:path", kPathCommands, kPathDefault},
    {"core:resources", kResourcesCommands, kResourcesDefault},
    {"core:tray", kTrayCommands, kTrayDefault},
    {"core:webview", kWebviewCommands, kWebviewDefault},
    {"core:window", kWindowCommands, kWindowDefault},
    {"opener", kOpenerCommands, kOpenerDefault},
    {"sql", kSqlCommands, kSqlDefault},
};

// Only the part after the prefix is dashed, so dashes already in the prefix stay: dashed("allow-",
// "set_as_app_menu") gives "allow-set-as-app-menu".
std::string dashed(std::string_view prefix, std::string_view command) {
  std::string identifier(prefix);
  identifier += command;
  std::replace(identifier.begin() + static_cast<std::ptrdiff_t>(prefix.size()), identifier.end(),
               '_', '-');
  return identifier;
}

void add_entry(shell::CommandSetPermissions& set, shell::PermissionEntry entry) {
  // The key is copied first because the entry itself is moved in the same call.
  std::string key = entry.identifier;
  set.permissions.emplace(std::move(key), std::move(entry));
}

}  // namespace

std::string allow_identifier(std::string_view command) { return dashed("allow-", command); }
std::string deny_identifier(std::string_view command) { return dashed("deny-", command); }

shell::PermissionCatalog build_permission_catalog() {
  shell::PermissionCatalog catalog;
  for (const CommandSetTable& table : kSets) {
    shell::CommandSetPermissions set;
    // Each set's group is called default, which is the name core's members refer to as
    // <set>:default.
    set.default_group.identifier = "default";
    set.default_group.members.assign(table.default_members.begin(), table.default_members.end());
    // The allow entry lists the command only under allowed_commands and the deny entry only under
    // denied_commands; no scope is set on either.
    for (std::string_view command : table.commands) {
      shell::PermissionEntry allow;
      allow.identifier = allow_identifier(command);
      allow.allowed_commands.emplace_back(command);
      add_entry(set, std::move(allow));

      shell::PermissionEntry deny;
      deny.identifier = deny_identifier(command);
      deny.denied_commands.emplace_back(command);
      add_entry(set, std::move(deny));
    }
    catalog.emplace(table.name, std::move(set));
  }

  // Added after the loop because the opener set must already be in the catalog, which the at call
  // below requires.
  shell::PermissionEntry urls;
  urls.identifier = kOpenerScopeEntry;
  // emplace makes the scope list exist before any pattern is pushed into it.
  urls.scope_allow.emplace();
  for (std::string_view pattern : kOpenerUrlPatterns) {
    // Each pattern becomes its own object, so the scope holds four items such as {"url":
    // "mailto:*"}.
    urls.scope_allow->push_back(nlohmann::json{{"url", pattern}});
  }
  add_entry(catalog.at("opener"), std::move(urls));
  return catalog;
}

}  // namespace config
