// The main window's page scripts and policies in the real engine (WebKitGTK under Xvfb, on a private
// session bus), with the server and other sites as real servers on loopback: desktop notifications from
// the page's Notification, the settings key, the right-click menu, links and window.open going to the
// default browser, frame links, downloads with their page events, and the session-end snippet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "qv/testing/fake_peer.h"
#include "server_switch.h"

namespace qv::desktop {
namespace {

using qv::testing::FakePeer;
using qv::testing::Reply;
using testing::FakeNotificationService;
using testing::GuiApp;

// Pages carry accented Portuguese text, so the charset is named here. The status is not set and
// stays at Reply's own default.
Reply html(std::string body) {
  return Reply{.body = std::move(body), .content_type = "text/html; charset=utf-8"};
}

// The search resumes after the inserted text, so a replacement that contains `what` is not
// replaced again: "a" to "aa" in "aba" gives "aaba", resumes at 2, finds the last "a" at 3 and
// ends with "aabaa". `what` must not be empty, since an empty string is found at every position.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// The JSON is joined by hand with no escaping, which holds as long as the base URL has no quote or
// backslash. The slash before the closing quote belongs to the saved address.
std::string settings_for(const FakePeer& server) {
  return R"({"server_url": ")" + server.base_url() + R"(/"})";
}

// Gives the first matching POST, or nullopt while none has come. A body that is not JSON, even an
// empty one, gives a discarded value instead of an exception, so the result still counts as
// "arrived"; callers that read fields must check what they got.
std::optional<nlohmann::json> posted(const FakePeer& peer, std::string_view path) {
  for (const auto& r : peer.requests()) {
    if (r.method == "POST" && r.path == path) return nlohmann::json::parse(r.body, nullptr, false);
  }
  return std::nullopt;
}

// Used where the order of arrival is not fixed. Duplicates are kept, so an address opened twice
// still makes a comparison fail.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

constexpr std::string_view kScriptsPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Scripts</title></head><body>
<div id="vazio" style="height:40px">área vazia</div>
<p id="texto">um parágrafo para selecionar</p>
<a id="fora" href="@OTHER@/fora">fora</a>
<a id="mesma-blank" href="/chat" target="_blank">mesma origem, nova aba</a>
<a id="meio" href="/meio">clique do meio</a>
<a id="dl1" href="/arquivo?dl=1" download>link assinado</a>
<a id="hash" href="#secao">seção</a>
<a id="mail" href="mailto:ana@vesk.example">e-mail</a>
<a id="baixar" href="/files/relatorio.txt" download target="_blank">baixar</a>
<img id="img" alt="imagem" width="4" height="4">
<input id="campo"><pre><code id="codigo">x = 1</code></pre>
<script>
(async function () {
  const r = {};
  const events = [];
  window.addEventListener('vesk-download', (e) => events.push(e.detail));
  r.permission = Notification.permission;
  r.requested = await Notification.requestPermission();
  new Notification('Título', { body: 'Corpo', data: { url: '/chat' } });
  new Notification('Só título');
  r.desktop = window.__QEL_VESK_DESKTOP__ === true;
  r.frameFlagInTop = window.__QEL_VESK_FRAME_LINKS__ === true;
  const key = (o) => !document.body.dispatchEvent(
      new KeyboardEvent('keydown', Object.assign({ key: ',', bubbles: true, cancelable: true }, o)));
  r.keys = { ctrl: key({ ctrlKey: true }), ctrlAlt: key({ ctrlKey: true, altKey: true }),
             meta: key({ metaKey: true }), ctrlShift: key({ ctrlKey: true, shiftKey: true }),
             plain: key({}) };
  const menu = (id) => !document.getElementById(id).dispatchEvent(
      new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
  r.menu = { vazio: menu('vazio'), fora: menu('fora'), img: menu('img'), campo: menu('campo'),
             codigo: menu('codigo') };
  const range = document.createRange();
  range.selectNodeContents(document.getElementById('texto'));
  window.getSelection().addRange(range);
  r.menu.selecao = menu('texto');
  window.getSelection().removeAllRanges();
  document.getElementById('fora').click();
  document.getElementById('mesma-blank').click();
  document.getElementById('meio').dispatchEvent(
      new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 }));
  document.getElementById('dl1').click();
  document.getElementById('hash').click();
  document.getElementById('mail').click();
  r.openAbsolute = window.open('@OTHER@/janela');
  r.openRelative = window.open('/relativo?x=1');
  r.path = location.pathname;
  document.getElementById('baixar').click();
  r.downloadTarget = document.getElementById('baixar').getAttribute('target');
  for (let i = 0; i < 150 && !events.some((e) => e.state !== 'started'); i++) {
    await new Promise((res) => setTimeout(res, 100));
  }
  r.events = events;
  await fetch('/resultado', { method: 'POST', body: JSON.stringify(r) });
})();
</script></body></html>)html";

