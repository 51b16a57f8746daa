// The page bridge through the headless backend: what a page's call must pass before the app's dispatcher
// sees it, and what the page gets back.
#include <gtest/gtest.h>

#include <thread>

#include "qv/shell/assets.h"
#include "shell_fixture.h"

namespace qv::shell {
namespace {

using testing::ShellFixture;

// Each test starts with main open on a local page. invoke() sends a call as the window's own
// document would; tests that need a wrong key, address or frame fill in a PageCall and hand it to
// page_invoke(). Calls that get through are recorded in calls, and the responders of those left
// open wait in held.
class Bridge : public ShellFixture {
 protected:
  void SetUp() override {
    build();
    open_window("main", app_url("index.html"));
  }

  Capability painel() {
    Capability cap;
    cap.identifier = "painel-remoto";
    cap.remote_patterns = {"https://vesk.test/*"};
    cap.local = true;
    cap.windows = {"main"};
    cap.permissions = {"notification:default", "allow-open-settings"};
    return cap;
  }
};

// No capability is added here: what build() sets up already lets a local page in main call
// get_settings. The dispatcher receives the arguments unchanged, along with the window's label and
// the address of the calling document.
TEST_F(Bridge, AllowedCallReachesTheDispatcherAndAnswersThePage) {
  auto answer = invoke("main", "get_settings", {{"x", 1}});
  ASSERT_TRUE(answer->answered);
  EXPECT_TRUE(answer->ok) << answer->error;
  EXPECT_EQ(answer->value, nlohmann::json({{"ok", true}}));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].window, "main");
  EXPECT_EQ(calls[0].command, "get_settings");
  EXPECT_EQ(calls[0].args, nlohmann::json({{"x", 1}}));
  EXPECT_TRUE(calls[0].caller.local);
  EXPECT_EQ(calls[0].caller.window_label, "main");
  EXPECT_EQ(calls[0].caller.url, "qvapp://localhost/index.html");
}

TEST_F(Bridge, RefusedCallsNeverReachTheDispatcher) {
  // The capability is present on purpose. The refusals for config and remote then come from what
  // it covers, and not from there being no grant at all.
  ASSERT_TRUE(app->add_capability(painel()).ok());
  open_window("config", app_url("config.html"));
  open_window("remote", "https://vesk.test/admin/");
  struct Case {
    const char* name;
    std::string window;
    PageCall call;
    std::string error;
  };
  // A call given only a command counts as coming from the window's own document, so each case
  // below changes just what it is named for.
  auto call = [](std::string command) {
    PageCall c;
    c.command = std::move(command);
    return c;
  };
  PageCall wrong_key = call("get_settings");
  wrong_key.key = "AAAA";
  PageCall empty_key = call("get_settings");
  // An empty key is not the same as a key left unset: it is sent as it is and refused like a wrong
  // one.
  empty_key.key = "";
  PageCall foreign_frame = call("get_settings");
  foreign_frame.top = false;
  foreign_frame.href = "https://evil.test/frame.html";
  PageCall foreign_frame_claiming_local = call("get_settings");
  foreign_frame_claiming_local.top = false;
  // The local address appears only in the path. The origin is still evil.test, so a search for the
  // text anywhere in the address would be fooled.
  foreign_frame_claiming_local.href = "https://evil.test/qvapp://localhost/";
  // This is still a call from the top frame, so a foreign origin means the document was replaced,
  // which has an error of its own, apart from that of a foreign sub-frame.
  PageCall stale_document = call("get_settings");
  stale_document.href = "https://vesk.test/";
  PageCall not_json = call("get_settings");
  not_json.raw = "{not json";
  PageCall no_key = call("get_settings");
  // The message is complete except for the key, so the missing key is the only ground for refusing
  // it.
  no_key.raw = R"({"cmd":"get_settings","args":{},"href":"qvapp://localhost/index.html","top":true})";
  PageCall array = call("get_settings");
  array.raw = "[1,2]";
  PageCall bad_args = call("get_settings");
  bad_args.args = nlohmann::json::array({1});
  PageCall other_windows_key = call("get_settings");
  // This key is valid in the same app, but for config. Keys are tied to a window, so it does not
  // work in main.
  other_windows_key.key = headless->window("config")->page_key;

  // An empty error marks the row whose window does not exist, where no answer can come. Command
  // names are matched with their case, so the grant for get_settings does not cover Get_settings.
  const Case cases[] = {
      {"wrong key", "main", wrong_key, "chave de chamada inválida"},
      {"empty key", "main", empty_key, "chave de chamada inválida"},
      {"another window's key", "main", other_windows_key, "chave de chamada inválida"},
      {"foreign sub-frame", "main", foreign_frame, "chamada recusada: quadro de outra origem"},
      {"foreign sub-frame 2", "main", foreign_frame_claiming_local,
       "chamada recusada: quadro de outra origem"},
      {"document replaced", "main", stale_document, "chamada recusada: o documento mudou"},
      {"not json", "main", not_json, "chamada inválida"},
      {"no key", "main", no_key, "chamada inválida"},
      {"not an object", "main", array, "chamada inválida"},
      {"arguments not an object", "main", bad_args,
       "argumento inválido em get_settings: os argumentos devem ser um objeto"},
      {"not granted", "main", call("deny_me"), "comando não permitido: deny_me"},
      {"command letter case", "main", call("Get_settings"), "comando não permitido: Get_settings"},
      {"other window", "ilha-x", call("get_settings"), ""},
      {"remote page, local command", "remote", call("get_settings"), "comando não permitido: get_settings"},
      {"granted in main only", "config", call("open_settings"), "comando não permitido: open_settings"},
  };
  for (const Case& c : cases) {
    auto answer = headless->page_invoke(c.window, c.call);
    if (c.error.empty()) {
      EXPECT_FALSE(answer->answered) << c.name;  // no such window: nothing to answer
      continue;
    }
    ASSERT_TRUE(answer->answered) << c.name;
    EXPECT_FALSE(answer->ok) << c.name;
    EXPECT_EQ(answer->error, c.error) << c.name;
  }
  // One check serves the whole table, since a single refused call that got through would leave an
  // entry here.
  EXPECT_TRUE(calls.empty());
}

