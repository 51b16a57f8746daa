// The main window's navigation, new-window and media policies and the road to the default browser,
// through the headless backend: the decisions the web view gets and what reaches the opener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "page_policies.h"
#include "qv/shell/assets.h"

namespace qv::desktop {
namespace {

using testing::DesktopApp;
using testing::settings_with_server;

// The address of the app's own start page, taken from app_url so the tables below follow the app's
// scheme instead of spelling it out.
const std::string kLocalStart = shell::app_url("index.html");

// One navigation and its expected outcome. A refusal has two forms: handed to the browser (allowed
// false, to_browser true) or dropped altogether (both false). No row sets both to true.
struct NavigationCase {
  const char* name;
  std::string shown;  // what "main" shows when the navigation is asked for
  std::string url;
  bool allowed;
  bool to_browser;
  bool in_frame = false;  // a sub-frame's navigation; otherwise the top frame's
};

// The verdict depends on the address, the page on show and the frame that asks. The same player
// address loads in a sub-frame of a server page, yet goes to the browser when it would become the
// top document.
TEST(NavigationPolicy, WithAServerConfigured) {
  const std::string server_page = "https://vesk.example/admin/";
  // Near misses sit beside the rule they test. Port 443 is the https default, so writing it still
  // means the server, while 8443 does not. For downloads the query is compared after unescaping:
  // "dl=%31" reads as dl=1 and leaves for the browser, while "dl=1x", "DL=1" and "dl=2" load as
  // ordinary pages.
  const std::vector<NavigationCase> cases = {
      {"asset scheme", server_page, shell::app_url("config.html"), true, false},
      {"about", server_page, "about:blank", true, false},
      {"server page", kLocalStart, "https://vesk.example/chat?x=1", true, false},
      {"server, default port written", kLocalStart, "https://vesk.example:443/admin/", true, false},
      {"signed download", server_page, "https://vesk.example/f/a.pdf?dl=1", false, true},
      {"signed download, escaped", server_page, "https://vesk.example/f/a.pdf?x=2&dl=%31", false, true},
      {"dl=1x", server_page, "https://vesk.example/f?dl=1x", true, false},
      {"DL=1", server_page, "https://vesk.example/f?DL=1", true, false},
      {"dl=2", server_page, "https://vesk.example/f?dl=2", true, false},
      {"other port", server_page, "https://vesk.example:8443/", false, true},
      {"http, same host", server_page, "http://vesk.example/", false, true},
      {"other site", server_page, "https://other.example/page", false, true},
      {"local page over http", server_page, "http://localhost:1430/index.html", false, true},
      {"player in a server page", server_page, "https://www.youtube.com/embed/abc", true, false, true},
      {"player, host in upper case", server_page, "https://WWW.YouTube.com/embed/abc", true, false, true},
      {"no-cookie player", server_page, "https://youtube-nocookie.com/embed/abc", true, false, true},
      // A page that sets its own location to an embed would put a foreign document, with the page bridge,
      // in the main window.
      {"player as the top document", server_page, "https://www.youtube.com/embed/abc", false, true},
      {"map as the top document", server_page, "https://www.google.com/maps/embed?pb=1", false, true},
      {"player, not an embed path", server_page, "https://www.youtube.com/watch?v=abc", false, true},
      {"player over http", server_page, "http://www.youtube.com/embed/abc", false, true},
      {"player under the start page", kLocalStart, "https://www.youtube.com/embed/abc", false, true},
      {"player under another player", "https://www.youtube.com/embed/x", "https://m.youtube.com/embed/a",
       false, true},
      {"map, /maps with output=embed", server_page, "https://google.com/maps?q=x&output=embed", true, false,
       true},
      {"map, /maps/embed", server_page, "https://www.google.com/maps/embed?pb=1", true, false, true},
      {"map, /maps/place", server_page, "https://www.google.com/maps/place/x", false, true},
      {"map, output=embed elsewhere", server_page, "https://google.com/search?output=embed", false, true},
      {"maps host, output=embed", server_page, "https://maps.google.com/?output=embed", true, false, true},
      {"maps host, plain", server_page, "https://maps.google.com/place", false, true},
      {"server's own blob (a file made by the page)", server_page, "blob:https://vesk.example/5f0e-11", true,
       false},
      {"another site's blob", server_page, "blob:https://other.example/5f0e-11", false, false},
      {"data address", server_page, "data:text/html,<b>x</b>", false, false},
      {"file address", server_page, "file:///etc/passwd", false, false},
      {"javascript address", server_page, "javascript:alert(1)", false, false},
      {"mail", server_page, "mailto:a@vesk.example", false, true},
  };
  for (const NavigationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each row, so opened_urls() starts empty and its size counts this row's
    // navigation alone.
    DesktopApp d;
    // Written before start(), so that the app comes up with the server already configured.
    d.write_settings(settings_with_server("https://vesk.example/"));
    ASSERT_TRUE(d.start());
    d.backend().finish_load("main");
    // Past the navigation policy, which keeps an embed from being the top document.
    d.backend().force_page("main", c.shown);
    // The returned value is the policy's decision. Only in_frame picks the road: the sub-frame
    // call or the top-frame one.
    EXPECT_EQ(
        c.in_frame ? d.backend().frame_navigate("main", c.url) : d.backend().page_navigate("main", c.url),
        c.allowed);
    // The window's address changes only for an allowed top-frame navigation. An allowed embed in a
    // sub-frame leaves it at c.shown, just as a refusal does.
    EXPECT_EQ(d.backend().window("main")->url, c.allowed && !c.in_frame ? c.url : c.shown);
    if (c.to_browser) {
      // Fatal on purpose: the next line reads element 0, which must not happen on an empty list.
      ASSERT_EQ(d.backend().opened_urls().size(), 1u);
      // The opener receives the address as the parser writes it, so the comparison is with the
      // parsed href and not with the row's text. A row with to_browser set must therefore hold an
      // address that parses.
      EXPECT_EQ(d.backend().opened_urls()[0], Url::parse(c.url)->href());
    } else {
      // Holds for pages that load and also for the addresses that go nowhere: another site's blob,
      // data, file and javascript must not reach the opener.
      EXPECT_TRUE(d.backend().opened_urls().empty());
    }
  }
}

// No settings are written here, so vesk.example is a site like any other and goes to the browser,
// although the same address loads in the test above once it is configured.
TEST(NavigationPolicy, WithoutAServerOnlyTheAppsOwnPagesLoad) {
  const std::vector<NavigationCase> cases = {
      {"asset scheme", kLocalStart, shell::app_url("index.html"), true, false},
      {"about", kLocalStart, "about:blank", true, false},
      {"a would-be server", kLocalStart, "https://vesk.example/", false, true},
      {"player", kLocalStart, "https://www.youtube.com/embed/abc", false, true},
      {"local page over http", kLocalStart, "http://localhost:1430/index.html", false, true},
  };
  for (const NavigationCase& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopApp d;
    ASSERT_TRUE(d.start());
    d.backend().finish_load("main");
    EXPECT_EQ(d.backend().page_navigate("main", c.url), c.allowed);
    EXPECT_EQ(d.backend().opened_urls().size(), c.to_browser ? 1u : 0u);
  }
}

// Looks at the window's state after a refusal: the committed address, the current address and the
// loading flag must all be as if the link had not been followed.
TEST(NavigationPolicy, ALinkToAnotherSiteNeverLoadsInTheMainWindow) {
  DesktopApp d;
  d.write_settings(settings_with_server("https://vesk.example/"));
  ASSERT_TRUE(d.start());
  d.backend().finish_load("main");
  EXPECT_FALSE(d.backend().page_navigate("main", "https://other.example/"));
  EXPECT_EQ(d.main().committed_url, "https://vesk.example/admin/");
  EXPECT_EQ(d.main().url, "https://vesk.example/admin/");
  EXPECT_FALSE(d.main().loading);
}

// An empty error selects the success branch, where opened is compared. Otherwise the error text is
// compared and the opener must have received nothing.
struct BrowserCase {
  const char* name;
  std::string text;
  std::string error;   // empty: success
  std::string opened;  // what the opener got; empty: nothing
};

TEST(OpenInBrowser, SchemesHostsAndTheOpenersAnswer) {
  const std::vector<BrowserCase> cases = {
      {"https", "https://other.example/a b?x=1", "", "https://other.example/a%20b?x=1"},
      {"surrounding blanks", " \t\u00a0https://other.example/\n", "", "https://other.example/"},
      {"http", "http://127.0.0.1:9/", "", "http://127.0.0.1:9/"},
      {"mailto has no host", "mailto:ana@vesk.example", "", "mailto:ana@vesk.example"},
      {"ftp", "ftp://files.example/x", "esquema não permitido: ftp", ""},
      {"file", "file:///etc/passwd", "esquema não permitido: file", ""},
      {"javascript", "javascript:alert(1)", "esquema não permitido: javascript", ""},
      {"bare host", "vesk.example", "endereço inválido", ""},
      {"nothing after the slashes", "https://", "endereço inválido", ""},
      {"empty", "", "endereço inválido", ""},
      {"blanks only", "   ", "endereço inválido", ""},
  };
  for (const BrowserCase& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopApp d;
    ASSERT_TRUE(d.start());
    auto opened = open_in_browser(d.app(), c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(opened.ok()) << opened.error();
      // Comparing the whole list also catches an address that is opened twice.
      EXPECT_EQ(d.backend().opened_urls(), std::vector<std::string>{c.opened});
    } else {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error(), c.error);
      EXPECT_TRUE(d.backend().opened_urls().empty());
    }
  }
}

// The same checks reached from a page through the bridge: success answers null, and an error
// arrives as text, whether it comes from the scheme check or from the opener.
TEST(OpenExternal, ServerPagesGetTheBrowsersAnswer) {
  DesktopApp d;
  d.write_settings(settings_with_server("https://vesk.example/"));
  ASSERT_TRUE(d.start());
  d.backend().finish_load("main");
  auto call = [&](std::string url) {
    shell::PageCall c;
    c.command = "open_external";
    c.args = {{"url", std::move(url)}};
    auto a = d.backend().page_invoke("main", c);
    // The scheduler is run by hand, so ready work is carried out here before the answer is read.
    d.scheduler().run_ready();
    EXPECT_TRUE(a->answered);
    return *a;
  };
  auto ok = call("https://other.example/");
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.value, nullptr);
  EXPECT_EQ(call("gopher://x").error, "esquema não permitido: gopher");
  // From here on the opener itself fails, and its message must reach the page unchanged.
  d.backend().set_open_error("Nenhum aplicativo para o endereço");
  EXPECT_EQ(call("https://other.example/b").error, "Nenhum aplicativo para o endereço");
  // The failed open is listed too, because its address did reach the opener. The gopher address is
  // absent: it was refused before that.
  EXPECT_EQ(d.backend().opened_urls(),
            (std::vector<std::string>{"https://other.example/", "https://other.example/b"}));
}