// Every test here runs on the one private session bus of this process.
class SessionBus : public ::testing::Environment {
 public:
  // GoogleTest calls this before the first test, so the bus exists before any GuiApp starts.
  void SetUp() override { bus_ = std::make_unique<testing::PrivateSessionBus>(); }
  // Ends the bus after the last test, ahead of the destruction of static objects.
  void TearDown() override { bus_.reset(); }
  // False, with no null access, before SetUp and after TearDown too.
  static bool ready() { return bus_ && bus_->ready(); }

 private:
  // Static, because tests ask through the class and hold no pointer to the registered environment.
  static inline std::unique_ptr<testing::PrivateSessionBus> bus_;
};
// The variable exists so that registration runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment and deletes it, so nothing here may do so.
[[maybe_unused]] const auto* const kSessionBus = ::testing::AddGlobalTestEnvironment(new SessionBus);

// The page does everything by itself while it loads and posts one report. The test then compares
// four records of the same run: that report, the commands the app received, the addresses the
// browser wrote down, and the notifications and files left behind.
TEST(GuiPageScripts, NotificationsKeysMenusLinksAndDownloads) {
  ASSERT_TRUE(SessionBus::ready()) << "dbus-daemon did not start";
  FakeNotificationService notifications;
  ASSERT_TRUE(notifications.ready());
  FakePeer server;
  FakePeer other;
  const std::string s = server.base_url();
  const std::string o = other.base_url();
  // The other site's address is known only once its peer runs, so it is put into the page here.
  server.route("GET", "/admin/", html(replace_all(std::string(kScriptsPage), "@OTHER@", o)));
  server.route("GET", "/files/relatorio.txt", Reply{.body = "conteúdo novo", .content_type = "text/plain"});
  server.route("POST", "/resultado", Reply{.status = 204, .content_type = ""});

  GuiApp gui;
  // A file of that name is already there: the download takes a free name next to it.
  std::ofstream(gui.downloads() / "relatorio.txt") << "antigo";
  // Must come before start(), since the page to load is chosen from the saved server address.
  gui.write_settings(settings_for(server));
  ASSERT_TRUE(gui.start());
  // The page makes nine link or window requests. "#secao" stays within the page and
  // /files/relatorio.txt becomes a download, which leaves seven for the browser. The list below is
  // checked against this count.
  const std::size_t external_count = 7;
  // The browser is a process of its own: wait for it to write down every address too.
  EXPECT_TRUE(gui.run_until(
      [&] { return posted(server, "/resultado").has_value() && gui.opened().size() >= external_count; }));

  // The wait above is an EXPECT, so the test goes on after a timeout; this stops it before fields
  // are read from a missing or malformed report.
  auto r = posted(server, "/resultado");
  ASSERT_TRUE(r && r->is_object());
  EXPECT_EQ((*r)["permission"], "granted");
  EXPECT_EQ((*r)["requested"], "granted");
  EXPECT_EQ((*r)["desktop"], true);
  // The frame-link script leaves its mark only in sub-frames; the next test sees the same flag
  // true inside one.
  EXPECT_EQ((*r)["frameFlagInTop"], false);
  // The three combinations reported as taken must match the three open_settings calls counted
  // below. Ctrl+Alt and a plain comma are left to the page.
  EXPECT_EQ((*r)["keys"],
            (nlohmann::json{
                {"ctrl", true}, {"ctrlAlt", false}, {"meta", true}, {"ctrlShift", true}, {"plain", false}}));
  // Only the empty area has its context menu event taken. Links, images, fields, code and selected
  // text keep theirs, which is why show_app_menu is expected exactly once.
  EXPECT_EQ((*r)["menu"], (nlohmann::json{{"vazio", true},
                                          {"fora", false},
                                          {"img", false},
                                          {"campo", false},
                                          {"codigo", false},
                                          {"selecao", false}}));
  // The page gets no window object back, for an absolute or a relative address, though both
  // addresses go to the browser.
  EXPECT_EQ((*r)["openAbsolute"], nullptr);
  EXPECT_EQ((*r)["openRelative"], nullptr);
  // None of the clicks moved the page. The pathname leaves out the fragment, so the "#secao" click
  // does not show here.
  EXPECT_EQ((*r)["path"], "/admin/");
  // The markup had target="_blank"; null means the attribute was gone once the link had been
  // clicked.
  EXPECT_EQ((*r)["downloadTarget"], nullptr);

  // What reached the app, through invoke and its permission check.
  const std::vector<nlohmann::json> remembered = {{{"url", "/chat"}}};
  // Just one call for two notifications: only the first carried a data.url to remember.
  EXPECT_EQ(gui.calls_of("remember_notification"), remembered);
  EXPECT_EQ(gui.calls_of("open_settings").size(), 3u);  // Ctrl, Cmd (Super), Ctrl+Shift; never with Alt
  EXPECT_EQ(gui.calls_of("show_app_menu").size(), 1u);
  std::vector<std::string> external;
  for (const auto& a : gui.calls_of("open_external")) external.push_back(a["url"]);
  // In the order the page's script made the requests, with relative addresses resolved against the
  // server. The /arquivo?dl=1 link has a download attribute and still goes to the browser, unlike
  // the one under /files.
  const std::vector<std::string> expected_external = {
      o + "/fora",   s + "/chat",        s + "/meio", s + "/arquivo?dl=1", "mailto:ana@vesk.example",
      o + "/janela", s + "/relativo?x=1"};
  // Compared unsorted, because the app records the calls in the order the single page sent them.
  EXPECT_EQ(external, expected_external);

  // The desktop notifications, then the download's.
  EXPECT_EQ(notifications.shown(),
            (std::vector<shell::Notification>{
                {"Título", "Corpo"},
                {"Só título", std::nullopt},
                {"Download concluído", "relatorio (1).txt está na pasta Downloads."}}));

  // The download landed next to the older file, which is untouched, and the page heard both steps.
  const std::string file_url = s + "/files/relatorio.txt";
  // The name is null at the start and is given only when the download is done, when it is the free
  // name chosen and not the one in the link. The url is absolute although the link was relative.
  EXPECT_EQ((*r)["events"],
            (nlohmann::json::array({{{"name", nullptr}, {"state", "started"}, {"url", file_url}},
                                    {{"name", "relatorio (1).txt"}, {"state", "done"}, {"url", file_url}}})));
  // A file that is missing reads as an empty string, so the comparison below fails instead of the
  // read.
  std::ifstream fresh(gui.downloads() / "relatorio (1).txt");
  std::string fresh_text((std::istreambuf_iterator<char>(fresh)), {});
  EXPECT_EQ(fresh_text, "conteúdo novo");
  std::ifstream old(gui.downloads() / "relatorio.txt");
  std::string old_text((std::istreambuf_iterator<char>(old)), {});
  EXPECT_EQ(old_text, "antigo");

  // The browser got every address the page sent it, and the other site was never loaded here.
  ASSERT_EQ(expected_external.size(), external_count);
  // Each address is written down by a separate browser process, so the order may differ from the
  // order of the calls.
  EXPECT_EQ(sorted(gui.opened()), sorted(expected_external));
  EXPECT_EQ(other.request_count(), 0u);
}