// A sub-frame may call when its origin equals that of the top document, even though its path
// differs. The caller's address is then the frame's own and not that of index.html.
TEST_F(Bridge, SameOriginSubFrameMayCall) {
  PageCall c;
  c.command = "get_settings";
  c.top = false;
  c.href = "qvapp://localhost/frame.html";
  auto answer = headless->page_invoke("main", c);
  ASSERT_TRUE(answer->answered);
  EXPECT_TRUE(answer->ok) << answer->error;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].caller.url, "qvapp://localhost/frame.html");
}

// The same command is tried under changing conditions: without the capability, with it, from a
// window it does not name, and from a host that only looks like the granted one.
TEST_F(Bridge, RemotePagesNeedTheirCapabilityAndTheirOrigin) {
  open_window("painel", "https://vesk.test/admin/");
  // The capability names the window "main"; load the server there.
  ASSERT_TRUE(headless->load_page("main", "https://vesk.test/admin/"));
  EXPECT_EQ(invoke("main", "open_settings")->error, "comando não permitido: open_settings");
  ASSERT_TRUE(app->add_capability(painel()).ok());
  auto ok = invoke("main", "open_settings");
  EXPECT_TRUE(ok->ok) << ok->error;
  EXPECT_EQ(invoke("painel", "open_settings")->error, "comando não permitido: open_settings");
  // The host begins with vesk.test but does not end there, so a plain prefix comparison would let
  // it in.
  ASSERT_TRUE(headless->load_page("main", "https://vesk.test.evil/admin/"));
  EXPECT_EQ(invoke("main", "open_settings")->error, "comando não permitido: open_settings");
  // Of the four calls only the second was let through.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].caller.local);
  EXPECT_EQ(calls[0].caller.url, "https://vesk.test/admin/");
}

TEST_F(Bridge, CallsFollowTheCommittedDocumentNotTheOneLoading) {
  ASSERT_TRUE(app->add_capability(painel()).ok());
  ASSERT_TRUE(headless->load_page("main", "https://evil.test/"));
  // evil.test starts loading the granted server; until that commits, evil.test's calls are its own.
  ASSERT_TRUE(headless->page_navigate("main", "https://vesk.test/admin/"));
  // The page shown is still evil.test, but the call claims the address that is loading. The claim
  // is compared with the committed document and refused.
  PageCall forged;
  forged.command = "open_settings";
  forged.href = "https://vesk.test/admin/";
  EXPECT_EQ(headless->page_invoke("main", forged)->error, "chamada recusada: o documento mudou");
  // Here the page gives its true address, so it passes the document check and is stopped by the
  // missing grant instead.
  EXPECT_EQ(invoke("main", "open_settings")->error, "comando não permitido: open_settings");
  // Finishing the load commits the granted page, and the call that was just refused now succeeds.
  headless->finish_load("main");
  EXPECT_TRUE(invoke("main", "open_settings")->ok);
}

