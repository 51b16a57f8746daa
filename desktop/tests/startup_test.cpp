// Start-up on the headless backend: the first page, the main window, its close and focus behaviour, a
// second launch, the exit event and the dispatcher's answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop_fixture.h"
#include "main_window.h"
#include "prefs.h"
#include "qv/shell/assets.h"
#include "qv/shell/window_state.h"
#include "qv/testing/bad_files.h"

namespace qv::desktop {
namespace {

using testing::DesktopApp;
using testing::settings_with_server;

struct FirstPageCase {
  const char* name;
  std::optional<std::string> settings;  // nothing: no file
  std::string expected;
};

class FirstPageTest : public ::testing::TestWithParam<FirstPageCase> {};

TEST_P(FirstPageTest, OpensTheRightPage) {
  const auto& c = GetParam();
  DesktopApp d;
  if (c.settings) d.write_settings(*c.settings);
  ASSERT_TRUE(d.start());
  EXPECT_EQ(d.main().url, c.expected);
}

const std::string kLocal = shell::app_url("index.html");

INSTANTIATE_TEST_SUITE_P(
    Setup, FirstPageTest,
    ::testing::Values(
        FirstPageCase{"no_file", std::nullopt, kLocal}, FirstPageCase{"defaults", "{}", kLocal},
        FirstPageCase{"invalid_file", R"({"server_url": "https://vesk.example/", "notch_off": null})",
                      kLocal},
        FirstPageCase{"admin_area", settings_with_server("https://vesk.example/"),
                      "https://vesk.example/admin/"},
        FirstPageCase{"member_area", settings_with_server("https://vesk.example/", true),
                      "https://vesk.example/"},
        FirstPageCase{"server_with_port", settings_with_server("http://127.0.0.1:8080/"),
                      "http://127.0.0.1:8080/admin/"},
        FirstPageCase{"server_path_is_replaced", settings_with_server("https://vesk.example/x/y?z#f"),
                      "https://vesk.example/admin/"},
        FirstPageCase{"server_without_scheme", settings_with_server("vesk.example"), kLocal},
        // Parses as an absolute URL but cannot take a path.
        FirstPageCase{"server_cannot_be_joined", settings_with_server("mailto:vesk@example.com"), kLocal}),
    [](const auto& info) { return std::string(info.param.name); });

// What stands where the app reads its settings or its windows' state at start: the app reads only a
// regular file up to its bound, never waits on what it finds there, and shows its window either way.
TEST(Setup, ReadsOnlyARegularFileOfASaneSizeAtStart) {
  struct Saved {
    const char* file;
    std::string text;  // takes effect when read
    std::uint64_t bound;
  };
  const Saved saved[] = {
      {"settings.json", settings_with_server("https://vesk.example/"), kMaxSettingsFileBytes},
      {".window-state.json",
       R"({"main": {"width": 900, "height": 640, "x": 10, "y": 20, "maximized": false, "visible": true, )"
       R"("decorated": true, "fullscreen": false}})",
       shell::kMaxWindowStateFileBytes},
  };
  for (const Saved& f : saved) {
    const bool settings = std::string_view(f.file) == kSettingsFileName;
    // Up to the bound the file is read; past it, or when it is no file, the app starts as without one.
    std::vector<std::pair<std::string, std::optional<qv::testing::BadFile>>> cases = {{"at the bound", {}}};
    for (const auto& c : qv::testing::kBadFiles) cases.emplace_back(c.name, c.what);
    for (const auto& [name, bad] : cases) {
      SCOPED_TRACE(std::string(f.file) + ": " + name);
      DesktopApp d;
      std::filesystem::create_directories(d.config_dir());
      const std::filesystem::path path = d.config_dir() / f.file;
      std::optional<qv::testing::FifoTrap> trap;
      if (!bad || *bad == qv::testing::BadFile::oversized) std::ofstream(path, std::ios::binary) << f.text;
      if (bad) {
        qv::testing::lay_bad_file(*bad, path, trap, f.bound + 1);
      } else {
        qv::testing::pad_with_blanks(path, f.bound);
      }
      ASSERT_TRUE(d.start());
      if (trap) {
        EXPECT_FALSE(trap->reader_was_stuck());
      }
      EXPECT_TRUE(d.main().visible);
      if (settings) {
        EXPECT_EQ(d.main().url, bad ? kLocal : "https://vesk.example/admin/");
      } else {
        EXPECT_EQ(d.main().inner_size, bad ? (shell::Size{1180, 800}) : (shell::Size{900, 640}));
      }
    }
  }
}

TEST(Setup, MainWindowSettings) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  const auto& w = d.main();
  EXPECT_EQ(w.title, "Qel Vesk");
  EXPECT_EQ(w.inner_size, (shell::Size{1180, 800}));
  ASSERT_TRUE(w.min_inner_size);
  EXPECT_EQ(*w.min_inner_size, (shell::Size{380, 560}));
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(d.backend().labels(), std::vector<std::string>{"main"});
}

TEST(Setup, FirstStartCreatesTheFolderButWritesNoFile) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  EXPECT_TRUE(std::filesystem::is_directory(d.config_dir()));
  EXPECT_FALSE(d.read_settings());
}