// A link, a location change and a redirect to another site: each goes to the browser and the server's
// page stays; inside a sandboxed frame of the server's page, a link to another site becomes a new-window
// request (and so goes to the browser) while a _top link and the frame's own links are left alone.
constexpr std::string_view kLeavingPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Saídas</title></head><body>
<a id="link" href="@OTHER@/por-link">outro site</a>
<iframe sandbox="allow-scripts allow-popups" src="/quadro" width="400" height="100"
></iframe>
<script>
(async function () {
  const wait = (ms) => new Promise((res) => setTimeout(res, ms));
  await wait(300);
  document.getElementById('link').click();
  await wait(500);
  location.href = '@OTHER@/por-location';
  await wait(1500);
  location.href = '/ir';
  await wait(1500);
  await fetch('/resultado', { method: 'POST', body: JSON.stringify({ path: location.pathname }) });
})();
</script></body></html>)html";

// The sandbox lacks allow-same-origin, so this frame has an opaque origin. Its POST still reaches
// the server because a plain string body needs no preflight, and the frame does not read the
// answer. Both links are clicked before their attributes are read, so a rewrite made at click time
// is in the report too; the _top link is only read.
constexpr std::string_view kFramePage = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body style="margin:0">
<a id="fora" href="@OTHER@/de-quadro" style="display:block;height:60px;font-size:40px">outro site</a>
<a id="topo" href="@OTHER@/topo" target="_top">topo</a>
<a id="proprio" href="/outra-do-quadro">mesma origem</a>
<script>
var fora = document.getElementById('fora');
var proprio = document.getElementById('proprio');
proprio.addEventListener('click', function (e) { e.preventDefault(); });
// A script's click is no user gesture, so the engine's pop-up blocker stops the new window that the
// rewritten link asks for (a user's click reaches the new-window policy); the frame keeps its page
// either way. What is checked here is how the frame-link script rewrote the links.
fora.addEventListener('click', function (e) { e.preventDefault(); });
window.addEventListener('load', function () {
  proprio.click();
  fora.click();
  fetch('/quadro-resultado', { method: 'POST', body: JSON.stringify({
    installed: window.__QEL_VESK_FRAME_LINKS__ === true,
    foraTarget: fora.getAttribute('target'), foraRel: fora.getAttribute('rel'),
    topoTarget: document.getElementById('topo').getAttribute('target'),
    proprioTarget: proprio.getAttribute('target') }) });
});
</script></body></html>)html";