TEST_F(Bridge, UnknownAndUnansweredCommands) {
  auto unknown = invoke("main", "unhandled");
  EXPECT_EQ(unknown->error, "comando desconhecido: unhandled");
  ASSERT_EQ(calls.size(), 1u);  // the dispatcher was asked and said it does not know it

  auto later = invoke("main", "later");
  EXPECT_FALSE(later->answered);
  ASSERT_EQ(held.size(), 1u);
  // Destroying a Responder that was never used rejects the call, so the page is not left waiting.
  // On the main thread this takes effect at once, without running the scheduler.
  held.clear();  // dropped without an answer
  ASSERT_TRUE(later->answered);
  EXPECT_EQ(later->error, "comando terminou sem resposta");
}

TEST_F(Bridge, AnswersFromAnotherThreadArriveOnTheMainThread) {
  auto later = invoke("main", "later");
  ASSERT_EQ(held.size(), 1u);
  // The responder moves into the thread and is used and destroyed there. The first answer wins:
  // the reject that follows changes nothing.
  std::thread worker([r = std::move(held[0])]() mutable {
    r.resolve({{"message", "pronto"}});
    r.reject("ignored: a second answer");
  });
  worker.join();
  EXPECT_FALSE(later->answered);  // not before the main loop runs
  scheduler.run_ready();
  ASSERT_TRUE(later->answered);
  EXPECT_TRUE(later->ok);
  EXPECT_EQ(later->value, nlohmann::json({{"message", "pronto"}}));
}

TEST_F(Bridge, AnswerAfterTheAppIsGoneIsDropped) {
  auto later = invoke("main", "later");
  // Moving the responder out keeps it alive until the end of the test, beyond the app itself.
  Responder r = std::move(held[0]);
  held.clear();
  std::thread worker([&] { r.resolve(1); });
  // Joining puts the answer in the queue before the app is destroyed, which is the order this test
  // is about.
  worker.join();
  app.reset();
  scheduler.run_ready();  // the posted answer finds no app and does nothing
  EXPECT_FALSE(later->answered);
}