TEST(NewWindowPolicy, TheAddressGoesToTheBrowserAndNoWindowIsMade) {
  DesktopApp d;
  d.write_settings(settings_with_server("https://vesk.example/"));
  ASSERT_TRUE(d.start());
  d.backend().finish_load("main");
  // A page of the configured server would load by plain navigation, but a request for a new window
  // sends even that to the browser.
  d.backend().page_new_window("main", "https://vesk.example/chat");
  // A blob address means something only inside the web view that made it, so it is dropped. The
  // list below holds just the chat address after both calls.
  d.backend().page_new_window("main", "blob:https://vesk.example/1234");
  EXPECT_EQ(d.backend().opened_urls(), std::vector<std::string>{"https://vesk.example/chat"});
  EXPECT_EQ(d.backend().labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(d.main().committed_url, "https://vesk.example/admin/");
}

struct MediaCase {
  const char* name;
  std::string server;  // empty: none configured
  std::string shown;
  std::vector<shell::MediaKind> kinds;
  shell::MediaDecision expected;
};

// The microphone is granted without a question only when it is asked for alone, by an https page
// of the configured server. Every other row falls back to the prompt; none expects a refusal.
TEST(MediaPolicy, TheServersSecurePagesGetTheMicrophone) {
  using shell::MediaDecision;
  using shell::MediaKind;
  // Each row changes one condition of the first: another kind of capture, a second kind beside the
  // microphone, http instead of https, a local page, or no server at all.
  const std::vector<MediaCase> cases = {
      {"https server page, microphone",
       "https://vesk.example/",
       "https://vesk.example/chat",
       {MediaKind::microphone},
       MediaDecision::grant},
      {"https server page, camera",
       "https://vesk.example/",
       "https://vesk.example/chat",
       {MediaKind::camera},
       MediaDecision::prompt},
      {"https server page, both",
       "https://vesk.example/",
       "https://vesk.example/chat",
       {MediaKind::microphone, MediaKind::camera},
       MediaDecision::prompt},
      {"https server page, screen",
       "https://vesk.example/",
       "https://vesk.example/chat",
       {MediaKind::display},
       MediaDecision::prompt},
      {"http server page",
       "http://vesk.example/",
       "http://vesk.example/chat",
       {MediaKind::microphone},
       MediaDecision::prompt},
      {"local start page",
       "https://vesk.example/",
       kLocalStart,
       {MediaKind::microphone},
       MediaDecision::prompt},
      {"no server", "", kLocalStart, {MediaKind::microphone}, MediaDecision::prompt},
  };
  for (const MediaCase& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopApp d;
    if (!c.server.empty()) d.write_settings(settings_with_server(c.server));
    ASSERT_TRUE(d.start());
    d.backend().finish_load("main");
    // After start the window may already show the wanted page, as with no server. Otherwise, as
    // for /chat when the app opened /admin/, it is loaded first, because the decision depends on
    // the page that asks.
    if (d.main().committed_url != c.shown) {
      ASSERT_TRUE(d.backend().load_page("main", c.shown));
    }
    // One decision covers the whole list of kinds, so microphone and camera together get the
    // stricter answer, the prompt.
    EXPECT_EQ(d.backend().request_media("main", c.kinds), c.expected);
  }
}

}  // namespace
}  // namespace qv::desktop
