// save_server and the internal-network rule for plain http: what is accepted, how it is stored and
// opened, and the exact answers for what is refused.
#include <gtest/gtest.h>

#include <stdexcept>

#include "desktop_fixture.h"
#include "notch.h"
#include "qv/shell/assets.h"
#include "server_address.h"

namespace qv::desktop {
namespace {

using testing::DesktopApp;
using testing::settings_with_server;

struct HostCase {
  const char* host;  // as typed after "http://"
  bool internal;
};

class InternalHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(InternalHostTest, Decides) {
  const auto& c = GetParam();
  auto url = Url::parse("http://" + std::string(c.host) + "/");
  ASSERT_TRUE(url) << c.host;
  EXPECT_EQ(is_internal_host(url->host_record()), c.internal) << c.host;
}

INSTANTIATE_TEST_SUITE_P(
    ServerAddress, InternalHostTest,
    ::testing::Values(
        // names
        HostCase{"localhost", true}, HostCase{"LOCALHOST", true}, HostCase{"LocalHost.", true},
        HostCase{"nas", true}, HostCase{"nas.", true}, HostCase{"nas...", true},
        HostCase{"api.localhost", true}, HostCase{"vesk.local", true}, HostCase{"VESK.LOCAL", true},
        HostCase{"vesk.lan", true}, HostCase{"a.b.internal", true}, HostCase{"casa.home.arpa", true},
        HostCase{"mac.tail1234.ts.net", true}, HostCase{"vesk.local.", true}, HostCase{"example.com", false},
        HostCase{"vesk.example", false}, HostCase{"local.example", false},
        HostCase{"vesk.localdomain", false}, HostCase{"evillan", true}, HostCase{"vesk.evillan", false},
        HostCase{"xts.net", false}, HostCase{"home.arpa", false},
        // IPv4, also in the parser's other notations
        HostCase{"10.1.2.3", true}, HostCase{"127.0.0.1", true}, HostCase{"172.16.0.1", true},
        HostCase{"172.31.255.254", true}, HostCase{"192.168.1.1", true}, HostCase{"100.64.0.1", true},
        HostCase{"100.127.255.255", true}, HostCase{"2130706433", true}, HostCase{"0x7f.1", true},
        HostCase{"172.15.0.1", false}, HostCase{"172.32.0.1", false}, HostCase{"192.169.0.1", false},
        HostCase{"100.63.0.1", false}, HostCase{"100.128.0.1", false}, HostCase{"169.254.1.1", false},
        HostCase{"0.0.0.0", false}, HostCase{"8.8.8.8", false}, HostCase{"11.0.0.1", false},
        // IPv6
        HostCase{"[::1]", true}, HostCase{"[fd12::1]", true}, HostCase{"[fc00::]", true},
        HostCase{"[fe80::1]", false}, HostCase{"[2001:db8::1]", false}, HostCase{"[::]", false},
        HostCase{"[::ffff:127.0.0.1]", false}, HostCase{"[fe00::1]", false}));

TEST(InternalHost, NoHostIsNotInternal) {
  EXPECT_FALSE(is_internal_host(std::nullopt));
  auto mail = Url::parse("mailto:x@vesk.example");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(is_internal_host(mail->host_record()));
}

const std::string kInvalid = "Endereço inválido. Ex.: " + std::string(kServerAddressExample);
const std::string kNotWeb = "Use um endereço http:// ou https://";
const std::string kInside =
    "O app só aceita http:// na rede interna (localhost, IP privado, nome .local/.lan ou Tailscale). Para um "
    "endereço público, use https://.";

TEST(ServerAddress, TheExampleIsAnHttpsAddress) {
  auto example = Url::parse(kServerAddressExample);
  ASSERT_TRUE(example);
  EXPECT_EQ(example->scheme(), "https");
  EXPECT_TRUE(example->has_host());
}

struct SaveCase {
  const char* name;
  std::string input;
  std::optional<std::string> stored;  // nothing: refused with `error`
  std::string error;
};

class SaveServerTest : public ::testing::TestWithParam<SaveCase> {};

// Called as the start page calls it: from the local page in the main window, through the bridge.
TEST_P(SaveServerTest, StoresTheServersRootOrAnswersTheError) {
  const auto& c = GetParam();
  DesktopApp d;
  ASSERT_TRUE(d.start());
  d.backend().finish_load("main");
  d.backend().user_close("main");
  shell::PageCall call;
  call.command = "save_server";
  call.args = {{"url", c.input}};
  auto answer = d.backend().page_invoke("main", call);
  d.scheduler().run_ready();
  ASSERT_TRUE(answer->answered);

  if (c.stored) {
    ASSERT_TRUE(answer->ok) << answer->error;
    EXPECT_TRUE(answer->value.is_null());
    auto file = d.read_settings();
    ASSERT_TRUE(file);
    auto settings = parse_settings(*file);
    ASSERT_TRUE(settings) << *file;
    EXPECT_EQ(settings->server_url, *c.stored);
    EXPECT_FALSE(settings->member_area);
    // The first address counts as a new origin: the admin start path opens, and the window comes forward.
    auto start = Url::parse(*c.stored);
    ASSERT_TRUE(start);
    EXPECT_EQ(d.main().url, start->origin().ascii_serialization() + "/admin/");
    EXPECT_TRUE(d.main().visible);
  } else {
    ASSERT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, c.error);
    EXPECT_FALSE(d.read_settings());
    EXPECT_EQ(d.main().url, shell::app_url("index.html"));
    EXPECT_FALSE(d.main().visible);
    EXPECT_FALSE(*app_state(d.app())->settings.with([](Settings& s) { return s.server_url.has_value(); }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    ServerAddress, SaveServerTest,
    ::testing::Values(
        SaveCase{"plain", "https://vesk.example", "https://vesk.example/", ""},
        SaveCase{"blanks_around", " \t https://vesk.example/ \n", "https://vesk.example/", ""},
        SaveCase{"unicode_blanks_around", "\u00a0\u3000https://vesk.example\u2003", "https://vesk.example/",
                 ""},
        SaveCase{"upper_case", "HTTPS://Vesk.EXAMPLE", "https://vesk.example/", ""},
        SaveCase{"path_query_fragment", "https://vesk.example:8443/a/b?c=d#painel",
                 "https://vesk.example:8443/#painel", ""},
        SaveCase{"credentials", "https://ana:segredo@vesk.example/x", "https://vesk.example/", ""},
        SaveCase{"default_port", "https://vesk.example:443/", "https://vesk.example/", ""},
        SaveCase{"http_default_port", "http://vesk.local:80", "http://vesk.local/", ""},
        SaveCase{"http_loopback", "http://127.0.0.1:8080/admin", "http://127.0.0.1:8080/", ""},
        SaveCase{"http_localhost", "http://LOCALHOST:3000", "http://localhost:3000/", ""},
        SaveCase{"http_single_label", "http://vesk.", "http://vesk./", ""},
        SaveCase{"http_private", "http://192.168.0.10", "http://192.168.0.10/", ""},
        SaveCase{"http_tailscale", "http://mac.tail1.ts.net", "http://mac.tail1.ts.net/", ""},
        SaveCase{"http_ipv6_unique_local", "http://[fd12::1]:8080", "http://[fd12::1]:8080/", ""},
        SaveCase{"idn_host", "https://café.example", "https://xn--caf-dma.example/", ""},
        SaveCase{"http_public_name", "http://vesk.example", std::nullopt, kInside},
        SaveCase{"http_public_ip", "http://8.8.8.8", std::nullopt, kInside},
        SaveCase{"http_link_local", "http://169.254.1.1", std::nullopt, kInside},
        SaveCase{"http_ipv6_link_local", "http://[fe80::1]", std::nullopt, kInside},
        SaveCase{"no_scheme", "vesk.example", std::nullopt, kInvalid},
        SaveCase{"empty", "", std::nullopt, kInvalid}, SaveCase{"only_blanks", "   ", std::nullopt, kInvalid},
        SaveCase{"no_host", "https://", std::nullopt, kInvalid},
        SaveCase{"bad_port", "https://vesk.example:70000", std::nullopt, kInvalid},
        SaveCase{"bad_ipv6", "https://[::1", std::nullopt, kInvalid},
        SaveCase{"host_and_port_reads_as_scheme", "vesk.example:8080", std::nullopt, kNotWeb},
        SaveCase{"mail", "mailto:ana@vesk.example", std::nullopt, kNotWeb},
        SaveCase{"file", "file:///etc/passwd", std::nullopt, kNotWeb},
        SaveCase{"ftp", "ftp://vesk.example", std::nullopt, kNotWeb},
        SaveCase{"web_socket", "wss://vesk.example", std::nullopt, kNotWeb},
        SaveCase{"deep_link_scheme", "qelvesk://login", std::nullopt, kNotWeb},
        SaveCase{"script", "javascript:alert(1)", std::nullopt, kNotWeb}),
    [](const auto& info) { return std::string(info.param.name); });

// The server configured before, and the member area it had.
class SaveServerOverTest : public ::testing::Test {
 protected:
  void start(bool member_area) {
    d.write_settings(settings_with_server("https://vesk.example/", member_area));
    ASSERT_TRUE(d.start());
    // A notch supervision without a running notch app: its session shows whether "sair" was meant.
    d.app().manage(std::make_shared<Notch>(d.scheduler().now()));
    notch_state(d.app())->session.with_or_die("t", [](NotchSession& s) {
      s.status = SessionStatus{SessionStatusKind::role, "dono"};
      s.delivered = true;
      s.origin = "https://vesk.example";
    });
  }
  Settings settings() {
    return *app_state(d.app())->settings.with([](Settings& s) { return s; });
  }
  SessionStatusKind notch_status() {
    return notch_state(d.app())->session.with_or_die("t", [](NotchSession& s) { return s.status.kind; });
  }

  testing::DesktopApp d;
};

TEST_F(SaveServerOverTest, SameOriginKeepsTheAreaAndTheSession) {
  start(true);
  ASSERT_TRUE(save_server(d.app(), "https://vesk.example:443/outra?x=1").ok());
  EXPECT_EQ(settings().server_url, "https://vesk.example/");
  EXPECT_TRUE(settings().member_area);
  EXPECT_EQ(notch_status(), SessionStatusKind::role);
  // The member area decides the start path.
  EXPECT_EQ(d.main().url, "https://vesk.example/");
  auto file = parse_settings(*d.read_settings());
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, settings());
}

TEST_F(SaveServerOverTest, NewOriginResetsTheAreaAndLogsTheNotchOut) {
  start(true);
  ASSERT_TRUE(save_server(d.app(), "https://outro.example/").ok());
  EXPECT_EQ(settings().server_url, "https://outro.example/");
  EXPECT_FALSE(settings().member_area);
  EXPECT_EQ(notch_status(), SessionStatusKind::needs_login);
  EXPECT_EQ(d.main().url, "https://outro.example/admin/");
  auto file = parse_settings(*d.read_settings());
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, settings());
}

TEST_F(SaveServerOverTest, PortIsPartOfTheOrigin) {
  start(true);
  ASSERT_TRUE(save_server(d.app(), "https://vesk.example:8443/").ok());
  EXPECT_FALSE(settings().member_area);
  EXPECT_EQ(notch_status(), SessionStatusKind::needs_login);
}

TEST_F(SaveServerOverTest, AnErrorChangesNothing) {
  start(true);
  const Settings before = settings();
  const std::string page = d.main().url;
  auto answer = save_server(d.app(), "http://vesk.example/");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), kInside);
  EXPECT_EQ(settings(), before);
  EXPECT_EQ(notch_status(), SessionStatusKind::role);
  EXPECT_EQ(d.main().url, page);
}

TEST(SaveServer, PoisonedSettingsAnswerStateUnavailableAndDoNothingElse) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  auto state = app_state(d.app());
  try {
    state->settings.with([](Settings&) -> int { throw std::runtime_error("falha no meio"); });
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state->settings.poisoned());
  const std::string page = d.main().url;
  auto answer = save_server(d.app(), "https://vesk.example/");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "estado indisponível");
  EXPECT_FALSE(d.read_settings());
  EXPECT_EQ(d.main().url, page);
  // No grant was made for the address that was not stored.
  shell::Caller server_page{"main", "main", false, "https://vesk.example/admin/"};
  EXPECT_FALSE(d.app().authority().allowed("open_settings", server_page));
}

}  // namespace
}  // namespace qv::desktop
