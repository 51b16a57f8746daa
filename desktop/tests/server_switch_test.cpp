// Changing servers through the headless backend on the manual clock: the page's answer in time, no
// answer within the wait, a second request while one is pending, and what forgetting leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "desktop_fixture.h"
#include "page_scripts.h"
#include "qv/shell/assets.h"
#include "server_switch.h"

namespace qv::desktop {
namespace {

using namespace std::chrono_literals;
using testing::DesktopApp;
using testing::settings_with_server;

const std::string kLocalStart = shell::app_url("index.html");

class ServerSwitchTest : public ::testing::Test {
 protected:
  void start(std::string_view settings) {
    d.write_settings(settings);
    ASSERT_TRUE(d.start());
    d.backend().finish_load("main");
  }
  shell::CallAnswer call(std::string command, nlohmann::json args = nlohmann::json::object()) {
    shell::PageCall c;
    c.command = std::move(command);
    c.args = std::move(args);
    auto answer = d.backend().page_invoke("main", c);
    d.scheduler().run_ready();
    EXPECT_TRUE(answer->answered);
    return *answer;
  }
  // change_server as the settings page calls it, from the window "config".
  shell::CallAnswer change_from_settings() {
    if (!d.app().get_window("config")) {
      shell::WindowOptions o;
      o.label = "config";
      o.url = shell::app_url("config.html");
      EXPECT_TRUE(d.app().create_window(o));
      d.backend().finish_load("config");
    }
    shell::PageCall c;
    c.command = "change_server";
    auto answer = d.backend().page_invoke("config", c);
    d.scheduler().run_ready();
    EXPECT_TRUE(answer->answered);
    return *answer;
  }
  bool forgotten() {
    auto text = d.read_settings();
    if (!text) return false;
    auto j = nlohmann::json::parse(*text);
    return j.contains("server_url") && j["server_url"].is_null() && j["member_area"] == false;
  }
  std::size_t snippets() {
    const auto& e = d.main().evaluated;
    return static_cast<std::size_t>(std::count(e.begin(), e.end(), session_end_snippet()));
  }
  std::size_t start_page_loads() {
    std::size_t n = 0;
    for (const auto& l : d.main().loads) n += l.kind == shell::PageLoad::started && l.url == kLocalStart;
    return n;
  }

  DesktopApp d;
};

TEST_F(ServerSwitchTest, OnTheLocalStartPageTheServerIsForgottenAtOnce) {
  start(settings_with_server("https://vesk.example/", true));
  ASSERT_TRUE(d.backend().load_page("main", kLocalStart));
  ASSERT_TRUE(d.backend().hide("main").ok());
  auto answer = change_from_settings();
  EXPECT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_EQ(snippets(), 0u);
  EXPECT_TRUE(forgotten());
  EXPECT_EQ(d.app().get_window("config"), std::nullopt);  // closed by the command
  EXPECT_EQ(d.main().url, kLocalStart);
  EXPECT_TRUE(d.main().visible);
}

TEST_F(ServerSwitchTest, ThePagesAnswerEndsTheWaitAtOnce) {
  start(settings_with_server("https://vesk.example/"));
  ASSERT_TRUE(d.backend().load_page("main", "https://vesk.example/chat"));
  EXPECT_TRUE(change_from_settings().ok);
  EXPECT_EQ(snippets(), 1u);
  EXPECT_FALSE(forgotten());
  EXPECT_EQ(d.main().committed_url, "https://vesk.example/chat");  // the page stays while it ends its session
  d.scheduler().advance(2s);
  EXPECT_FALSE(forgotten());

  auto ready = call("server_switch_ready");
  EXPECT_TRUE(ready.ok) << ready.error;
  EXPECT_TRUE(forgotten());
  EXPECT_EQ(d.main().url, kLocalStart);
  EXPECT_EQ(start_page_loads(), 1u);
  // The wait running out later forgets nothing a second time.
  d.scheduler().advance(10s);
  EXPECT_EQ(start_page_loads(), 1u);
}

TEST_F(ServerSwitchTest, WithoutAnAnswerTheServerIsForgottenAfterSixSeconds) {
  start(settings_with_server("https://vesk.example/"));
  ASSERT_TRUE(d.backend().load_page("main", "https://vesk.example/admin/"));
  EXPECT_TRUE(change_from_settings().ok);
  d.scheduler().advance(kSwitchTimeout - 1ms);
  EXPECT_FALSE(forgotten());
  d.scheduler().advance(1ms);
  EXPECT_TRUE(forgotten());
  EXPECT_EQ(start_page_loads(), 1u);
  d.scheduler().advance(10s);
  EXPECT_EQ(start_page_loads(), 1u);
}

TEST_F(ServerSwitchTest, ASecondRequestWhileOneIsPendingStartsNothing) {
  start(settings_with_server("https://vesk.example/"));
  ASSERT_TRUE(d.backend().load_page("main", "https://vesk.example/chat"));
  // The app's own timers (the update checks) are not the switch's.
  const std::size_t app_timers = d.scheduler().pending_timers();
  EXPECT_TRUE(change_from_settings().ok);
  d.scheduler().advance(3s);
  auto second = change_from_settings();
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.value, nullptr);
  EXPECT_EQ(d.app().get_window("config"), std::nullopt);
  EXPECT_EQ(snippets(), 1u);
  EXPECT_FALSE(forgotten());
  // The first switch's wait still ends it, once, six seconds after it began.
  d.scheduler().advance(3s);
  EXPECT_TRUE(forgotten());
  d.scheduler().advance(10s);
  EXPECT_EQ(start_page_loads(), 1u);
  EXPECT_EQ(d.scheduler().pending_timers(), app_timers);
}

TEST_F(ServerSwitchTest, ReadyWithoutASwitchChangesNothing) {
  start(settings_with_server("https://vesk.example/", true));
  auto answer = call("server_switch_ready");
  EXPECT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_FALSE(forgotten());
  EXPECT_EQ(d.main().url, "https://vesk.example/");
}

TEST_F(ServerSwitchTest, AfterForgettingTheFormerServersPagesCallNothing) {
  start(settings_with_server("https://vesk.example/"));
  ASSERT_TRUE(d.backend().load_page("main", "https://vesk.example/chat"));
  EXPECT_TRUE(call("remember_notification", {{"url", "/chat"}}).ok);
  EXPECT_TRUE(change_from_settings().ok);
  EXPECT_TRUE(call("server_switch_ready").ok);
  ASSERT_TRUE(forgotten());
  // The remembered notification is gone with the server.
  auto pending = d.app().state<PendingNotification>();
  EXPECT_FALSE(pending->remembered.with([](auto& r) { return r.has_value(); }).value_or(true));
  // A page of the former server is refused every command, in the main window as anywhere.
  shell::Caller former{"main", "main", false, "https://vesk.example/chat"};
  for (const char* command : {"remember_notification", "open_external", "notch_set_session",
                              "server_switch_ready", "plugin:notification|notify"}) {
    EXPECT_FALSE(d.app().authority().allowed(command, former)) << command;
  }
}

TEST_F(ServerSwitchTest, WithoutAMainWindowTheServerIsForgottenAtOnce) {
  start(settings_with_server("https://vesk.example/"));
  ASSERT_TRUE(d.app().get_window("main")->destroy());
  begin_server_switch(d.app());
  EXPECT_TRUE(forgotten());
}

}  // namespace
}  // namespace qv::desktop
