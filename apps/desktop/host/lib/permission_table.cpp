/*
 * Decides which window-layer commands a page may call, refusing by default. The fixed list
 * kGranted is turned by build_permission_table into a map from command key to grants, each limited
 * to the window "main" and to local content. allows then looks a command up and lets it through
 * when at least one of its grants fits both the origin of the content and the window label. A key
 * that is not in the list has no entry, so adding a line to kGranted is what opens a command to
 * the page.
 */
#include "lib/permission_table.hpp"

#include <algorithm>
#include <initializer_list>

namespace vrel {

namespace {

// Compares the whole label, case included. The star counts only when it is the entire pattern:
// "main*" matches just a label spelled exactly that way.
bool matches(const std::string& pattern, std::string_view label) { return pattern == "*" || pattern == label; }

// The commands granted to the window "main", by area.
constexpr std::string_view kGranted[] = {
    // application
    "app|name", "app|version", "app|identifier", "app|shell_version", "app|bundle_type", "app|register_listener",
    "app|remove_listener", "app|supports_multiple_windows",
    // events
    "event|emit", "event|emit_to", "event|listen", "event|unlisten",
    // images
    "image|new", "image|from_bytes", "image|from_path", "image|rgba", "image|size",
    // menus
    "menu|new", "menu|create_default", "menu|append", "menu|prepend", "menu|insert", "menu|remove", "menu|remove_at",
    "menu|items", "menu|get", "menu|popup", "menu|set_as_app_menu", "menu|set_as_window_menu",
    "menu|set_as_help_menu", "menu|set_as_windows_menu", "menu|is_checked", "menu|set_checked", "menu|is_enabled",
    "menu|set_enabled", "menu|text", "menu|set_text", "menu|set_icon", "menu|set_accelerator",
    // paths
    "path|basename", "path|dirname", "path|extname", "path|is_absolute", "path|join", "path|normalize",
    "path|resolve", "path|resolve_directory",
    // resources
    "resources|close",
    // tray
    "tray|new", "tray|get_by_id", "tray|remove_by_id", "tray|set_icon", "tray|set_icon_as_template", "tray|set_menu",
    "tray|set_title", "tray|set_tooltip", "tray|set_visible", "tray|set_temp_dir_path",
    "tray|set_show_menu_on_left_click", "tray|set_menu_on_left_click",
    // web views
    "webview|get_all_webviews", "webview|webview_position", "webview|webview_size",
    "webview|internal_toggle_devtools",
    // window queries
    "window|get_all_windows", "window|scale_factor", "window|inner_position", "window|outer_position",
    "window|inner_size", "window|outer_size", "window|is_fullscreen", "window|is_minimized", "window|is_maximized",
    "window|is_focused", "window|is_decorated", "window|is_resizable", "window|is_maximizable",
    "window|is_minimizable", "window|is_closable", "window|is_visible", "window|is_enabled",
    "window|is_always_on_top", "window|title", "window|theme", "window|current_monitor", "window|primary_monitor",
    "window|available_monitors", "window|monitor_from_point", "window|cursor_position", "window|activity_name",
    "window|scene_identifier", "window|internal_toggle_maximize",
    // window actions
    "window|minimize", "window|toggle_maximize", "window|close", "window|destroy", "window|start_dragging",
    // dialogs
    "dialog|open",
};

}  // namespace

// With the built table, "window|close" passes for "main" with local content, fails for a window
// labelled "other", and "dialog|message" fails at the lookup because kGranted names only
// "dialog|open".
bool PermissionTable::allows(std::string_view command, std::string_view window_label, bool local_content) const {
  auto it = grants.find(command);
  if (it == grants.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const CommandGrant& grant) {
    // This rules out one grant, not the command: a later grant for the same command may still
    // pass. A grant with no window patterns matches no window, since any_of over an empty range is
    // false.
    if (grant.local_content_only && !local_content) return false;
    return std::any_of(grant.window_patterns.begin(), grant.window_patterns.end(),
                       [&](const std::string& p) { return matches(p, window_label); });
  });
}

PermissionTable build_permission_table() {
  PermissionTable table;
  // An area listed here opens nothing by itself: "core" and "updater" appear although kGranted has
  // no command of theirs.
  table.catalogue_areas = {"core", "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window",
                           "dialog", "updater"};
  // The braces fill CommandGrant by position: window patterns, web view patterns, then
  // local_content_only.
  for (std::string_view command : kGranted)
    table.grants[std::string(command)].push_back(CommandGrant{{"main"}, {}, true});
  return table;
}

}  // namespace vrel
