// What the server's pages may call, decided by the shell's permission tables as the app fills them: the
// static grants of the local pages, the run-time grants of the configured server's origin, and their
// withdrawal when the app moves to another server.
#include <gtest/gtest.h>

#include <set>

#include "commands.h"
#include "desktop_fixture.h"
#include "qv/desktop/config/app_acl.h"
#include "qv/shell/assets.h"
#include "qv/shell/manifests.h"
#include "remote_capabilities.h"
#include "server_address.h"

namespace qv::desktop {
namespace {

using testing::DesktopApp;
using testing::settings_with_server;

const std::set<std::string> kPanelCommands = {
    "remember_notification", "open_external", "start_browser_login",
    "open_settings",         "show_app_menu", "notch_session_request",
    "notch_set_session",     "notch_logout",  "server_switch_ready",
};
const std::set<std::string> kIslandCommands = {"island_expand", "island_open", "open_settings"};
const std::set<std::string> kNotificationCommands = {"plugin:notification|is_permission_granted",
                                                     "plugin:notification|notify",
                                                     "plugin:notification|request_permission"};

std::set<std::string> local_commands() {
  std::set<std::string> out;
  for (const CommandRow& row : command_table()) {
    if (row.granted_to == Grantee::local_pages) out.emplace(row.name);
  }
  return out;
}

// Of the app's 22 commands and the notification plugin's three, those the caller may call.
std::set<std::string> allowed(shell::App& app, const shell::Caller& caller) {
  std::set<std::string> out;
  for (std::string_view name : app_command_names()) {
    if (app.authority().allowed(name, caller)) out.emplace(name);
  }
  for (const std::string& key : kNotificationCommands) {
    if (app.authority().allowed(key, caller)) out.insert(key);
  }
  return out;
}

// The allow list as comparable text: one line per grant.
std::set<std::string> grants(shell::App& app) {
  std::set<std::string> out;
  for (const auto& [key, list] : app.authority().allow_list()) {
    for (const shell::Grant& g : list) {
      std::string line =
          key + " " + g.from_capability + " " + (g.local ? "local " : "") + g.remote_pattern.value_or("");
      for (const std::string& w : g.windows) line += " " + w;
      out.insert(line);
    }
  }
  return out;
}

std::set<std::string> unite(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

shell::Caller page(std::string window, std::string url) {
  const bool local = url.starts_with(shell::app_url(""));
  return shell::Caller{window, window, local, std::move(url)};
}

shell::WindowOptions window_options(std::string label, std::string url) {
  shell::WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  return o;
}

const std::string kLocalStart = shell::app_url("index.html");
const std::string kLocalConfig = shell::app_url("config.html");

TEST(RemotePattern, IsTheBareOriginFollowedByEverything) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://vesk.example/a/b?c=d#e", "https://vesk.example/*"},
      {"https://VESK.example:443/", "https://vesk.example/*"},
      {"https://vesk.example:8443/", "https://vesk.example:8443/*"},
      {"http://127.0.0.1:80/x", "http://127.0.0.1/*"},
      {"http://[::1]:8080/", "http://[::1]:8080/*"},
      {"https://user:pw@café.example/", "https://xn--caf-dma.example/*"},
  };
  for (const auto& [address, pattern] : cases) {
    auto url = Url::parse(address);
    ASSERT_TRUE(url) << address;
    EXPECT_EQ(remote_pattern(*url), pattern) << address;
  }
}

// The command table's "granted to" column against what the tables really allow, once a server is set.
TEST(RemoteCapabilities, EveryRowIsGrantedExactlyAsItsTableRowSays) {
  DesktopApp d;
  d.write_settings(settings_with_server("https://vesk.example/"));
  ASSERT_TRUE(d.start());
  struct Where {
    shell::Caller caller;
    bool local_pages, panel, island;
  };
  const std::vector<Where> places = {
      {page("main", kLocalStart), true, true, false},
      {page("config", kLocalConfig), true, false, false},
      {page("main", "https://vesk.example/admin/"), false, true, false},
      {page("ilha", "https://vesk.example/ilha"), false, false, true},
      {page("ilha", kLocalStart), false, false, true},
  };
  for (const auto& w : places) {
    for (const CommandRow& row : command_table()) {
      const bool expected =
          (row.granted_to == Grantee::local_pages && w.local_pages) ||
          ((row.granted_to == Grantee::painel_remoto || row.granted_to == Grantee::painel_and_ilha) &&
           w.panel) ||
          ((row.granted_to == Grantee::ilha_remota || row.granted_to == Grantee::painel_and_ilha) &&
           w.island);
      EXPECT_EQ(d.app().authority().allowed(row.name, w.caller), expected)
          << row.name << " in " << w.caller.window_label << " from " << w.caller.url;
    }
  }
}

TEST(RemoteCapabilities, BeforeAnyServerTheServersPagesGetNothing) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  EXPECT_TRUE(allowed(d.app(), page("main", "https://vesk.example/admin/")).empty());
  // The local pages have their eleven and nothing of the server's.
  EXPECT_EQ(allowed(d.app(), page("main", kLocalStart)), local_commands());
  EXPECT_EQ(allowed(d.app(), page("config", kLocalConfig)), local_commands());
  EXPECT_EQ(local_commands().size(), 11u);
}

