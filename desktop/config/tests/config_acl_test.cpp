// The app's permission manifest and the local pages' allow list, alone and inside the shell's authority.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qv/desktop/config/app_acl.h"
#include "qv/shell/manifests.h"

namespace {

using qv::shell::Caller;

// Checks which commands the app declares and which of them its local pages may call. The command
// names are split into two sets, and the manifest has to hold exactly their union, with one allow
// and one deny record for each. The static allow list is then built from the app's manifest merged
// with the shell's, and its own commands have to equal the local set alone. Finally the shell's
// authority is asked about concrete callers, and manifests are removed one at a time to see the
// build of the list fail.
const std::set<std::string> kLocalCommands = {
    "change_server", "check_updates",  "get_server",      "get_settings",  "install_update", "notch_settings",
    "save_server",   "save_shortcuts", "set_auto_update", "set_autostart", "set_notch"};
const std::set<std::string> kRemoteOnlyCommands = {
    "island_expand",       "island_open",   "notch_logout",       "notch_session_request",
    "notch_set_session",   "open_external", "open_settings",      "remember_notification",
    "server_switch_ready", "show_app_menu", "start_browser_login"};

// Returns a fresh map on each call, so a test can erase entries without touching the others.
// emplace does not replace an existing key, so the app's manifest gets in only if the shell has
// none under kAppManifestKey.
qv::shell::Manifests all_manifests() {
  qv::shell::Manifests m = qv::shell::shell_manifests();
  m.emplace(std::string(qv::shell::kAppManifestKey), qv::desktop::app_manifest());
  return m;
}

TEST(ConfigAppManifestTest, TwoRecordsPerCommandByTheNamingRule) {
  const auto commands = qv::desktop::app_command_names();
  // The count is taken on the list as returned, because the set built next would swallow a
  // repeated name. With 22 entries and 22 distinct names expected, a duplicate cannot go
  // unnoticed.
  ASSERT_EQ(commands.size(), 22u);
  std::set<std::string> all(commands.begin(), commands.end());
  std::set<std::string> expected = kLocalCommands;
  expected.insert(kRemoteOnlyCommands.begin(), kRemoteOnlyCommands.end());
  EXPECT_EQ(all, expected);

  const qv::shell::Manifest manifest = qv::desktop::app_manifest();
  EXPECT_FALSE(manifest.default_set.has_value());
  EXPECT_TRUE(manifest.sets.empty());
  // 22 commands with two records each make 44. This has to be fatal: the two loops below advance
  // one iterator 44 times and would run past the end of a shorter map.
  ASSERT_EQ(manifest.permissions.size(), 44u);
  // Byte order puts every "allow-" record before every "deny-" one.
  auto it = manifest.permissions.begin();
  for (int i = 0; i < 22; ++i, ++it) EXPECT_EQ(it->first.rfind("allow-", 0), 0u) << it->first;
  for (int i = 0; i < 22; ++i, ++it) EXPECT_EQ(it->first.rfind("deny-", 0), 0u) << it->first;

  for (const std::string& command : all) {
    SCOPED_TRACE(command);
    std::string hyphens = command;
    // Only the record's name takes hyphens; the command inside it keeps its underscores. For
    // example "set_notch" is listed in "allow-set-notch", but that record's allow list holds
    // "set_notch".
    std::replace(hyphens.begin(), hyphens.end(), '_', '-');
    const auto allow = manifest.permissions.find("allow-" + hyphens);
    const auto deny = manifest.permissions.find("deny-" + hyphens);
    ASSERT_NE(allow, manifest.permissions.end());
    ASSERT_NE(deny, manifest.permissions.end());
    EXPECT_EQ(allow->second.identifier, allow->first);
    EXPECT_EQ(allow->second.allow, std::vector<std::string>{command});
    EXPECT_TRUE(allow->second.deny.empty());
    EXPECT_EQ(deny->second.identifier, deny->first);
    EXPECT_TRUE(deny->second.allow.empty());
    EXPECT_EQ(deny->second.deny, std::vector<std::string>{command});
  }
}

TEST(ConfigAppManifestTest, PermissionNames) {
  struct Case {
    const char* command;
    const char* allow;
    const char* deny;
  };
  const Case cases[] = {
      {"notch_set_session", "allow-notch-set-session", "deny-notch-set-session"},
      {"get_server", "allow-get-server", "deny-get-server"},
      {"set_autostart", "allow-set-autostart", "deny-set-autostart"},
      {"x", "allow-x", "deny-x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::desktop::allow_permission(c.command), c.allow);
    EXPECT_EQ(qv::desktop::deny_permission(c.command), c.deny);
  }
}

TEST(ConfigStaticAllowListTest, HoldsTheElevenOwnCommandsAndTheCoreDefaults) {
  // 103 entries are the 11 own commands plus 92 plugin commands, the sum of the per-plugin counts
  // below: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28. A change to a plugin's default set changes both
  // its own count and this total.
  auto allow = qv::desktop::static_allow_list(all_manifests());
  ASSERT_TRUE(allow.ok()) << allow.error();
  EXPECT_EQ(allow->size(), 103u);

  std::set<std::string> own;
  std::map<std::string, int> per_plugin;
  for (const auto& [key, grants] : *allow) {
    SCOPED_TRACE(key);
    if (key.rfind("plugin:", 0) == 0) {
      // "plugin:" is 7 characters long, so the name runs from there up to the bar: in
      // "plugin:window|inner_size" the bar is at 13, and 13 - 7 = 6 characters give "window".
      per_plugin[key.substr(7, key.find('|') - 7)]++;
    } else {
      own.insert(key);
    }
    // Exactly one grant per key, checked fatally because front() on an empty list is undefined.
    ASSERT_EQ(grants.size(), 1u);
    const qv::shell::Grant& g = grants.front();
    EXPECT_TRUE(g.local);
    EXPECT_FALSE(g.remote_pattern.has_value());
    EXPECT_EQ(g.windows, (std::vector<std::string>{"config", "main"}));
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_TRUE(g.from_capability.empty());
  }
  EXPECT_EQ(own, kLocalCommands);
  const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},   {"image", 5},
                                               {"menu", 22}, {"path", 8},    {"resources", 1},
                                               {"tray", 12}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_plugin, expected);
  for (const char* key : {"plugin:window|inner_size", "plugin:app|version", "plugin:event|listen",
                          "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:tray|set_temp_dir_path"}) {
    EXPECT_EQ(allow->count(key), 1u) << key;
  }
  EXPECT_EQ(allow->count("plugin:window|set_size"), 0u);
}

