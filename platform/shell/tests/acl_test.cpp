/*
 * Tests command permissions from the bottom up: glob and URL patterns, the built-in manifests, the
 * resolving of permission references into command keys, and the final answer for a caller. The
 * fixture gives each of its tests a new Authority with a static allow list; the tests then add or
 * remove capabilities and ask allowed() about a window, a page URL and whether the page is local.
 * Plugin commands have keys such as "plugin:window|set_size", while the app's own commands go by
 * their bare name.
 */
#include "qv/shell/acl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "qv/shell/manifests.h"
#include "shell_fixture.h"

namespace qv::shell {
namespace {

using testing::all_manifests;
using testing::local_allow_list;

// The pattern has to cover the whole text, and letter case counts. "*" takes zero or more
// characters and "?" exactly one: in "a*b*c" against "aXbYc" the stars take X and Y, while "aXbY"
// has nothing left for the final c. A backslash is no escape: the last row's pattern is a\* and
// its star takes the "*x" that follows the backslash in the text.
TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "mainx", false},
      {"main", "Main", false},
      {"*", "", true},
      {"*", "anything", true},
      {"m*n", "main", true},
      {"m*n", "mai", false},
      {"?ain", "main", true},
      {"?ain", "ain", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"*-*", "a-b", true},
      {"", "", true},
      {"", "x", false},
      {"**", "x", true},
      {"a*", "a", true},
      // A "*" or "?" in the text is an ordinary character; the pattern's "*" still spans it.
      {"*", "*\\", true},
      {"*", "**", true},
      {"a*", "a*b", true},
      {"*b", "*xb", true},
      {"a*c", "a*c", true},
      {"a*c", "a*", false},
      {"?*", "?x", true},
      {"a\\*", "a\\*x", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(UrlPatternMatch, OriginIsExactAndHostileUrlsFail) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  };
  const Case cases[] = {
      {"https://a.test/*", "https://a.test", true},
      {"https://a.test/*", "https://a.test/", true},
      {"https://a.test/*", "https://a.test/chat?voz=1#x", true},
      {"https://a.test/*", "https://A.TEST/x", true},
      {"https://a.test/*", "https://a.test:443/x", true},
      {"https://a.test/*", "https://a.test.evil/x", false},
      {"https://a.test/*", "https://a.test@evil/x", false},
      {"https://a.test/*", "https://a.test%2eevil/x", false},
      {"https://a.test/*", "https://a.test:8443/x", false},
      {"https://a.test/*", "http://a.test/x", false},
      {"https://a.test/*", "wss://a.test/x", false},
      {"https://a.test/*", "https://a.test./x", false},
      {"https://a.test/*", "https://sub.a.test/x", false},
      {"https://a.test/*", "https://evil/https://a.test/", false},
      {"https://a.test/*", "data:text/html,https://a.test/", false},
      {"https://a.test/*", "javascript:alert(1)//https://a.test/", false},
      {"https://a.test/*", "qvapp://localhost/index.html", false},
      {"https://a.test/*", "", false},
      {"https://a.test/*", "not a url", false},
      // Browsers read these as a.test itself, and so do we.
      {"https://a.test/*", "https://user@a.test/x", true},
      {"https://a.test/*", "https://a.test\\@evil/", true},
      {"https://a.test:8443/*", "https://a.test:8443/x", true},
      {"https://a.test:8443/*", "https://a.test/x", false},
      {"http://10.0.0.2:8080/*", "http://10.0.0.2:8080/admin/", true},
      {"http://10.0.0.2:8080/*", "http://0x0a.0.0.2:8080/admin/", true},
      {"https://a.test/admin/*", "https://a.test/admin/x", true},
      {"https://a.test/admin/*", "https://a.test/other", false},
      {"https://a.test/admin/*", "https://a.test/admin/../other", false},
      // A path that itself holds a "*" right where the pattern's is.
      {"https://vesk.test/*", "https://vesk.test/*x", true},
      {"https://vesk.test/*", "https://vesk.test/x*y", true},
      {"https://vesk.test/*", "https://vesk.test/*", true},
      // A pattern with an opaque origin matches nothing, not even itself.
      {"qvapp://localhost/*", "qvapp://localhost/index.html", false},
      {"not a pattern", "https://a.test/", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(url_pattern_match(c.pattern, c.url), c.match) << c.pattern << " ~ " << c.url;
}

// The 92 page commands of the core default set, by part.
std::set<std::string> expected_core_keys() {
  // Written out by hand rather than derived from the manifests, so a command that joins or leaves
  // the default set by accident makes the comparison fail.
  const std::map<std::string, std::vector<std::string>> parts = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "shell_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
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
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  std::set<std::string> keys;
  // A second tally of the same lists, adding up to 92. A slip while editing one part is then
  // reported under that part's name. A part without a count here reads as 0 and fails as well.
  std::map<std::string, std::size_t> counts = {{"app", 8},   {"event", 4},   {"image", 5},
                                               {"menu", 22}, {"path", 8},    {"resources", 1},
                                               {"tray", 12}, {"webview", 4}, {"window", 28}};
  for (const auto& [part, commands] : parts) {
    EXPECT_EQ(commands.size(), counts[part]) << part;
    for (const auto& c : commands) keys.insert("plugin:" + part + "|" + c);
  }
  return keys;
}

// Checks the shape that the other tests build on: the manifest names, a default set in each that
// resolves, and permission records that each concern a single command.
TEST(ShellManifests, SeventeenManifestsEachWithADefaultSet) {
  const Manifests m = shell_manifests();
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : m) keys.push_back(key);
  // The vectors are compared in order, so the names stand sorted, the way iterating over the
  // manifests yields them. A new manifest needs its name at the sorted place.
  const std::vector<std::string> expected = {
      "autostart",       "core",           "core:app",  "core:event",   "core:image",  "core:menu",
      "core:path",       "core:resources", "core:tray", "core:webview", "core:window", "deep-link",
      "global-shortcut", "notification",   "opener",    "updater",      "window-state"};
  EXPECT_EQ(keys, expected);

  // The allow list is empty because only resolve() is used here, and that depends on the manifests
  // alone.
  const Authority authority(all_manifests(), {});
  for (const auto& [key, manifest] : m) {
    // An assertion that ends the test, because the next line dereferences the optional.
    ASSERT_TRUE(manifest.default_set.has_value()) << key;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    auto resolved = authority.resolve(key + ":default");
    EXPECT_TRUE(resolved.ok()) << key << ": " << (resolved.ok() ? "" : resolved.error());
    // Every permission record allows or denies exactly one key of its own plugin.
    for (const auto& [id, p] : manifest.permissions) {
      // The identifier is stored twice, as map key and inside the record, and the two must agree.
      EXPECT_EQ(p.identifier, id);
      // A sum of 1 means that one list holds a single key and the other is empty. The next check
      // relies on this: an empty allow list marks a deny record.
      EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << id;
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // "deny-notify" has an empty allow list and must begin with "deny-".
      EXPECT_EQ(id.rfind(p.allow.empty() ? "deny-" : "allow-", 0), 0u) << id;
    }
  }
  // The core manifest has no permissions of its own. Its default set only points to the default
  // sets of the nine core parts, so resolving it has to follow references between manifests.
  EXPECT_TRUE(m.at("core").permissions.empty());
  EXPECT_EQ(m.at("core").default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

// Changing the default set means changing expected_core_keys() and the number here together.
TEST(ShellManifests, CoreDefaultIsExactlyThe92Keys) {
  const Authority authority(all_manifests(), {});
  auto core = authority.resolve("core:default");
  ASSERT_TRUE(core.ok()) << core.error();
  // The set drops repeats, so the size is checked on the resolved list itself: a key granted by
  // two parts would give 93 there and still pass the set comparison.
  const std::set<std::string> got(core->allow.begin(), core->allow.end());
  EXPECT_EQ(core->allow.size(), 92u);
  EXPECT_EQ(got, expected_core_keys());
  EXPECT_TRUE(core->deny.empty());
  // The shell's version getter has a name of its own.
  EXPECT_TRUE(got.count("plugin:app|shell_version"));
  // Commands that change windows stay outside the default set but have permissions.
  EXPECT_FALSE(got.count("plugin:window|set_size"));
  // Permission names use hyphens where command names use underscores: "allow-set-size" grants
  // set_size.
  auto set_size = authority.resolve("core:window:allow-set-size");
  ASSERT_TRUE(set_size.ok());
  EXPECT_EQ(set_size->allow, std::vector<std::string>{"plugin:window|set_size"});
}

// The lists are compared in order, so the expected commands stand in the order resolve() returns
// them, here alphabetical.
TEST(ShellManifests, PluginDefaults) {
  const Authority authority(all_manifests(), {});
  struct Case {
    const char* reference;
    std::vector<std::string> allow;
  };
  // The last two rows expect success with an empty allow list: a default set may grant nothing,
  // and a deny permission puts its key in the deny list, which is checked after the loop.
  const Case cases[] = {
      {"notification:default",
       {"plugin:notification|is_permission_granted", "plugin:notification|notify",
        "plugin:notification|request_permission"}},
      {"window-state:default",
       {"plugin:window-state|filename", "plugin:window-state|restore_state",
        "plugin:window-state|save_window_state"}},
      {"deep-link:default", {"plugin:deep-link|get_current"}},
      {"global-shortcut:default", {}},
      {"notification:deny-notify", {}},
  };
  for (const Case& c : cases) {
    auto r = authority.resolve(c.reference);
    ASSERT_TRUE(r.ok()) << c.reference;
    EXPECT_EQ(r->allow, c.allow) << c.reference;
  }
  auto deny = authority.resolve("notification:deny-notify");
  ASSERT_TRUE(deny.ok());
  EXPECT_EQ(deny->deny, std::vector<std::string>{"plugin:notification|notify"});
}

// A reference that leads nowhere must be an error that quotes it, so a typing mistake in a
// capability can be found. The cases cover an unknown manifest, an unknown permission in a known
// manifest, and references with no prefix or nothing after it.
TEST(Authority, ResolveErrorsNameTheReference) {
  // A local copy to add the looping sets to; it must be changed before the Authority is built from
  // it.
  Manifests m = all_manifests();
  // Two sets naming each other.
  m["loop"].sets["a"] = PermissionSet{"a", {"b"}};
  // Resolving "loop:a" leads to b and from there back to a. Without a check for sets already being
  // visited this would never end.
  m["loop"].sets["b"] = PermissionSet{"b", {"a"}};
  const Authority authority(m, {});
  for (const char* ref :
       {"nope:default", "allow-nothing", "notification:allow-fly", "default", "core:", ""}) {
    auto r = authority.resolve(ref);
    ASSERT_FALSE(r.ok()) << ref;
    EXPECT_NE(r.error().find(ref), std::string::npos) << r.error();
  }
  auto cycle = authority.resolve("loop:a");
  ASSERT_FALSE(cycle.ok());
  EXPECT_NE(cycle.error().find("circular"), std::string::npos);
}

Capability painel(const std::string& origin) {
  Capability cap;
  cap.identifier = "painel-remoto";
  cap.remote_patterns = {origin + "/*"};
  cap.local = true;
  cap.windows = {"main"};
  cap.permissions = {"notification:default", "allow-open-settings"};
  return cap;
}

// GoogleTest constructs the fixture anew for every test, so capabilities added in one do not reach
// the next.
class AuthorityTable : public ::testing::Test {
 protected:
  AuthorityTable() : authority(all_manifests(), local_allow_list(all_manifests())) {}

  // Both helpers use one label for the window and its webview. Tests that need them to differ
  // write the Caller out.
  static Caller local(const std::string& window) {
    return {window, window, true, "qvapp://localhost/index.html"};
  }
  static Caller remote(const std::string& window, const std::string& url) {
    return {window, window, false, url};
  }

  Authority authority;
};

// A command passes only when one grant fits the window and the page together; the rows change one
// of these at a time. Anything without a grant is refused, which is how "unhandled" and the
// wrongly capitalized "Open_settings" fail.
TEST_F(AuthorityTable, WindowOriginCommand) {
  ASSERT_TRUE(authority.add_capability(painel("https://vesk.test")).ok());
  struct Case {
    const char* command;
    Caller caller;
    bool allowed;
  };
  // Being granted in one way does not carry over to another: inner_size is open to local pages
  // through the static list, yet the remote page in "main" is refused it because the capability
  // does not name it.
  const Case cases[] = {
      // The static list: local pages in "main" and "config" only.
      {"get_settings", local("main"), true},
      {"get_settings", local("config"), true},
      {"get_settings", local("ilha"), false},
      {"get_settings", remote("main", "https://vesk.test/admin/"), false},
      {"plugin:window|inner_size", local("config"), true},
      {"plugin:window|set_size", local("main"), false},
      {"plugin:updater|check", local("main"), false},
      // The capability: its origin in "main", and local pages in "main" too.
      {"open_settings", remote("main", "https://vesk.test/admin/"), true},
      {"open_settings", remote("main", "https://vesk.test"), true},
      {"open_settings", local("main"), true},
      {"open_settings", local("config"), false},
      {"open_settings", remote("config", "https://vesk.test/"), false},
      {"open_settings", remote("main", "https://vesk.test.evil/"), false},
      {"open_settings", remote("main", "https://vesk.test@evil.test/"), false},
      {"open_settings", remote("main", "http://vesk.test/"), false},
      {"plugin:notification|notify", remote("main", "https://vesk.test/chat"), true},
      {"plugin:notification|notify", local("config"), false},
      {"plugin:window|inner_size", remote("main", "https://vesk.test/"), false},
      {"unhandled", remote("main", "https://vesk.test/"), false},
      // Letter case of a command counts.
      {"Open_settings", remote("main", "https://vesk.test/"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(authority.allowed(c.command, c.caller), c.allowed)
        << c.command << " from " << c.caller.window_label << " " << c.caller.url
        << (c.caller.local ? " (local)" : "");
  }
}

// Adding a capability again must not pile up grants, while a second origin under the same
// identifier must extend the first and not replace it.
TEST_F(AuthorityTable, GrantsAreCumulativeAndRepeatsChangeNothing) {
  ASSERT_TRUE(authority.add_capability(painel("https://one.test")).ok());
  // Plain auto makes a copy, so the count taken here cannot change with the second add.
  const auto before = authority.allow_list();
  ASSERT_TRUE(authority.add_capability(painel("https://one.test")).ok());
  EXPECT_EQ(authority.allow_list().at("open_settings").size(), before.at("open_settings").size());
  ASSERT_TRUE(authority.add_capability(painel("https://two.test:8443")).ok());
  EXPECT_TRUE(authority.allowed("open_settings", remote("main", "https://one.test/")));
  EXPECT_TRUE(authority.allowed("open_settings", remote("main", "https://two.test:8443/")));
  // Without a port the URL means 443, which is not the 8443 that was granted.
  EXPECT_FALSE(authority.allowed("open_settings", remote("main", "https://two.test/")));
}

// The allow is added first and the deny second, and both match the same remote page in "main". The
// deny must decide even though the allow is still in place.
TEST_F(AuthorityTable, DenyWinsOverAllow) {
  ASSERT_TRUE(authority.add_capability(painel("https://vesk.test")).ok());
  Capability deny;
  deny.identifier = "bloqueio";
  deny.remote_patterns = {"https://vesk.test/*"};
  deny.windows = {"main"};
  // Only one of the four commands is denied, so notify from the same page has to stay allowed at
  // the end.
  deny.permissions = {"deny-open-settings"};
  ASSERT_TRUE(authority.add_capability(deny).ok());
  EXPECT_FALSE(authority.allowed("open_settings", remote("main", "https://vesk.test/")));
  // The deny holds for the remote pattern only; the local grant stands.
  EXPECT_TRUE(authority.allowed("open_settings", local("main")));
  EXPECT_TRUE(authority.allowed("plugin:notification|notify", remote("main", "https://vesk.test/")));
}

// Adding is all or nothing.
TEST_F(AuthorityTable, UnresolvedReferenceAddsNothing) {
  Capability cap = painel("https://vesk.test");
  // The valid reference comes first on purpose of the check below: if grants were stored while the
  // list is still being resolved, open_settings would already be allowed when the second one
  // fails.
  cap.permissions = {"allow-open-settings", "notificacao:default"};
  auto added = authority.add_capability(cap);
  ASSERT_FALSE(added.ok());
  EXPECT_NE(added.error().find("notificacao:default"), std::string::npos);
  EXPECT_FALSE(authority.allowed("open_settings", remote("main", "https://vesk.test/")));
}

// Four ways to be refused: no window to apply to, neither local nor remote pages, a pattern
// without a scheme, and a pattern whose origin is opaque and so could match nothing.
TEST_F(AuthorityTable, MalformedCapabilitiesAreRefused) {
  Capability no_windows = painel("https://vesk.test");
  no_windows.windows.clear();
  Capability no_context = painel("https://vesk.test");
  no_context.local = false;
  no_context.remote_patterns.clear();
  Capability bad_pattern = painel("https://vesk.test");
  bad_pattern.remote_patterns = {"vesk.test/*"};
  Capability opaque_pattern = painel("https://vesk.test");
  opaque_pattern.remote_patterns = {"data:text/html,x"};
  for (const Capability& cap : {no_windows, no_context, bad_pattern, opaque_pattern}) {
    EXPECT_FALSE(authority.add_capability(cap).ok());
  }
  // The two capabilities with bad patterns also ask for local pages in "main". A partly applied
  // one would show up here.
  EXPECT_FALSE(authority.allowed("open_settings", local("main")));
}

// Removal goes by identifier and pattern together, and returns how many grants it took away. The
// same identifier with another pattern stays, and so does the same pattern under another
// identifier.
TEST_F(AuthorityTable, RemoveCapability) {
  ASSERT_TRUE(authority.add_capability(painel("https://one.test")).ok());
  ASSERT_TRUE(authority.add_capability(painel("https://two.test")).ok());
  // open_settings and the three notification commands, each with one grant for this pattern.
  EXPECT_EQ(authority.remove_capability("painel-remoto", "https://one.test/*"), 4);
  EXPECT_FALSE(authority.allowed("open_settings", remote("main", "https://one.test/")));
  EXPECT_TRUE(authority.allowed("open_settings", remote("main", "https://two.test/")));
  // Removing again finds nothing and returns 0; it is not an error.
  EXPECT_EQ(authority.remove_capability("painel-remoto", "https://one.test/*"), 0);
  EXPECT_EQ(authority.remove_capability("outra", "https://two.test/*"), 0);
  // The static list has no capability to remove.
  EXPECT_EQ(authority.remove_capability("", ""), 0);
  EXPECT_TRUE(authority.allowed("get_settings", local("main")));
}

// When a capability lists webviews, both labels must match. The first caller fits "ma*" and
// "painel"; the second has the right window but the wrong webview, and the third the reverse.
TEST(Authority, WebviewPatternsNarrowTheWindowPatterns) {
  // The static list is empty here, so the capability below is the only possible source of a grant.
  Authority authority(all_manifests(), {});
  Capability cap;
  cap.identifier = "x";
  cap.local = true;
  cap.windows = {"ma*"};
  cap.webviews = {"painel"};
  cap.permissions = {"allow-open-settings"};
  ASSERT_TRUE(authority.add_capability(cap).ok());
  EXPECT_TRUE(authority.allowed("open_settings", {"main", "painel", true, "qvapp://localhost/"}));
  EXPECT_FALSE(authority.allowed("open_settings", {"main", "main", true, "qvapp://localhost/"}));
  EXPECT_FALSE(authority.allowed("open_settings", {"config", "painel", true, "qvapp://localhost/"}));
}

}  // namespace
}  // namespace qv::shell