TEST(RemoteCapabilities, SetupGrantsTheConfiguredServer) {
  DesktopApp d;
  d.write_settings(settings_with_server("https://vesk.example:8443/x"));
  ASSERT_TRUE(d.start());
  const auto panel = unite(kPanelCommands, kNotificationCommands);
  EXPECT_EQ(allowed(d.app(), page("main", "https://vesk.example:8443/admin/")), panel);
  EXPECT_EQ(allowed(d.app(), page("main", "https://vesk.example:8443/chat?voz=1#x")), panel);
  EXPECT_EQ(allowed(d.app(), page("ilha", "https://vesk.example:8443/")), kIslandCommands);
  // The app's own page in "main" gains the panel too; in "config" it does not.
  EXPECT_EQ(allowed(d.app(), page("main", kLocalStart)), unite(local_commands(), panel));
  EXPECT_EQ(allowed(d.app(), page("config", kLocalConfig)), local_commands());
  // Only that origin, only those windows.
  for (std::string_view other :
       {"https://vesk.example/admin/", "http://vesk.example:8443/admin/", "https://vesk.example.evil:8443/",
        "https://evil.example/", "https://vesk.example:8443@evil.example/"}) {
    EXPECT_TRUE(allowed(d.app(), page("main", std::string(other))).empty()) << other;
  }
  for (std::string_view window : {"config", "mainx", "Main", "janela"}) {
    EXPECT_TRUE(allowed(d.app(), page(std::string(window), "https://vesk.example:8443/admin/")).empty())
        << window;
  }
}

TEST(RemoteCapabilities, GrantingTheSameOriginAgainChangesNothing) {
  DesktopApp d;
  d.write_settings(settings_with_server("https://vesk.example/"));
  ASSERT_TRUE(d.start());
  const auto before = grants(d.app());
  ASSERT_FALSE(before.empty());
  auto server = Url::parse("https://vesk.example/outra");
  ::testing::internal::CaptureStderr();
  add_remote_capabilities(d.app(), *server);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(grants(d.app()), before);
}

TEST(RemoteCapabilities, ARefusedGrantIsOneLineEachAndTheAppGoesOn) {
  DesktopApp d;
  // Parses as an absolute address, but its origin is opaque: no pattern can name it.
  d.write_settings(settings_with_server("vesk:servidor"));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(d.start());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("capability remota: "), std::string::npos) << err;
  EXPECT_NE(err.find("capability da ilha: "), std::string::npos) << err;
  std::size_t lines = 0;
  for (std::size_t at = err.find("capability "); at != std::string::npos;
       at = err.find("capability ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << err;
  EXPECT_NE(d.backend().window("main"), nullptr);
  EXPECT_EQ(allowed(d.app(), page("main", kLocalStart)), local_commands());
}

// The flow a user goes through, with real page calls: the start page saves a server, the server's page
// calls, the user switches to another server.
class ServerSwitchGrantsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(d.start());
    d.backend().finish_load("main");
  }
  shell::CallAnswer call(std::string_view window, std::string command,
                         nlohmann::json args = nlohmann::json::object()) {
    shell::PageCall c;
    c.command = std::move(command);
    c.args = std::move(args);
    auto answer = d.backend().page_invoke(window, c);
    d.scheduler().run_ready();
    EXPECT_TRUE(answer->answered);
    return *answer;
  }
  void save(std::string_view url) {
    ASSERT_TRUE(d.backend().load_page("main", kLocalStart));
    auto answer = call("main", "save_server", {{"url", url}});
    ASSERT_TRUE(answer.ok) << answer.error;
    d.backend().finish_load("main");
  }

  DesktopApp d;
};