TEST(Setup, RegistersTheStatesWithTheLoadedSettings) {
  DesktopApp d;
  d.write_settings(settings_with_server("https://vesk.example/", true));
  ASSERT_TRUE(d.start());
  auto state = app_state(d.app());
  auto settings = state->settings.with([](Settings& s) { return s; });
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->server_url, "https://vesk.example/");
  EXPECT_TRUE(settings->member_area);
  EXPECT_TRUE(pending_notification_state(d.app()));
  EXPECT_TRUE(downloads_state(d.app()));
  EXPECT_TRUE(d.app().state<ServerSwitch>());
  EXPECT_TRUE(d.app().state<Pending>());
  // Registered by the notch step of setup.
  EXPECT_TRUE(notch_state(d.app()));
}

TEST(MainWindow, CloseHidesAndTheAppGoesOn) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  d.backend().user_close("main");
  d.scheduler().run_ready();
  ASSERT_NE(d.backend().window("main"), nullptr);
  EXPECT_FALSE(d.main().visible);
  EXPECT_FALSE(d.app().exit_requested());
  EXPECT_TRUE(d.backend().destroyed().empty());
}

TEST(MainWindow, SecondLaunchBringsItForward) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  d.backend().load_page("main", shell::app_url("index.html"));
  ASSERT_TRUE(d.app().get_window("main")->minimize());
  d.backend().user_close("main");
  ASSERT_FALSE(d.main().visible);
  on_second_instance(d.app(), {"qel-vesk-desktop", "qelvesk://chat"}, "/");
  d.scheduler().run_ready();
  EXPECT_TRUE(d.main().visible);
  EXPECT_FALSE(d.main().minimized);
  EXPECT_TRUE(d.main().focused);
  // The arguments are not used: the page stays.
  EXPECT_EQ(d.main().url, shell::app_url("index.html"));
}

TEST(MainWindow, ShowFromAnotherThreadIsPosted) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  d.backend().user_close("main");
  std::thread([&] { show_main_window(d.app()); }).join();
  EXPECT_FALSE(d.main().visible);
  d.scheduler().run_ready();
  EXPECT_TRUE(d.main().visible);
}

struct FocusCase {
  const char* name;
  Duration age;
  bool opens;
};

class RememberedNotificationTest : public ::testing::TestWithParam<FocusCase> {};

TEST_P(RememberedNotificationTest, FocusOpensOnlyAYoungOne) {
  const auto& c = GetParam();
  DesktopApp d;
  d.write_settings(settings_with_server("https://vesk.example/"));
  ASSERT_TRUE(d.start());
  d.backend().finish_load("main");
  d.backend().user_focus("main", false);
  auto pending = pending_notification_state(d.app());
  pending->remembered.with([&](auto& r) {
    r = RememberedNotification{"https://vesk.example/chat/42", d.scheduler().now()};
  });
  d.scheduler().advance(c.age);

  d.backend().user_focus("main", true);
  d.scheduler().run_ready();
  EXPECT_EQ(d.main().url, c.opens ? "https://vesk.example/chat/42" : "https://vesk.example/admin/");
  // Taken either way: a second focus does nothing.
  EXPECT_FALSE(*pending->remembered.with([](auto& r) { return r.has_value(); }));
  d.backend().load_page("main", "https://vesk.example/admin/x");
  d.backend().user_focus("main", false);
  d.backend().user_focus("main", true);
  d.scheduler().run_ready();
  EXPECT_EQ(d.main().url, "https://vesk.example/admin/x");
}