// The page tries to leave three times, about 3.8 seconds of waits in all, and posts its report
// last. A navigation that succeeded would have ended its script, so the report's arrival already
// shows that the page survived.
TEST(GuiPageScripts, AnotherSiteNeverLoadsInTheMainWindow) {
  FakePeer server;
  FakePeer other;
  const std::string s = server.base_url();
  const std::string o = other.base_url();
  server.route("GET", "/admin/", html(replace_all(std::string(kLeavingPage), "@OTHER@", o)));
  // The address itself is on the server, so the navigation may begin; the other site appears only
  // in the redirect. The policy has to act on that second address, and the browser must get the
  // target, not /ir.
  server.route(
      "GET", "/ir",
      Reply{.status = 302, .content_type = "", .headers = {{"Location", o + "/por-redirecionamento"}}});
  server.route("POST", "/resultado", Reply{.status = 204, .content_type = ""});
  server.route("GET", "/quadro", html(replace_all(std::string(kFramePage), "@OTHER@", o)));
  server.route("POST", "/quadro-resultado", Reply{.status = 204, .content_type = ""});

  GuiApp gui;
  gui.write_settings(settings_for(server));
  ASSERT_TRUE(gui.start());
  // The frame's link is not listed, since the frame cancels its own click after the rewrite.
  const std::vector<std::string> expected = {o + "/por-link", o + "/por-location",
                                             o + "/por-redirecionamento"};
  std::string shown;
  // Both reports and the browser's notes arrive independently, so all three are awaited. `shown`
  // keeps the last address read from the window while polling.
  EXPECT_TRUE(gui.run_until([&] {
    if (auto main = gui.app().get_window("main")) shown = main->url().value_or("");
    return posted(server, "/resultado").has_value() && posted(server, "/quadro-resultado").has_value() &&
           gui.opened().size() >= expected.size();
  }));

  auto r = posted(server, "/resultado");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["path"], "/admin/");
  EXPECT_EQ(shown, s + "/admin/");
  EXPECT_EQ(sorted(gui.opened()), sorted(expected));
  auto frame = posted(server, "/quadro-resultado");
  ASSERT_TRUE(frame);
  // Only the link to another site is changed: it gains the target and the rel. "_top" stays as
  // written, and null means that the same-origin link got no target.
  EXPECT_EQ(*frame, (nlohmann::json{{"installed", true},
                                    {"foraTarget", "_blank"},
                                    {"foraRel", "noopener"},
                                    {"topoTarget", "_top"},
                                    {"proprioTarget", nullptr}}));
  // The other site never saw a request from the app.
  EXPECT_EQ(other.request_count(), 0u);
}