// The shell answers these plugin: commands itself, with no plugin added, and the dispatcher is not
// asked: calls is still empty at the end.
TEST_F(Bridge, ShellCommands) {
  struct Case {
    const char* command;
    nlohmann::json args;
    bool ok;
    nlohmann::json value;
    const char* error;
  };
  // Window commands act on the calling window unless the arguments name a label, so title fails
  // for nope although the caller exists. The "comando indisponível" rows are a different refusal
  // from a missing permission: the call was allowed, but nothing answers it.
  const Case cases[] = {
      {"plugin:app|name", {}, true, "Qel Vesk", ""},
      {"plugin:app|version", {}, true, "0.3.5", ""},
      {"plugin:app|identifier", {}, true, "test.qv.shell", ""},
      {"plugin:app|shell_version", {}, true, std::string(kShellVersion), ""},
      {"plugin:app|supports_multiple_windows", {}, true, true, ""},
      {"plugin:window|title", {}, true, "Qel Vesk", ""},
      {"plugin:window|inner_size", {}, true, {{"width", 800}, {"height", 600}}, ""},
      {"plugin:window|is_visible", {}, true, true, ""},
      {"plugin:window|is_focused", {}, true, false, ""},
      {"plugin:window|is_maximized", {}, true, false, ""},
      {"plugin:window|get_all_windows", {}, true, {"main"}, ""},
      {"plugin:window|title", {{"label", "nope"}}, false, nullptr, "janela não existe: nope"},
      {"plugin:webview|get_all_webviews", {}, true, {{{"label", "main"}, {"windowLabel", "main"}}}, ""},
      {"plugin:menu|new", {}, false, nullptr, "comando indisponível: plugin:menu|new"},
      {"plugin:window|scale_factor", {}, false, nullptr, "comando indisponível: plugin:window|scale_factor"},
      {"plugin:app|register_listener",
       {},
       false,
       nullptr,
       "comando indisponível: plugin:app|register_listener"},
      {"plugin:event|listen",
       {{"event", "x y"}, {"handler", 1}},
       false,
       nullptr,
       "argumento inválido em plugin:event|listen: `event` deve ser um nome de evento"},
  };
  for (const Case& c : cases) {
    // A {} in the args column builds a null JSON value. The bridge accepts only an object as
    // arguments, so null is turned into an empty one.
    auto a = invoke("main", c.command, c.args.is_null() ? nlohmann::json::object() : c.args);
    ASSERT_TRUE(a->answered) << c.command;
    EXPECT_EQ(a->ok, c.ok) << c.command << ": " << a->error;
    if (c.ok) {
      EXPECT_EQ(a->value, c.value) << c.command;
    } else {
      EXPECT_EQ(a->error, std::string(c.error)) << c.command;
    }
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(Bridge, PluginCommandsWithoutTheirPluginAreUnavailable) {
  // With notification:default granted, the call passes the permission check, and the error shows
  // that no plugin of that name is there to take it.
  ASSERT_TRUE(app->add_capability(painel()).ok());
  auto a = invoke("main", "plugin:notification|notify", {{"title", "Oi"}});
  ASSERT_TRUE(a->answered);
  EXPECT_EQ(a->error, "comando indisponível: plugin:notification|notify");
}

// The name ties the plugin to commands of the form plugin:notification|..., of which it answers
// only notify, sending the title back so that the test can recognise it.
class EchoPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  std::string page_script() const override { return "/* notification */"; }
  bool command(Invocation& call) override {
    // Returning false leaves the responder unused and hands the call back, and the bridge reports
    // the command as unavailable.
    if (call.plugin_command() != "notify") return false;
    // A missing title is answered with an empty string.
    call.responder.resolve(call.args.value("title", ""));
    return true;
  }
};

// The plugin goes into the builder, so it is present before the window opens and its script can be
// among the window's scripts. No window is opened here because the test needs its own
// init_scripts.
class BridgeWithPlugin : public ShellFixture {
 protected:
  void SetUp() override {
    build([](AppBuilder& b) { b.plugin(std::make_unique<EchoPlugin>()); });
  }
};

TEST_F(BridgeWithPlugin, PluginAnswersItsOwnCommandsAndItsScriptFollowsTheBridge) {
  WindowOptions options;
  options.init_scripts = {{"/* top */", ScriptFrames::top}, {"/* every frame */", ScriptFrames::all}};
  open_window("main", app_url("index.html"), options);
  Capability cap;
  cap.identifier = "n";
  cap.local = true;
  cap.windows = {"main"};
  cap.permissions = {"notification:default"};
  ASSERT_TRUE(app->add_capability(cap).ok());
  auto a = invoke("main", "plugin:notification|notify", {{"title", "Oi"}});
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->value, "Oi");
  // The permission covers this command too, so the plugin is asked and declines. The error is
  // therefore about availability and not about permission.
  EXPECT_EQ(invoke("main", "plugin:notification|is_permission_granted")->error,
            "comando indisponível: plugin:notification|is_permission_granted");

  const auto& scripts = headless->window("main")->scripts;
  // Two scripts belong to the bridge, one for the top frame and one for every frame. The plugin's
  // follows, then the two from the options in the order given, so later scripts run with the
  // bridge already in place.
  ASSERT_EQ(scripts.size(), 5u);
  EXPECT_EQ(scripts[0].frames, ScriptFrames::top);
  EXPECT_NE(scripts[0].source.find("__QV__"), std::string::npos);
  EXPECT_EQ(scripts[1].frames, ScriptFrames::all);
  EXPECT_EQ(scripts[2].source, "/* notification */");
  EXPECT_EQ(scripts[3].source, "/* top */");
  EXPECT_EQ(scripts[3].frames, ScriptFrames::top);
  EXPECT_EQ(scripts[4].frames, ScriptFrames::all);
}