// The edge cases of the local pages' grants, asked of the shell's authority as it will run.
TEST(ConfigStaticAllowListTest, WhatTheAuthorityAllows) {
  qv::shell::Manifests manifests = all_manifests();
  auto allow = qv::desktop::static_allow_list(manifests);
  ASSERT_TRUE(allow.ok()) << allow.error();
  const qv::shell::Authority authority(manifests, *allow);

  const Caller settings_page{"config", "config", true, "qvapp://localhost/config.html"};
  const Caller start_page{"main", "main", true, "qvapp://localhost/index.html"};
  // Has the same window label as start_page but is not local and has a server URL, so its refusals
  // show that the label alone does not open a local grant. island_page is the reverse: local, but
  // in a window that the grants do not name.
  const Caller server_page{"main", "main", false, "https://vesk.example.com/admin"};
  const Caller island_page{"ilha", "ilha", true, "qvapp://localhost/index.html"};
  struct Case {
    const char* key;
    // A reference, so the callers above have to outlive the table.
    const Caller& caller;
    bool allowed;
  };
  const Case cases[] = {
      {"get_settings", settings_page, true},
      {"get_settings", server_page, false},
      {"save_server", start_page, true},
      {"set_notch", start_page, true},  // the list does not tell the two windows apart
      {"save_shortcuts", start_page, true},
      {"get_server", settings_page, true},
      {"open_settings", settings_page, false},
      {"notch_session_request", settings_page, false},
      {"start_browser_login", settings_page, false},
      {"open_settings", start_page, false},  // only a runtime capability grants these
      {"notch_session_request", start_page, false},
      {"start_browser_login", start_page, false},
      {"get_server", island_page, false},
      {"plugin:window|inner_size", island_page, false},
      {"plugin:window|inner_size", settings_page, true},
      {"plugin:window|inner_size", server_page, false},
      {"plugin:window|set_size", start_page, false},
      {"plugin:notification|notify", start_page, false},
      {"plugin:notification|notify", settings_page, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(authority.allowed(c.key, c.caller), c.allowed)
        << c.key << " from " << c.caller.url << " in " << c.caller.window_label;
  }
  for (const auto& [key, grants] : *allow) {
    EXPECT_EQ(key.find("plugin:updater|"), std::string::npos);
    EXPECT_EQ(key.find("plugin:opener|"), std::string::npos);
    EXPECT_EQ(key.find("plugin:autostart|"), std::string::npos);
    EXPECT_EQ(key.find("plugin:notification|"), std::string::npos);
  }
}

TEST(ConfigStaticAllowListTest, FailsWhenAPermissionDoesNotResolve) {
  // Each of the three cases starts from a full or nearly full set and lacks a single manifest. The
  // error is expected to name the missing one here, so that a failed start can be traced.
  qv::shell::Manifests without_core = all_manifests();
  without_core.erase("core");
  auto a = qv::desktop::static_allow_list(without_core);
  ASSERT_FALSE(a.ok());
  EXPECT_NE(a.error().find("core"), std::string::npos) << a.error();

  qv::shell::Manifests without_app = qv::shell::shell_manifests();
  EXPECT_FALSE(qv::desktop::static_allow_list(without_app).ok());

  // Here "core" itself is still present, but a manifest nested under it is gone. That has to fail
  // as well, rather than give a shorter list.
  qv::shell::Manifests without_window = all_manifests();
  without_window.erase("core:window");
  EXPECT_FALSE(qv::desktop::static_allow_list(without_window).ok());
}

}  // namespace
