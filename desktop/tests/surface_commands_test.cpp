// The command surface's own commands: get_server, remember_notification and island_open with its path
// check.
#include <gtest/gtest.h>

#include "commands.h"
#include "desktop_fixture.h"
#include "qv/shell/assets.h"
#include "qv/url.h"

namespace qv::desktop {
namespace {

using testing::DesktopApp;
using testing::settings_with_server;

// A stored address and the answer for it; `expected` is JSON so that a row can ask for null as
// well as for text.
struct GetServerCase {
  const char* name;
  std::optional<std::string> settings;
  nlohmann::json expected;
};

class GetServerTest : public ::testing::TestWithParam<GetServerCase> {};

// Asks twice, by calling the function and through the page's bridge, so that the command's wiring
// is held to the same answer as the function.
TEST_P(GetServerTest, AnswersTheStoredAddressInNormalForm) {
  const auto& c = GetParam();
  DesktopApp d;
  if (c.settings) d.write_settings(*c.settings);
  ASSERT_TRUE(d.start());
  EXPECT_EQ(get_server(d.app()), c.expected);
  // The same through the start page's bridge.
  ASSERT_TRUE(d.backend().load_page("main", shell::app_url("index.html")));
  shell::PageCall call;
  call.command = "get_server";
  auto answer = d.backend().page_invoke("main", call);
  d.scheduler().run_ready();
  ASSERT_TRUE(answer->ok) << answer->error;
  EXPECT_EQ(answer->value, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Surface, GetServerTest,
    ::testing::Values(GetServerCase{"none_stored", std::nullopt, nullptr},
                      GetServerCase{"without_path", settings_with_server("https://vesk.example"),
                                    "https://vesk.example/"},
                      GetServerCase{"with_port_and_case", settings_with_server("HTTP://LOCALHOST:8080"),
                                    "http://localhost:8080/"},
                      GetServerCase{"does_not_parse", settings_with_server("vesk.example"), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A path as the caller gives it, before any check; `accepted` tells whether it may be opened under
// the server's admin area.
struct IslandOpenCase {
  const char* name;
  std::string path;
  bool accepted;
};

class IslandOpenTest : public ::testing::TestWithParam<IslandOpenCase> {};

// Starts with the window hidden on a loaded page, so that both effects of an accepted path can be
// seen: the new address and the window coming back. A refused path must cause neither.
TEST_P(IslandOpenTest, ChecksThePathThenOpensIt) {
  const auto& c = GetParam();
  DesktopApp d;
  d.write_settings(settings_with_server("https://vesk.example/"));
  ASSERT_TRUE(d.start());
  d.backend().finish_load("main");
  d.backend().user_close("main");
  ASSERT_FALSE(d.main().visible);
  const std::string before = d.main().url;

  auto answer = island_open(d.app(), c.path);
  // Navigation and showing are checked only after the queued work has run; for a refused path this
  // also rules out a late effect.
  d.scheduler().run_ready();
  if (c.accepted) {
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_TRUE(answer->is_null());
    auto expected = Url::parse("https://vesk.example/admin" + c.path);
    ASSERT_TRUE(expected);
    EXPECT_EQ(d.main().url, expected->href());
    EXPECT_TRUE(d.main().visible);
  } else {
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "caminho inválido");
    EXPECT_EQ(d.main().url, before);
    EXPECT_FALSE(d.main().visible);
  }
}

// A path needs one leading slash, not followed by a second one, and may hold no backslash, control
// character or invalid UTF-8. The range of refused controls includes U+007F and runs through
// U+009F; U+00A0, the next character, is accepted. The nul row gives its length, 4, because a
// plain literal would end at the zero byte and become the valid path "/a".
INSTANTIATE_TEST_SUITE_P(
    Surface, IslandOpenTest,
    ::testing::Values(
        IslandOpenCase{"root", "/", true}, IslandOpenCase{"chat", "/chat", true},
        IslandOpenCase{"query", "/chat?voz=1", true},
        // Only decoded characters count: an escape is text.
        IslandOpenCase{"percent_encoded_tab", "/a%09b", true},
        IslandOpenCase{"percent_encoded_backslash", "/a%5Cb", true},
        IslandOpenCase{"non_breaking_space", "/a\u00a0b", true},
        IslandOpenCase{"accented", "/configura\u00e7\u00f5es", true}, IslandOpenCase{"empty", "", false},
        IslandOpenCase{"no_leading_slash", "chat", false},
        IslandOpenCase{"two_slashes", "//evil.example/x", false}, IslandOpenCase{"backslash", "/a\\b", false},
        IslandOpenCase{"backslash_first", "/\\evil.example", false}, IslandOpenCase{"tab", "/a\tb", false},
        IslandOpenCase{"newline", "/a\nb", false}, IslandOpenCase{"nul", std::string("/a\0b", 4), false},
        IslandOpenCase{"delete", "/a\x7f", false}, IslandOpenCase{"next_line_u0085", "/a\u0085b", false},
        IslandOpenCase{"c1_u009f", "/a\u009fb", false}, IslandOpenCase{"invalid_utf8", "/a\xff", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A stored server, the address a page hands over and the outcome. `error` is read only when
// `remembered` is empty.
struct RememberCase {
  const char* name;
  std::optional<std::string> server;
  std::string url;
  std::optional<std::string> remembered;  // nothing: the call fails with `error`
  std::string error;
};

class RememberNotificationTest : public ::testing::TestWithParam<RememberCase> {};

// Returns a copy taken under the lock, so the tests can inspect it without holding the state, and
// looking does not use the notification up.
std::optional<RememberedNotification> remembered(shell::App& app) {
  return pending_notification_state(app)->remembered.with_or_die("test", [](auto& r) { return r; });
}

// Checks what is kept and when it was kept, or, for a refusal, the message and that nothing was
// stored.
TEST_P(RememberNotificationTest, RemembersPagesOfTheServerOnly) {
  const auto& c = GetParam();
  DesktopApp d;
  if (c.server) d.write_settings(settings_with_server(*c.server));
  ASSERT_TRUE(d.start());
  // The main window must be without focus first; while it has the focus remember_notification
  // stores nothing, and the accepted rows would fail.
  d.backend().user_focus("main", false);
  d.scheduler().run_ready();
  // Moves the clock away from the start, so that the check of stored_at tells the time of the call
  // from the time of start-up.
  d.scheduler().advance(std::chrono::seconds(42));

  auto answer = remember_notification(d.app(), c.url);
  if (c.remembered) {
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_TRUE(answer->is_null());
    auto r = remembered(d.app());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->url, *c.remembered);
    EXPECT_EQ(r->stored_at, d.scheduler().now());
  } else {
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_FALSE(remembered(d.app()));
  }
}

const std::string kServer = "https://vesk.example/";

// Addresses are resolved against the stored server with its path: under /admin/, "chat/42" becomes
// /admin/chat/42 while "/chat/42" replaces the path. The result must then share scheme, host and
// port with the server. Port 443 is the default of https, so naming it changes nothing and it
// drops out of the normal form. A javascript address parses but lies outside the server, whereas
// port 99999 exceeds 65535 and does not parse at all, hence the different messages.
INSTANTIATE_TEST_SUITE_P(
    Surface, RememberNotificationTest,
    ::testing::Values(
        RememberCase{"no_server", std::nullopt, "/chat", std::nullopt, "sem servidor"},
        RememberCase{"unparsable_server", "vesk.example", "/chat", std::nullopt, "sem servidor"},
        RememberCase{"absolute_path", kServer + "admin/", "/chat/42", "https://vesk.example/chat/42", ""},
        RememberCase{"relative_path", kServer + "admin/", "chat/42", "https://vesk.example/admin/chat/42",
                     ""},
        RememberCase{"query_only", kServer, "?c=1", "https://vesk.example/?c=1", ""},
        RememberCase{"absolute_same_origin", kServer, "https://VESK.example:443/x#y",
                     "https://vesk.example/x#y", ""},
        RememberCase{"other_scheme", kServer, "http://vesk.example/x", std::nullopt,
                     "fora do servidor do Vesk"},
        RememberCase{"other_port", kServer, "https://vesk.example:8443/x", std::nullopt,
                     "fora do servidor do Vesk"},
        RememberCase{"other_host", kServer, "https://vesk.example.evil/x", std::nullopt,
                     "fora do servidor do Vesk"},
        RememberCase{"scheme_relative_other_host", kServer, "//evil.example/x", std::nullopt,
                     "fora do servidor do Vesk"},
        RememberCase{"script_address", kServer, "javascript:alert(1)", std::nullopt,
                     "fora do servidor do Vesk"},
        RememberCase{"does_not_parse", kServer, "https://[::1/x", std::nullopt, "endereço inválido"},
        RememberCase{"bad_port", kServer, "https://vesk.example:99999/", std::nullopt, "endereço inválido"}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks through the focus in three steps: away, where the address is kept; in front, where a new
// one is not; and away again until the focus returns and opens it.
TEST(RememberNotification, WhileMainHasTheFocusItForgetsInstead) {
  DesktopApp d;
  d.write_settings(settings_with_server(kServer));
  ASSERT_TRUE(d.start());
  d.backend().user_focus("main", false);
  d.scheduler().run_ready();
  ASSERT_TRUE(remember_notification(d.app(), "/a").ok());
  ASSERT_TRUE(remembered(d.app()));

  // Focused: the user is looking at the app, so there is nothing to open later.
  ASSERT_TRUE(d.app().get_window("main")->set_focus());
  // Lets the focus event take effect before the next call; it also takes the remembered "/a".
  d.scheduler().run_ready();
  ASSERT_TRUE(remember_notification(d.app(), "/b").ok());
  EXPECT_FALSE(remembered(d.app()));

  // The window's focus event opens what was remembered while it was away.
  d.backend().user_focus("main", false);
  d.scheduler().run_ready();
  // No time passes on the test's clock before the focus returns, so the entry is still young
  // enough to be opened.
  ASSERT_TRUE(remember_notification(d.app(), "/c").ok());
  d.backend().user_focus("main", true);
  d.scheduler().run_ready();
  EXPECT_EQ(d.main().url, "https://vesk.example/c");
  EXPECT_FALSE(remembered(d.app()));
}

// A missing window counts as not focused: the address is kept instead of the call failing.
TEST(RememberNotification, WithoutAMainWindowItRemembers) {
  DesktopApp d;
  d.write_settings(settings_with_server(kServer));
  ASSERT_TRUE(d.start());
  // Destroyed outright, because a user's close only hides the main window and it would still be
  // found.
  ASSERT_TRUE(d.app().get_window("main")->destroy());
  d.scheduler().run_ready();
  ASSERT_TRUE(remember_notification(d.app(), "/a").ok());
  auto r = remembered(d.app());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "https://vesk.example/a");
}

}  // namespace
}  // namespace qv::desktop