// The key as the top-frame script carries it, read the way a page would see it in its own script.
std::string key_in(const std::string& script) {
  const std::string marker = "var key = '";
  const auto at = script.find(marker);
  if (at == std::string::npos) return {};
  // The key lies between the marker and the next quote. With the marker found at 10, its 11
  // characters put the key's start at 21; a closing quote at 64 gives a length of 64 - 10 - 11 =
  // 43.
  return script.substr(at + marker.size(), script.find('\'', at + marker.size()) - at - marker.size());
}

TEST_F(Bridge, TheKeyIsOnlyInTheTopFrameScriptAndFreshPerApp) {
  const auto& scripts = headless->window("main")->scripts;
  ASSERT_GE(scripts.size(), 2u);
  const std::string key = key_in(scripts[0].source);
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters when no padding is
  // added.
  EXPECT_EQ(key.size(), 43u);  // 32 random bytes, base64url
  EXPECT_EQ(key, headless->window("main")->page_key);
  // The second script also runs in sub-frames, so it must contain neither the key's value nor the
  // variable that would hold it.
  EXPECT_EQ(scripts[1].source.find(key), std::string::npos);
  EXPECT_EQ(scripts[1].source.find("var key"), std::string::npos);

  // A second app with the same window label and page must still come up with a different key.
  testing::ShellHarness other;
  other.build();
  other.open_window("main", app_url("index.html"));
  EXPECT_NE(key_in(other.headless->window("main")->scripts[0].source), key);
}

// A key read in one document and used once another document has replaced it: refused, and so is the
// answer to a call the old document made. The document shown keeps its key while a load is under way and
// after a load that fails.
TEST_F(Bridge, EachTopDocumentHasAKeyOfItsOwn) {
  // This refers to the backend's live record and is not a copy, so page_key and scripts change
  // under it as loads start and commit. Keys to be compared later are copied into strings.
  const HeadlessWindow& main = *headless->window("main");
  auto with_key = [&](const std::string& key, std::string command = "get_settings") {
    PageCall c;
    c.command = std::move(command);
    c.key = key;
    return headless->page_invoke("main", c);
  };
  const std::string first = main.page_key;
  ASSERT_TRUE(with_key(first)->ok);

  // A load starts: the next document's script carries a new key, which is no good before it commits.
  ASSERT_TRUE(headless->page_navigate("main", app_url("index.html#segundo")));
  // While a load is under way the two differ: scripts already holds the next document's key, while
  // page_key is still that of the document shown.
  const std::string second = key_in(main.scripts[0].source);
  EXPECT_NE(second, first);
  EXPECT_EQ(with_key(second)->error, "chave de chamada inválida");
  auto pending = with_key(first, "later");  // the old document's call, answered after it is gone
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(with_key(first)->ok);

  headless->finish_load("main");
  EXPECT_EQ(main.page_key, second);
  EXPECT_EQ(with_key(first)->error, "chave de chamada inválida");
  EXPECT_TRUE(with_key(second)->ok);
  // The command succeeds, yet the page's call ends in an error. The answer is held against the
  // document that asked, and since that one is gone its value is not passed on.
  held[0].resolve({{"para", "o documento antigo"}});
  ASSERT_TRUE(pending->answered);
  EXPECT_EQ(pending->error, "chamada recusada: o documento mudou");

  // A load that fails leaves the document and its key; the next one that commits gets a third key.
  ASSERT_TRUE(headless->page_navigate("main", app_url("index.html#falha")));
  headless->fail_load("main");
  EXPECT_TRUE(with_key(second)->ok);
  // The address differs from the earlier ones only after the #, yet the load counts as a new
  // document and brings a new key.
  ASSERT_TRUE(headless->load_page("main", app_url("index.html#terceiro")));
  const std::string third = main.page_key;
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);
  EXPECT_EQ(with_key(second)->error, "chave de chamada inválida");
  EXPECT_TRUE(with_key(third)->ok);
}

