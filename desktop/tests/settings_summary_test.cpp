// get_settings: the settings page's one read, its keys in their order and each value from its owner.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "desktop_fixture.h"
#include "qv/desktop/config/build_settings.h"
#include "qv/shell/assets.h"
#include "settings_summary.h"

namespace qv::desktop {
namespace {

// A verified download of `version` as the update checks leave it.
DownloadedUpdate downloaded(std::string version) {
  // Only the version and some bytes are set. The version is what the tests read back as
  // "updateReady"; the bytes merely stand for a package and are not looked at again.
  DownloadedUpdate d;
  d.update.version = std::move(version);
  d.bytes = "pacote";
  return d;
}

using testing::DesktopApp;

// The notch supervision's state, as setup registers it (kept when setup has already done so).
std::shared_ptr<Notch> notch(DesktopApp& d) {
  d.app().manage(std::make_shared<Notch>(d.scheduler().now()));
  return notch_state(d.app());
}

// One row of the table: the state put in place before the read and the JSON text the read must
// give. An empty `settings` writes no file, and an empty `update_ready` leaves no download
// pending.
struct SummaryCase {
  const char* name;
  std::optional<std::string> settings;
  HasNotch has_notch;
  std::optional<std::string> update_ready;
  std::string expected;  // the exact text, keys in order
};

class SettingsSummaryTest : public ::testing::TestWithParam<SummaryCase> {};

// Each value is placed with its owner: the file for the settings, the notch state for the notch,
// the updates state for the download. A single read must then gather them all.
TEST_P(SettingsSummaryTest, GathersEveryValue) {
  const auto& c = GetParam();
  DesktopApp d;
  // Written before start(), because the settings are loaded from the file there; a later write
  // would not reach this read.
  if (c.settings) d.write_settings(*c.settings);
  ASSERT_TRUE(d.start());
  notch(d)->has_notch.with_or_die("t", [&](HasNotch& h) { h = c.has_notch; });
  if (c.update_ready) {
    updates_state(d.app())->pending.with_or_die("t", [&](auto& p) { p = downloaded(*c.update_ready); });
  }
  std::string expected = c.expected;
  // The expected texts carry "V" where the build's own version goes, so a new version needs no
  // change in the table.
  const std::string version = "\"version\":\"" + std::string(build_settings::kVersion) + "\"";
  // 13 is the length of "version":"V" with its quotes: 9 for the key, 1 for the colon, 3 for the
  // value. A row without that exact piece makes find() return npos, and replace() then throws
  // std::out_of_range.
  expected.replace(expected.find("\"version\":\"V\""), 13, version);
  // Compared as text and not as parsed JSON, so a change in the order of the keys fails too.
  EXPECT_EQ(get_settings(d.app()).dump(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsSummaryTest,
    ::testing::Values(
        SummaryCase{"defaults", std::nullopt, HasNotch::unknown, std::nullopt,
                    R"({"server":null,"autostart":false,"shortcutChat":"CmdOrCtrl+Shift+Space",)"
                    R"("shortcutVoice":"CmdOrCtrl+Shift+Enter","version":"V","autoUpdate":true,)"
                    R"("updateReady":null,"notch":{"enabled":true,"available":null,"kind":"notch"}})"},
        SummaryCase{"everything_changed",
                    R"({"server_url": "https://Vesk.example:8443", "shortcut_chat": "",)"
                    R"( "shortcut_voice": "Alt+V", "manual_updates": true, "notch_off": true})",
                    HasNotch::no, "0.4.0",
                    R"({"server":"https://vesk.example:8443/","autostart":false,"shortcutChat":"",)"
                    R"("shortcutVoice":"Alt+V","version":"V","autoUpdate":false,"updateReady":"0.4.0",)"
                    R"("notch":{"enabled":false,"available":false,"kind":"notch"}})"},
        SummaryCase{"notch_reported", R"({"server_url": "vesk.example", "shortcut_chat": "Alt+C"})",
                    HasNotch::yes, std::nullopt,
                    R"({"server":null,"autostart":false,"shortcutChat":"Alt+C",)"
                    R"("shortcutVoice":"CmdOrCtrl+Shift+Enter","version":"V","autoUpdate":true,)"
                    R"("updateReady":null,"notch":{"enabled":true,"available":true,"kind":"notch"}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards against a summary cached at start: each read must show the state of that moment, both for
// the pending update and for the settings.
TEST(SettingsSummary, ReadsWhatChangesWhileTheAppRuns) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  notch(d);
  auto updates = updates_state(d.app());
  updates->pending.with_or_die("t", [](auto& p) { p = downloaded("0.4.0"); });
  EXPECT_EQ(get_settings(d.app())["updateReady"], "0.4.0");
  // After an installation attempt nothing waits any more.
  updates->pending.with_or_die("t", [](auto& p) { p.reset(); });
  EXPECT_TRUE(get_settings(d.app())["updateReady"].is_null());

  // Changes the record in memory and not the file, so the next read proves that the values come
  // from the live settings.
  app_state(d.app())->settings.with([](Settings& s) {
    s.server_url = "https://vesk.example";
    s.manual_updates = true;
  });
  auto now = get_settings(d.app());
  EXPECT_EQ(now["server"], "https://vesk.example/");
  EXPECT_EQ(now["autoUpdate"], false);
}

TEST(SettingsSummary, TheSettingsPageGetsItThroughTheBridge) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  notch(d);
  shell::WindowOptions config;
  config.label = "config";
  config.url = shell::app_url("config.html");
  // get_settings is called from the settings window's own page, so that window must exist and have
  // finished loading before the call.
  ASSERT_TRUE(d.app().create_window(std::move(config)));
  d.backend().finish_load("config");
  shell::PageCall call;
  call.command = "get_settings";
  auto answer = d.backend().page_invoke("config", call);
  d.scheduler().run_ready();
  ASSERT_TRUE(answer->ok) << answer->error;
  // Parsing the dump again gives a plain nlohmann::json, whose objects sort their keys. This
  // compares keys and values only; the order is checked in GathersEveryValue.
  EXPECT_EQ(answer->value, nlohmann::json::parse(get_settings(d.app()).dump()));
  // It changed nothing: no settings file was written.
  EXPECT_FALSE(d.read_settings());
}

TEST(SettingsSummaryDeathTest, APoisonedSettingsLockStopsTheProcess) {
  // The app's folder is made in the child, which ends at once and removes nothing: it goes inside a folder
  // of this process's own, removed here.
  const qv::testing::TempDir parent("qv-death");
  const char* was = std::getenv("TMPDIR");
  // Copied into a string because the pointer from getenv may no longer hold the old value once
  // setenv has replaced it.
  const std::optional<std::string> tmpdir = was ? std::optional<std::string>(was) : std::nullopt;
  ::setenv("TMPDIR", parent.path().c_str(), 1);
  // The block runs in a child process, which must end with code 101 and print the message. A
  // failed start aborts with a signal instead, so it cannot pass for the expected exit.
  EXPECT_EXIT(
      {
        DesktopApp d;
        if (!d.start()) std::abort();
        notch(d);
        try {
          // An exception that leaves the callback while the lock is held poisons it. It is caught
          // right outside, so the process lives on to the get_settings call that has to stop it.
          app_state(d.app())->settings.with([](Settings&) -> int { throw std::runtime_error("x"); });
        } catch (const std::runtime_error&) {
        }
        (void)get_settings(d.app());
      },
      ::testing::ExitedWithCode(101), "State: lock poisoned");
  // The variable belongs to the whole process, so it is put back for the tests that run after this
  // one; unset and empty are kept apart.
  if (tmpdir)
    ::setenv("TMPDIR", tmpdir->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace qv::desktop