INSTANTIATE_TEST_SUITE_P(MainWindow, RememberedNotificationTest,
                         ::testing::Values(FocusCase{"now", Duration::zero(), true},
                                           FocusCase{"ten_seconds", std::chrono::seconds(10), true},
                                           FocusCase{"just_under", std::chrono::milliseconds(599'900), true},
                                           FocusCase{"exactly_600", std::chrono::seconds(600), false},
                                           FocusCase{"an_hour", std::chrono::hours(1), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainWindow, LosingFocusOrFocusingAnotherWindowKeepsTheNotification) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  shell::WindowOptions other;
  other.label = "config";
  other.url = shell::app_url("config.html");
  ASSERT_TRUE(d.app().create_window(other));
  d.backend().user_focus("main", true);
  d.scheduler().run_ready();
  auto pending = pending_notification_state(d.app());
  pending->remembered.with([&](auto& r) {
    r = RememberedNotification{"https://vesk.example/x", d.scheduler().now()};
  });
  d.backend().user_focus("main", false);
  d.backend().user_focus("config", true);
  d.scheduler().run_ready();
  EXPECT_TRUE(*pending->remembered.with([](auto& r) { return r.has_value(); }));
  EXPECT_EQ(d.main().url, shell::app_url("index.html"));
}

TEST(MainWindow, FocusWithNothingRememberedStaysPut) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  d.backend().finish_load("main");
  d.backend().user_focus("main", false);
  d.backend().user_focus("main", true);
  d.scheduler().run_ready();
  EXPECT_EQ(d.main().url, shell::app_url("index.html"));
  EXPECT_EQ(d.main().loads.back().kind, shell::PageLoad::finished);
}

// A new version on probation tells the process that installed it that it runs once the loop has turned
// with the window and the tray in place.
TEST(Setup, ANewVersionSaysThatItRunsOnceTheTrayIsUp) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  DesktopApp d;
  d.give_start_report(shell::StartReport::adopt(ends[1]));
  ASSERT_TRUE(d.start());
  d.scheduler().run_ready();
  EXPECT_NE(d.backend().tray("main"), nullptr);
  char byte = 0;
  EXPECT_EQ(::recv(ends[0], &byte, 1, MSG_DONTWAIT), 1);
  // Once: its end is closed after the report.
  EXPECT_EQ(::recv(ends[0], &byte, 1, MSG_DONTWAIT), 0);
  ::close(ends[0]);
}

// The run-event callback hands the exit to the notch supervision; what that does in every other case
// (no notch app, an ended one, no notch state) is covered by the supervision's own tests.
TEST(RunEvent, ExitTellsTheNotchAppToQuitOnce) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  auto notch = notch_state(d.app());
  ASSERT_TRUE(notch);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  notch->stdin_fd.with([&](int& fd) { fd = fds[1]; });

  on_run_event(d.app(), shell::RunEvent{});
  EXPECT_EQ(*notch->stdin_fd.with([](int& fd) { return fd; }), -1);
  // Exactly "quit\n", then the end of input since the write end was closed.
  char buf[16];
  std::string got;
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, "quit\n");
  // A second exit finds no descriptor and writes nothing.
  on_run_event(d.app(), shell::RunEvent{});
  ::close(fds[0]);
}

shell::PageCall call(std::string command, std::optional<std::string> key = std::nullopt) {
  shell::PageCall c;
  c.command = std::move(command);
  c.key = std::move(key);
  return c;
}

TEST(Dispatcher, LocalPageReachesItAndOtherCallsAreRefused) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  d.backend().finish_load("main");

  // Allowed to the local pages: reaches the dispatcher, which answers (no server: null).
  auto allowed = d.backend().page_invoke("main", call("get_server"));
  d.scheduler().run_ready();
  ASSERT_TRUE(allowed->answered);
  EXPECT_TRUE(allowed->ok) << allowed->error;
  EXPECT_TRUE(allowed->value.is_null());

  // Granted only to the server's pages: refused by the shell before the dispatcher.
  auto refused = d.backend().page_invoke("main", call("open_settings"));
  d.scheduler().run_ready();
  ASSERT_TRUE(refused->answered);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->error, "comando não permitido: open_settings");

  // A wrong invoke key never reaches it either.
  auto bad_key = d.backend().page_invoke("main", call("get_server", "not-the-key"));
  d.scheduler().run_ready();
  ASSERT_TRUE(bad_key->answered);
  EXPECT_FALSE(bad_key->ok);
  EXPECT_EQ(bad_key->error, "chave de chamada inválida");
}

}  // namespace
}  // namespace qv::desktop