TEST_F(Bridge, EventsReachOnlyListeningPagesUntilTheirDocumentIsReplaced) {
  open_window("config", app_url("config.html"));
  // The page registers under an event name and a handler number, and both are needed again to take
  // the registration back.
  ASSERT_TRUE(invoke("main", "plugin:event|listen", {{"event", "vesk-download"}, {"handler", 7}})->ok);
  std::vector<nlohmann::json> heard;
  app->listen("from-page", [&](const nlohmann::json& p) { heard.push_back(p); });

  app->emit("vesk-download", {{"state", "done"}});
  app->emit("other", 1);
  const auto& evaluated = headless->window("main")->evaluated;
  // main gets one script for the event it listens to and none for the other name; config never
  // registered and gets nothing.
  ASSERT_EQ(evaluated.size(), 1u);
  // The leading window.__QV__&& makes the script do nothing in a page without the bridge, where a
  // direct call would throw. Name and payload are passed as JSON.
  EXPECT_EQ(evaluated[0], R"(window.__QV__&&window.__QV__._deliver("vesk-download",{"state":"done"}))");
  EXPECT_TRUE(headless->window("config")->evaluated.empty());

  // An event sent by a page also reaches the app's own listeners, with the array arriving as it
  // was sent.
  ASSERT_TRUE(invoke("config", "plugin:event|emit", {{"event", "from-page"}, {"payload", {1, 2}}})->ok);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], nlohmann::json({1, 2}));

  ASSERT_TRUE(invoke("main", "plugin:event|unlisten", {{"event", "vesk-download"}, {"handler", 7}})->ok);
  app->emit("vesk-download", 2);
  EXPECT_EQ(headless->window("main")->evaluated.size(), 1u);

  ASSERT_TRUE(invoke("main", "plugin:event|listen", {{"event", "vesk-download"}, {"handler", 8}})->ok);
  // The registration ends with the document that made it. The window and its address are the same
  // as before, but the count below stays at 1, so neither the payload 2 nor 3 was delivered.
  ASSERT_TRUE(headless->load_page("main", app_url("index.html")));  // a new document
  app->emit("vesk-download", 3);
  EXPECT_EQ(headless->window("main")->evaluated.size(), 1u);
}

// The name becomes part of the test's name, so it has to be unique and use only letters, digits
// and underscores.
struct ReservedEventCase {
  const char* name;
  const char* command;
  const char* event;
  bool allowed;
};

// WithParamInterface adds GetParam() to a fixture that already has its own base class. The leading
// :: is needed because a plain testing means the shell's own namespace here and not that of
// GoogleTest.
class ReservedEvents : public testing::ShellFixture, public ::testing::WithParamInterface<ReservedEventCase> {
 protected:
  void SetUp() override {
    build();
    open_window("main", app_url("index.html"));
  }
};

TEST_P(ReservedEvents, PagesMayListenToTheAppsOwnNamesButNotSendThem) {
  const auto& c = GetParam();
  int heard = 0;
  app->listen(c.event, [&](const nlohmann::json&) { ++heard; });
  // One set of arguments serves all three commands: target is for emit_to, handler for listen and
  // payload for the two that send. Fields a command has no use for do not make it fail.
  auto answer =
      invoke("main", c.command, {{"event", c.event}, {"target", "main"}, {"handler", 1}, {"payload", {"x"}}});
  ASSERT_TRUE(answer->answered);
  EXPECT_EQ(answer->ok, c.allowed) << answer->error;
  if (!c.allowed) {
    EXPECT_EQ(answer->error, std::string("evento reservado ao app: ") + c.event);
  }
  // The app's listener hears something only when the row sends and is allowed to. emit_plain gives
  // 1; listen_deep_link is allowed but sends nothing and gives 0; emit_deep_link is refused and
  // also gives 0.
  const bool sends = std::string_view(c.command) != "plugin:event|listen";
  EXPECT_EQ(heard, sends && c.allowed ? 1 : 0);
}

// The refused names contain ://. A single colon or a slash is not enough, so deep-link:new-url and
// a/b pass. Both emit and emit_to are tried with a reserved name, since the rule has to hold for
// either way of sending.
INSTANTIATE_TEST_SUITE_P(
    Names, ReservedEvents,
    ::testing::Values(
        ReservedEventCase{"emit_deep_link", "plugin:event|emit", "deep-link://new-url", false},
        ReservedEventCase{"emit_to_deep_link", "plugin:event|emit_to", "deep-link://new-url", false},
        ReservedEventCase{"emit_other_namespace", "plugin:event|emit", "shell://x", false},
        ReservedEventCase{"listen_deep_link", "plugin:event|listen", "deep-link://new-url", true},
        ReservedEventCase{"emit_plain", "plugin:event|emit", "deep-link:new-url", true},
        ReservedEventCase{"emit_to_plain", "plugin:event|emit_to", "a/b", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::shell
