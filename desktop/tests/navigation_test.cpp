// Opening server paths in the main window, and finished page loads keeping `member_area` in the file.
#include <gtest/gtest.h>

#include <stdexcept>

#include "desktop_fixture.h"
#include "navigation.h"
#include "qv/shell/assets.h"

namespace qv::desktop {
namespace {

using testing::DesktopApp;
using testing::settings_with_server;

// Checks how the page in the main window, the configured server and the stored `member_area` flag
// work on each other. One table of cases opens a server path and compares the resulting address;
// another loads a page and checks the flag in memory and in the file. Single tests cover restarts,
// address forms and a poisoned settings lock. Settings are written before start() so that the
// start sees them. This helper dereferences the lock's answer unchecked, so it is used only where
// the lock is not poisoned.
bool stored_member_area(shell::App& app) {
  return *app_state(app)->settings.with([](Settings& s) { return s.member_area; });
}

struct OpenCase {
  const char* name;
  std::optional<std::string> settings;
  std::optional<std::string> showing;  // the page the main window shows first; nothing: the first page
  const char* path;
  std::string expected;
};

class OpenMainAtTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenMainAtTest, OpensAndShows) {
  const auto& c = GetParam();
  DesktopApp d;
  if (c.settings) d.write_settings(*c.settings);
  ASSERT_TRUE(d.start());
  if (c.showing) {
    // Past the navigation policy: some cases show a page that it would keep out of the main window.
    d.backend().force_page("main", *c.showing);
  } else {
    d.backend().finish_load("main");
  }
  // Whatever the page's load stored, the test's settings decide the fallback.
  const bool member = c.settings && c.settings->find("\"member_area\": true") != std::string::npos;
  // In admin_page_decides_over_the_flag the page is admin/x, whose load may clear the flag.
  // Setting it back to true makes page and flag disagree, so the case shows which one wins.
  app_state(d.app())->settings.with([&](Settings& s) { s.member_area = member; });
  // The window starts out closed, so being visible and focused afterwards is the work of
  // open_main_at.
  d.backend().user_close("main");
  auto pending = pending_notification_state(d.app());
  pending->remembered.with([&](auto& r) {
    // Dated now, so the notification is fresh; opening the window must still drop it, as the last
    // check demands.
    r = RememberedNotification{"https://vesk.example/n", d.scheduler().now()};
  });