// The session-end snippet when a switch begins: without the page hook the page answers at once; with a
// hook whose promise is rejected, after the hook has run.
struct SessionEndCase {
  // Printed with each failure through SCOPED_TRACE.
  const char* name;
  std::string hook;  // script defining the hook; empty for none
  // Whether the hook's POST must already be at the server when the page says it is ready.
  bool hook_runs;
};

TEST(GuiPageScripts, SessionEndSnippetWithAndWithoutThePageHook) {
  // The second hook rejects only after the server has answered its POST, so an app that waits for
  // the promise always finds /fim recorded. Ending in a rejection checks that a failing hook does
  // not hold up the switch.
  const std::vector<SessionEndCase> cases = {
      {"no hook", "", false},
      {"rejected hook",
       "window.__QEL_VESK_NOTCH_SESSION_END__ = function () {"
       "  return fetch('/fim', { method: 'POST' }).then(function () { return Promise.reject('falhou'); }); "
       "};",
       true},
  };
  // A new server and a new app for each case, so requests and calls are counted from zero.
  for (const SessionEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer server;
    // The hook is defined before /pronto is posted, so the test cannot begin the switch while the
    // hook is still missing.
    server.route("GET", "/admin/",
                 html("<!doctype html><html><body>servidor<script>" + c.hook +
                      "fetch('/pronto', { method: 'POST' });</script></body></html>"));
    server.route("POST", "/pronto", Reply{.status = 204, .content_type = ""});
    server.route("POST", "/fim", Reply{.status = 204, .content_type = ""});

    GuiApp gui;
    gui.write_settings(settings_for(server));
    ASSERT_TRUE(gui.start());
    // The step below runs again and again while /pronto stays on record; this flag lets the switch
    // begin only once.
    bool began = false;
    // Empty until the first ready call is seen. If none comes, the comparison with hook_runs fails
    // for either expected value.
    std::optional<bool> hook_ran_before_ready;
    std::string shown;
    EXPECT_TRUE(gui.run_until(
        [&] {
          // Ready alone is not enough: the run ends when the main window has also moved from the
          // server's page to the app's own index page.
          auto main = gui.app().get_window("main");
          shown = main ? main->url().value_or("") : "";
          return !gui.calls_of("server_switch_ready").empty() && shown == shell::app_url("index.html");
        },
        std::chrono::seconds(60),
        [&] {
          if (!began && posted(server, "/pronto")) {
            began = true;
            begin_server_switch(gui.app());
          }
          // Sampled once, at the first poll that sees the ready call, so a hook finishing later
          // cannot change the result. With the rejected hook /fim is there by then, giving true;
          // with no hook nothing posts it, giving false.
          if (!hook_ran_before_ready && !gui.calls_of("server_switch_ready").empty()) {
            hook_ran_before_ready = posted(server, "/fim").has_value();
          }
        }));
    // Exactly one, so the rejection must not make the page answer a second time.
    EXPECT_EQ(gui.calls_of("server_switch_ready").size(), 1u);
    EXPECT_EQ(hook_ran_before_ready, c.hook_runs);
    EXPECT_EQ(shown, shell::app_url("index.html"));
  }
}

}  // namespace
}  // namespace qv::desktop
