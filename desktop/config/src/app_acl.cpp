/*
 * Holds the app's fixed permission tables and turns them into the two structures the shell takes:
 * a manifest of allow and deny permissions, and an allow list for the local pages. Permission
 * names are derived from command names by one shared rule, so both structures agree on spelling.
 * The manifest has to be among the manifests passed to the allow-list step, because the references
 * are resolved there.
 */
#include "qv/desktop/config/app_acl.h"

#include <array>

namespace qv::desktop {

namespace {

// The size is spelled out: an extra name fails to compile, while a removed one leaves an empty
// entry that app_manifest() would turn into "allow-" and "deny-".
constexpr std::array<std::string_view, 22> kCommands = {
    "change_server",  "check_updates",       "get_server",      "get_settings",          "install_update",
    "island_expand",  "island_open",         "notch_logout",    "notch_session_request", "notch_set_session",
    "notch_settings", "open_external",       "open_settings",   "remember_notification", "save_server",
    "save_shortcuts", "server_switch_ready", "set_auto_update", "set_autostart",         "set_notch",
    "show_app_menu",  "start_browser_login",
};

// Each "allow-" entry must match what allow_permission() makes of a name in kCommands, or
// static_allow_list() fails.
constexpr std::array<std::string_view, 12> kLocalPagePermissions = {
    "allow-change-server",   "allow-check-updates",  "allow-get-server",  "allow-get-settings",
    "allow-install-update",  "allow-notch-settings", "allow-save-server", "allow-save-shortcuts",
    "allow-set-auto-update", "allow-set-autostart",  "allow-set-notch",   "core:default",
};

constexpr std::array<std::string_view, 2> kLocalPageWindows = {"config", "main"};

std::string hyphenated(std::string_view command) {
  std::string name(command);
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

}  // namespace

std::span<const std::string_view> app_command_names() {
  return kCommands;
}
std::span<const std::string_view> local_page_permissions() {
  return kLocalPagePermissions;
}
std::span<const std::string_view> local_page_windows() {
  return kLocalPageWindows;
}

std::string allow_permission(std::string_view command) {
  return "allow-" + hyphenated(command);
}
std::string deny_permission(std::string_view command) {
  return "deny-" + hyphenated(command);
}

shell::Manifest app_manifest() {
  shell::Manifest manifest;
  for (std::string_view command : kCommands) {
    const std::string allow = allow_permission(command);
    const std::string deny = deny_permission(command);
    // The command sits in the allow list of the first record and in the deny list of the second.
    manifest.permissions[allow] = shell::Permission{allow, {std::string(command)}, {}};
    manifest.permissions[deny] = shell::Permission{deny, {}, {std::string(command)}};
  }
  return manifest;
}

Result<shell::AllowList> static_allow_list(const shell::Manifests& manifests) {
  // The shell's own resolution, so references mean here exactly what they mean to the running authority.
  const shell::Authority authority(manifests, {});
  // The authority above gets an empty allow list since it serves here just to resolve references.
  // The first one that fails discards the partial table.
  shell::AllowList allow;
  for (std::string_view reference : kLocalPagePermissions) {
    auto permission = authority.resolve(reference);
    if (!permission) return fail("static allow list: " + permission.error());
    for (const std::string& key : permission->allow) {
      shell::Grant grant;
      grant.local = true;
      grant.windows.assign(kLocalPageWindows.begin(), kLocalPageWindows.end());
      // One grant per key, however many permissions name it.
      auto& grants = allow[key];
      if (grants.empty()) grants.push_back(std::move(grant));
    }
  }
  return allow;
}

}  // namespace qv::desktop