  open_main_at(d.app(), c.path);
  d.scheduler().run_ready();
  EXPECT_EQ(d.main().url, c.expected);
  EXPECT_TRUE(d.main().visible);
  EXPECT_TRUE(d.main().focused);
  EXPECT_FALSE(*pending->remembered.with([](auto& r) { return r.has_value(); }));
}

const std::string kServer = "https://vesk.example/";

// In the member area a path is kept as given, query included; otherwise it goes under /admin, so
// /chat becomes /admin/chat. A server page that belongs to an area decides; the start page,
// media/x.png and other origins leave it to the flag. The embed page has "admin" in its path, but
// its foreign origin keeps that from counting.
INSTANTIATE_TEST_SUITE_P(
    Navigation, OpenMainAtTest,
    ::testing::Values(OpenCase{"no_server_shows_the_start_page", std::nullopt, std::nullopt, "/chat",
                               shell::app_url("index.html")},
                      OpenCase{"unparsable_server_is_no_server", settings_with_server("vesk.example"),
                               std::nullopt, "/chat", shell::app_url("index.html")},
                      OpenCase{"from_the_start_page", settings_with_server(kServer),
                               shell::app_url("index.html"), "/", "https://vesk.example/admin/"},
                      OpenCase{"member_page_decides_over_the_flag", settings_with_server(kServer),
                               kServer + "chat", "/chat?voz=1", "https://vesk.example/chat?voz=1"},
                      OpenCase{"admin_page_decides_over_the_flag", settings_with_server(kServer, true),
                               kServer + "admin/x", "/", "https://vesk.example/admin/"},
                      OpenCase{"neutral_page_uses_the_flag_true", settings_with_server(kServer, true),
                               kServer + "media/x.png", "/chat", "https://vesk.example/chat"},
                      OpenCase{"neutral_page_uses_the_flag_false", settings_with_server(kServer),
                               kServer + "media/x.png", "/chat", "https://vesk.example/admin/chat"},
                      OpenCase{"other_origin_uses_the_flag", settings_with_server(kServer, true),
                               "https://www.youtube.com/embed/admin", "/", "https://vesk.example/"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LoadCase {
  const char* name;
  bool member_before;
  std::string url;
  bool finished;
  bool member_after;
  bool writes;
};

class PageLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PageLoadTest, KeepsTheArea) {
  const auto& c = GetParam();
  DesktopApp d;
  d.write_settings(settings_with_server(kServer, c.member_before));
  ASSERT_TRUE(d.start());
  // The file is removed after the start, so finding one later proves that the page load wrote it.
  std::filesystem::remove(d.settings_file());

  if (c.finished) {
    d.backend().load_page("main", c.url);
  } else {
    d.backend().page_navigate("main", c.url);  // only the start of the load
  }
  EXPECT_EQ(stored_member_area(d.app()), c.member_after);
  auto file = d.read_settings();
  ASSERT_EQ(file.has_value(), c.writes);
  if (file) {
    Settings expected;
    expected.server_url = kServer;
    expected.member_area = c.member_after;
    // The whole text is compared, so a write that changed another setting fails too.
    EXPECT_EQ(*file, format_settings(expected));
  }
}

// The file is written only when a finished load on the server's own origin changes the flag. The
// bare root counts as a member page, while member/x belongs to neither area despite its name. Port
// 8443 makes another origin even on the same host.
INSTANTIATE_TEST_SUITE_P(
    Navigation, PageLoadTest,
    ::testing::Values(
        LoadCase{"member_page_sets_it", false, kServer + "chat", true, true, true},
        LoadCase{"admin_page_clears_it", true, kServer + "admin/", true, false, true},
        LoadCase{"admin_page_unchanged_writes_nothing", false, kServer + "admin/x", true, false, false},
        LoadCase{"member_page_unchanged_writes_nothing", true, kServer, true, true, false},
        LoadCase{"start_of_load_ignored", false, kServer + "chat", false, false, false},
        LoadCase{"neutral_path_ignored", false, kServer + "member/x", true, false, false},
        LoadCase{"other_origin_ignored", false, "https://elsewhere.example/chat", true, false, false},
        LoadCase{"other_port_ignored", false, "https://vesk.example:8443/chat", true, false, false},
        LoadCase{"local_page_ignored", true, shell::app_url("index.html"), true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a server there is no origin to match, so a path that would otherwise set the flag is
// ignored.
TEST(Navigation, PageLoadWithoutServerWritesNothing) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  d.backend().load_page("main", "https://vesk.example/chat");
  EXPECT_FALSE(stored_member_area(d.app()));
  EXPECT_FALSE(d.read_settings());
}

// The area survives a restart: the next start opens the root page.
TEST(Navigation, AreaPersistsAcrossStarts) {
  std::string saved;
  {
    // The first app is destroyed at the end of this block; only the text of its settings file
    // reaches the second.
    DesktopApp d;
    d.write_settings(settings_with_server(kServer));
    ASSERT_TRUE(d.start());
    d.backend().load_page("main", kServer + "chat");
    saved = d.read_settings().value_or("");
  }
  DesktopApp d;
  d.write_settings(saved);
  ASSERT_TRUE(d.start());
  EXPECT_EQ(d.main().url, kServer);
}

TEST(Navigation, InMemberAreaFollowsTheShownPage) {
  DesktopApp d;
  d.write_settings(settings_with_server(kServer, true));
  ASSERT_TRUE(d.start());
  d.backend().page_navigate("main", kServer + "admin/");  // loading counts as shown
  EXPECT_FALSE(in_member_area(d.app()));
  // The admin load was only started, so the stored flag is still true and this neutral page falls
  // back to it. A finished load would have cleared the flag and failed the next check.
  d.backend().page_navigate("main", kServer + "a/file");
  EXPECT_TRUE(in_member_area(d.app()));
}

TEST(Navigation, ConfiguredServerAndLocalStart) {
  DesktopApp d;
  // Upper case, the default port and a missing final slash all disappear in the parsed address.
  d.write_settings(settings_with_server("HTTPS://Vesk.Example:443"));
  ASSERT_TRUE(d.start());
  auto server = configured_server(d.app());
  ASSERT_TRUE(server);
  EXPECT_EQ(server->href(), "https://vesk.example/");
  EXPECT_EQ(local_start_url().href(), shell::app_url("index.html"));
  EXPECT_EQ(local_start_url().host(), "localhost");
  EXPECT_EQ(local_start_url().path(), "/index.html");
}

// A holder that failed half-way poisons the settings lock: readers fall back to their defaults and the
// page-load handler leaves the settings and the file alone.
TEST(Navigation, PoisonedSettingsLockFallsBack) {
  DesktopApp d;
  d.write_settings(settings_with_server(kServer, true));
  ASSERT_TRUE(d.start());
  std::filesystem::remove(d.settings_file());
  auto state = app_state(d.app());
  try {
    // The exception leaves `with` while the lock is held, which poisons it with the server address
    // already overwritten.
    state->settings.with([](Settings& s) -> int {
      s.server_url = "half-changed";
      throw std::runtime_error("fault while holding the lock");
    });
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state->settings.poisoned());

  EXPECT_FALSE(configured_server(d.app()));
  EXPECT_FALSE(in_member_area(d.app()));
  // With a healthy lock this load would turn the flag from true to false and write the file, as in
  // admin_page_clears_it; here no file may appear.
  d.backend().load_page("main", kServer + "admin/");
  EXPECT_FALSE(d.read_settings());
  // No server can be read, so /chat is dropped and the start page opens, as in
  // no_server_shows_the_start_page.
  open_main_at(d.app(), "/chat");
  EXPECT_EQ(d.main().url, shell::app_url("index.html"));
}

}  // namespace
}  // namespace qv::desktop