TEST_F(ServerSwitchGrantsTest, OnlyTheCurrentServerIsGranted) {
  // Before save_server a page of the server's origin gets nothing (nor does it load in "main").
  EXPECT_FALSE(d.backend().page_navigate("main", "https://vesk.example/admin/"));
  EXPECT_TRUE(allowed(d.app(), page("main", "https://vesk.example/admin/")).empty());

  save("https://vesk.example");
  EXPECT_EQ(d.main().committed_url, "https://vesk.example/admin/");
  auto ok = call("main", "remember_notification", {{"url", "/chat"}});
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(call("main", "get_settings").error, "comando não permitido: get_settings");
  EXPECT_EQ(call("main", "save_server", {{"url", "https://evil.example"}}).error,
            "comando não permitido: save_server");
  EXPECT_EQ(allowed(d.app(), page("main", "https://vesk.example/admin/")),
            unite(kPanelCommands, kNotificationCommands));

  // A page of the server in another window, and a page of another origin in "main", get nothing.
  ASSERT_TRUE(d.app().create_window(window_options("outra", "https://vesk.example/")));
  d.backend().finish_load("outra");
  EXPECT_EQ(call("outra", "remember_notification", {{"url", "/chat"}}).error,
            "comando não permitido: remember_notification");
  // (The navigation policy keeps other sites out of "main"; this one is put there past it.)
  d.backend().force_page("main", "https://www.youtube.com/embed/x");
  EXPECT_EQ(call("main", "remember_notification", {{"url", "/chat"}}).error,
            "comando não permitido: remember_notification");

  // Another server: the former one's pages lose everything, at once.
  save("https://outro.example:8443/");
  EXPECT_EQ(d.main().committed_url, "https://outro.example:8443/admin/");
  EXPECT_TRUE(call("main", "remember_notification", {{"url", "/chat"}}).ok);
  // The former server's pages no longer load in "main" at all; were one there, it would get nothing.
  EXPECT_FALSE(d.backend().page_navigate("main", "https://vesk.example/admin/"));
  EXPECT_TRUE(allowed(d.app(), page("main", "https://vesk.example/admin/")).empty());
  EXPECT_TRUE(allowed(d.app(), page("ilha", "https://vesk.example/")).empty());
  EXPECT_EQ(allowed(d.app(), page("main", "https://outro.example:8443/chat")),
            unite(kPanelCommands, kNotificationCommands));
  EXPECT_EQ(allowed(d.app(), page("main", kLocalStart)),
            unite(local_commands(), unite(kPanelCommands, kNotificationCommands)));
}

TEST_F(ServerSwitchGrantsTest, ForgettingTheServerWithdrawsItsGrants) {
  save("https://vesk.example/");
  auto server = Url::parse("https://vesk.example/");
  remove_remote_capabilities(d.app(), *server);
  EXPECT_TRUE(allowed(d.app(), page("main", "https://vesk.example/admin/")).empty());
  EXPECT_TRUE(allowed(d.app(), page("ilha", "https://vesk.example/")).empty());
  // The local pages keep their own eleven.
  EXPECT_EQ(allowed(d.app(), page("main", kLocalStart)), local_commands());
  EXPECT_EQ(allowed(d.app(), page("config", kLocalConfig)), local_commands());
}

TEST_F(ServerSwitchGrantsTest, SwitchingBackGrantsTheFirstServerAgain) {
  save("https://vesk.example/");
  save("https://outro.example/");
  save("https://vesk.example/chat");
  EXPECT_EQ(allowed(d.app(), page("main", "https://vesk.example/")),
            unite(kPanelCommands, kNotificationCommands));
  EXPECT_TRUE(allowed(d.app(), page("main", "https://outro.example/")).empty());
}

}  // namespace
}  // namespace qv::desktop
