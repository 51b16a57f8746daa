/*
 * Builds the permission manifests of the shell's built-in parts from one static table.
 * shell_manifests() walks the table and, for every command of a part, adds an allow and a deny
 * permission that point at the command's key; commands in the first list also enter the part's
 * default set. A last manifest, "core", has no permissions of its own and only refers to the
 * default sets of the core parts. Adding a command therefore means adding it to one of the two
 * lists, and the names follow from it.
 */
#include "qv/shell/manifests.h"

#include <initializer_list>

namespace qv::shell {

namespace {

// One part's row. key and plugin differ for the core parts: "core:window" names the manifest,
// while its command keys say just "window".
struct Table {
  std::string_view key;     // manifest key
  std::string_view plugin;  // plugin part of the command keys
  // An initializer_list does not own its elements. It works as a member here because the rows are
  // brace-initialized in a namespace-scope array, so the element arrays last as long as the table;
  // a row filled in by assignment would be left dangling.
  std::initializer_list<std::string_view> defaults;
  std::initializer_list<std::string_view> others;  // commands with permissions outside the default set
};

// The commands each part offers to pages. The default sets of the core parts are what local pages get
// through "core:default"; commands that change windows, menus or the tray stay outside them.
const Table kTables[] = {
    {"core:app",
     "app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", kShellVersionCommand, "version"},
     {"app_hide", "app_show", "default_window_icon", "set_app_theme"}},
    {"core:event", "event", {"emit", "emit_to", "listen", "unlisten"}, {}},
    {"core:image", "image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
    {"core:menu",
     "menu",
     {"append",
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
      "text"},
     {}},
    {"core:path",
     "path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {}},
    {"core:resources", "resources", {"close"}, {}},
    {"core:tray",
     "tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"},
     {}},
    {"core:webview",
     "webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_show"}},
    {"core:window",
     "window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"},
     {"center",
      "close",
      "create",
      "destroy",
      "hide",
      "maximize",
      "minimize",
      "request_user_attention",
      "set_always_on_top",
      "set_decorations",
      "set_focus",
      "set_fullscreen",
      "set_icon",
      "set_max_size",
      "set_min_size",
      "set_position",
      "set_resizable",
      "set_size",
      "set_title",
      "show",
      "start_dragging",
      "toggle_maximize",
      "unmaximize",
      "unminimize"}},
    {"autostart", "autostart", {"disable", "enable", "is_enabled"}, {}},
    {"deep-link", "deep-link", {"get_current"}, {"is_registered", "register", "unregister"}},
    // Registering system-wide keys from a page is never a default.
    {"global-shortcut",
     "global-shortcut",
     {},
     {"is_registered", "register", "register_all", "unregister", "unregister_all"}},
    {"notification", "notification", {"is_permission_granted", "notify", "request_permission"}, {}},
    {"opener", "opener", {"open_url", "reveal_item_in_dir"}, {"open_path"}},
    {"updater", "updater", {"check", "download", "download_and_install", "install"}, {}},
    {"window-state", "window-state", {"filename", "restore_state", "save_window_state"}, {}},
};

// The order in which "core:default" gathers the core parts.
constexpr std::string_view kCoreDefaults[] = {"core:path",      "core:event", "core:window",
                                              "core:webview",   "core:app",   "core:image",
                                              "core:resources", "core:menu",  "core:tray"};

// Permission names use hyphens where commands use underscores: "set_title" becomes "set-title".
std::string hyphenated(std::string_view command) {
  std::string s(command);
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

// Adds the pair of permissions for one command. For plugin "webview" and command
// "create_webview_window" these are "allow-create-webview-window" and
// "deny-create-webview-window", both holding the key "plugin:webview|create_webview_window", the
// first in its allowed list and the second in its denied list. Only the permission name is
// hyphenated; the key keeps the command's own spelling.
void add_command(Manifest& m, std::string_view plugin, std::string_view command) {
  const std::string allow = "allow-" + hyphenated(command);
  const std::string deny = "deny-" + hyphenated(command);
  m.permissions[allow] = Permission{allow, {command_key(plugin, command)}, {}};
  m.permissions[deny] = Permission{deny, {}, {command_key(plugin, command)}};
}

}  // namespace

// The inverse of Invocation::plugin_command(), which cuts the command back out after the bar, so
// the two must agree on this format.
std::string command_key(std::string_view plugin, std::string_view command) {
  std::string key = "plugin:";
  key.append(plugin).append("|").append(command);
  return key;
}

Manifests shell_manifests() {
  Manifests out;
  for (const Table& t : kTables) {
    // A fresh manifest for each row keeps equal names apart: the menu, window and autostart parts
    // all have an "allow-is-enabled", each for a different command key.
    Manifest m;
    PermissionSet defaults{"default", {}};
    for (std::string_view command : t.defaults) {
      add_command(m, t.plugin, command);
      // The set refers to permissions by name, so this text has to match the name add_command()
      // has just made.
      defaults.permissions.push_back("allow-" + hyphenated(command));
    }
    // These commands get their permissions too but stay out of the default set. For
    // "global-shortcut", whose first list is empty, the default set grants nothing.
    for (std::string_view command : t.others) add_command(m, t.plugin, command);
    m.default_set = std::move(defaults);
    out.emplace(std::string(t.key), std::move(m));
  }
  Manifest core;
  PermissionSet defaults{"default", {}};
  // Gives entries such as "core:path:default", a manifest key followed by the name of its set. A
  // part missing from kCoreDefaults would keep its own default set but not be covered by
  // "core:default".
  for (std::string_view part : kCoreDefaults) defaults.permissions.push_back(std::string(part) + ":default");
  core.default_set = std::move(defaults);
  out.emplace("core", std::move(core));
  return out;
}

}  // namespace qv::shell
