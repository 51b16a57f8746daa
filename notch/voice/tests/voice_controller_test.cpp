// The voice conversation's life against the fake server: start and stop, the page path per role, the
// hand-off's failures and late results, the one hidden view, the host view, the demo content, and the
// microphone and navigation decisions.
#include <gtest/gtest.h>

#include "voice_fixture.h"

namespace qv::notch {
namespace {

using web::MediaCaptureRequest;

// Adds to the shared fixture a reader for the hand-off requests the fake server recorded, so a
// test can check which page was asked for and how many times.
class VoiceControllerTest : public VoiceTest {
 protected:
  // Returns the "path" field of each recorded hand-off body under the prefix. A body that is not
  // JSON, or has no path, throws and so fails the test. The default prefix fits the role "dono";
  // the role "pessoa" asks under /member/api.
  std::vector<std::string> handoff_paths(std::string_view prefix = "/admin/api") {
    std::vector<std::string> out;
    for (const auto& r : vesk.requests_to(std::string(prefix) + "/mobile/web-handoff")) {
      out.push_back(nlohmann::json::parse(r.body).at("path").get<std::string>());
    }
    return out;
  }
};

// Each row goes through the whole path: start, the hand-off request, its reply, and the load in
// the hidden view. The explicit argument wins over the store's live conversation, and without
// either the path has no id.
TEST_F(VoiceControllerTest, StartOpensThePageOfTheRoleWithTheConversation) {
  struct Row {
    const char* role;
    std::optional<std::string> argument;
    std::optional<std::string> live;  // the store's live conversation
    std::string want_path;
  };
  const Row rows[] = {
      {"dono", std::nullopt, std::nullopt, "/admin/embed/voz"},
      {"pessoa", std::nullopt, std::nullopt, "/embed/voz"},
      {"dono", "c1", std::nullopt, "/admin/embed/voz/c1"},
      {"pessoa", "c1", std::nullopt, "/embed/voz/c1"},
      {"dono", "", std::nullopt, "/admin/embed/voz/"},
      {"dono", std::nullopt, "live-7", "/admin/embed/voz/live-7"},
      {"dono", "c2", "live-7", "/admin/embed/voz/c2"},
      // An id is one path segment: it cannot reach another page of the server.
      {"dono", "a/../../config?x#y", std::nullopt, "/admin/embed/voz/a%2F..%2F..%2Fconfig%3Fx%23y"},
  };
  for (const Row& r : rows) {
    // The server outlives the rows, so its record is emptied first; otherwise the paths of earlier
    // rows would be counted too.
    vesk.peer().clear_requests();
    make_voice(r.role);
    // Must come after make_voice(), which builds a new store, and before the start, which reads
    // the live conversation.
    if (r.live) store->resume(*r.live, "t");
    start_loaded(r.argument);
    const std::string prefix = std::string(r.role) == "dono" ? "/admin/api" : "/member/api";
    EXPECT_EQ(handoff_paths(prefix), std::vector<std::string>{r.want_path}) << r.want_path;
    // An empty argument still counts as given: the row with "" expects an empty id and a path that
    // ends in a slash, not the fallback to the live conversation.
    EXPECT_EQ(voice->session_id(), r.argument ? r.argument : r.live);
    ASSERT_EQ(views.alive(), 1);
    EXPECT_EQ(page().loads, std::vector<std::string>{vesk.origin() + r.want_path + "?handoff=fake"});
    // Loading the page does not move the state on; it stays at starting until the page posts a
    // state of its own.
    EXPECT_EQ(voice->state(), VState::starting);
    voice->stop();
  }
}

TEST_F(VoiceControllerTest, TheHiddenViewIsTinyNearlyTransparentPlaysAloneAndSitsInTheHost) {
  make_voice();
  start_loaded();
  const web::WebViewOptions& o = page().options;
  EXPECT_EQ(o.message_handler, "vesk");
  EXPECT_EQ(o.frame.x, 0);
  EXPECT_EQ(o.frame.y, 0);
  EXPECT_EQ(o.frame.width, 2);
  EXPECT_EQ(o.frame.height, 2);
  EXPECT_DOUBLE_EQ(o.opacity, 0.01);
  EXPECT_TRUE(o.autoplay_without_gesture);
  EXPECT_EQ(page().host, host.get());
  EXPECT_TRUE(page().in_host);
  EXPECT_EQ(page().timeout, std::chrono::seconds(60));
}

// The fields are first filled without a page, through demo() and receive(), so that every reset
// seen after start() is the work of start() itself.
TEST_F(VoiceControllerTest, StartClearsTheConversationButKeepsFocusAndLevel) {
  make_voice();
  voice->demo(true);
  voice->set_focused("m:x.png");
  voice->set_muted(true);
  voice->receive({{"type", "level"}, {"prob", 0.4}});
  voice->receive({{"type", "error"}, {"text", "antes"}});
  // start() acts only from off, so the demo has to be stopped first. This also sets the level to
  // zero, which is why the next line sends it again: the 0.4 checked at the end then shows that
  // start() leaves the level alone.
  voice->stop();
  voice->receive({{"type", "level"}, {"prob", 0.4}});  // no page: the message still applies
  voice->start("c9");
  EXPECT_EQ(voice->state(), VState::starting);
  EXPECT_EQ(voice->error(), std::nullopt);
  EXPECT_EQ(voice->user_text(), "");
  EXPECT_EQ(voice->assistant_text(), "");
  EXPECT_TRUE(voice->tools().empty());
  EXPECT_TRUE(voice->stage().empty());
  EXPECT_EQ(voice->question(), std::nullopt);
  EXPECT_FALSE(voice->muted());
  EXPECT_EQ(voice->session_id(), "c9");
  EXPECT_EQ(voice->focused(), "m:x.png");
  EXPECT_DOUBLE_EQ(voice->level(), 0.4);
}

// For each state other than off that is tried here, a second start must change neither the state
// nor the conversation id, and must send no request.
TEST_F(VoiceControllerTest, StartOnlyFromOffAndAgainAfterStop) {
  make_voice();
  // With this reply a start ends in error instead of opening a page, which gives the error case
  // its state and the starting case a known end.
  vesk.script("POST /mobile/web-handoff", {.status = 500, .body = R"({"message":"Sem voz."})"});
  for (VState from : {VState::starting, VState::listening, VState::error}) {
    voice->stop();
    vesk.peer().clear_requests();
    if (from == VState::starting) {
      voice->start();
      EXPECT_EQ(voice->state(), VState::starting);
    } else if (from == VState::error) {
      voice->start();
      ASSERT_TRUE(run_until([&] { return voice->state() == VState::error; }));
    } else {
      voice->receive({{"type", "state"}, {"state", "listening"}});
    }
    // Counted before the refused start. From starting the count is 0, since the first hand-off
    // goes out once the scheduler runs in settle(), and becomes 1; from error it is 1 and stays 1;
    // from listening it stays 0.
    const std::size_t before = handoff_paths().size();
    voice->start("outra");
    settle();
    // The starting case ends in error because its own first hand-off gets the scripted 500, not
    // because of the second start.
    EXPECT_EQ(voice->state(), from == VState::starting ? VState::error : from) << raw_value(from);
    EXPECT_NE(voice->session_id(), "outra");
    // Only the first start's own hand-off, if any, went out.
    EXPECT_EQ(handoff_paths().size(), before + (from == VState::starting ? 1 : 0)) << raw_value(from);
  }
  // The refused starts leave nothing behind: once stopped, and with the server answering normally,
  // the same controller opens a page.
  voice->stop();
  vesk.clear_script("POST /mobile/web-handoff");
  start_loaded();
  EXPECT_EQ(voice->state(), VState::starting);
}

// Percent-encoding leaves dots as they are, so these two ids would survive it and be resolved as
// path steps: /admin/embed/voz/.. means /admin/embed/. They are turned down before any request
// goes out.
TEST_F(VoiceControllerTest, AConversationIdThatIsADotSegmentOpensNothing) {
  for (const char* id : {".", ".."}) {
    make_voice();
    vesk.peer().clear_requests();
    voice->start(id);
    ASSERT_TRUE(run_until([&] { return voice->state() == VState::error; })) << id;
    EXPECT_EQ(voice->error(), "Não consegui abrir a voz.");
    EXPECT_TRUE(handoff_paths().empty());
    voice->stop();
  }
}

// A 401 has a fixed text whatever the body says, while a 500 shows the server's own message. A 200
// without the expected content and a connection cut midway have a text each. In none of these
// cases is a view left alive.
TEST_F(VoiceControllerTest, FailedHandOffShowsItsTextAndEndsInError) {
  struct Row {
    testing::Reply reply;
    std::string want;
  };
  const Row rows[] = {
      {{.status = 401, .body = R"({"message":"x"})"}, "Acesso revogado."},
      {{.status = 500, .body = R"({"message":"Voz desligada."})"}, "Voz desligada."},
      {{.status = 200, .body = R"({"ok":true})"}, "O servidor não abriu a voz (atualize o Vesk)."},
      {{.status = 200, .cut = true}, "Não consegui abrir a voz."},
  };
  for (const Row& r : rows) {
    make_voice();
    vesk.script("POST /mobile/web-handoff", r.reply);
    voice->start();
    ASSERT_TRUE(run_until([&] { return voice->state() == VState::error; })) << r.want;
    EXPECT_EQ(voice->error(), r.want);
    EXPECT_EQ(views.alive(), 0);
    voice->stop();
  }
}

// What belongs to the page goes away (view, handler, level), and what belongs to the conversation
// stays (texts, stage, focus, id), so it can still be shown after the end.
TEST_F(VoiceControllerTest, StopTellsThePageToCloseAndRemovesTheViewKeepingTheConversation) {
  make_voice();
  start_loaded("c1");
  voice->receive({{"type", "user"}, {"text", "oi"}});
  voice->receive({{"type", "level"}, {"prob", 0.7}});
  voice->receive({{"type", "media"}, {"sessionId", "c1"}, {"filename", "a.png"}});
  // Holding the record keeps it readable after the controller has dropped the view, so the checks
  // below can look at what was done to it.
  auto shown = views.last();
  // Drops the changes made by the start and the messages, leaving those of stop() alone for the
  // exact comparison below.
  voice_changes.clear();
  voice->stop();
  // The script tests for window.veskVoice first, so it does nothing on a page that has not defined
  // it yet.
  EXPECT_EQ(shown->scripts, std::vector<std::string>{"window.veskVoice && window.veskVoice.close()"});
  EXPECT_FALSE(shown->handler);
  EXPECT_FALSE(shown->in_host);
  EXPECT_TRUE(shown->destroyed);
  EXPECT_FALSE(voice->has_web());
  EXPECT_EQ(voice->state(), VState::off);
  EXPECT_DOUBLE_EQ(voice->level(), 0);
  EXPECT_EQ(voice->user_text(), "oi");
  EXPECT_EQ(voice->stage().size(), 1u);
  EXPECT_EQ(voice->focused(), "m:a.png");
  EXPECT_EQ(voice->session_id(), "c1");
  // Observers hear about exactly the fields that changed, in this order. By the time they are told
  // of the state, the view is already reported gone.
  EXPECT_EQ(voice_changes, (std::vector<VoiceField>{VoiceField::web, VoiceField::state, VoiceField::level}));
  // The handler is gone, so a late message from the page is not delivered and cannot alter the
  // kept conversation.
  EXPECT_FALSE(shown->post({{"type", "user"}, {"text", "depois"}}));
}

// The demo state has no page, so there is nothing to close. A second stop finds everything off
// already and must tell no observer.
TEST_F(VoiceControllerTest, StopWithoutAPageOnlyTurnsOff) {
  make_voice();
  voice->demo(false);
  voice->receive({{"type", "level"}, {"prob", 0.3}});
  voice->stop();
  EXPECT_EQ(voice->state(), VState::off);
  EXPECT_DOUBLE_EQ(voice->level(), 0);
  EXPECT_TRUE(views.views().empty());
  voice_changes.clear();
  voice->stop();
  EXPECT_TRUE(voice_changes.empty());
}

// The reply is held at the server so that stop() is certain to come between the request and its
// result.
TEST_F(VoiceControllerTest, AHandOffThatReturnsAfterStopOrANewStartLoadsNothing) {
  make_voice();
  vesk.hold("POST /mobile/web-handoff");
  voice->start("velha");
  // start() only queues the hand-off; the scheduler has to run before the request leaves, or the
  // wait below would time out.
  sched.run_ready();
  ASSERT_TRUE(vesk.wait_until_held("POST /mobile/web-handoff", kWait));
  voice->stop();
  vesk.release("POST /mobile/web-handoff");
  settle();
  EXPECT_TRUE(views.views().empty());
  EXPECT_EQ(voice->state(), VState::off);

  // Stopped while the first hand-off waits, then started again: only the new one loads.
  vesk.peer().clear_requests();
  vesk.hold("POST /mobile/web-handoff");
  voice->start("velha");
  sched.run_ready();
  ASSERT_TRUE(vesk.wait_until_held("POST /mobile/web-handoff", kWait));
  voice->stop();
  // When the old reply arrives the state is starting again, so the state alone cannot tell a stale
  // result from a current one; each result has to be matched to the start that asked for it.
  voice->start("nova");
  // Both requests must have reached the server before the release, so that both replies come back
  // and compete.
  ASSERT_TRUE(run_until([&] { return vesk.requests_to("/admin/api/mobile/web-handoff").size() == 2; }));
  vesk.release("POST /mobile/web-handoff");
  ASSERT_TRUE(run_until([&] { return voice->has_web(); }));
  settle();
  // The list also keeps destroyed views, so a size of 1 shows that the old hand-off did not even
  // build one for a moment.
  ASSERT_EQ(views.views().size(), 1u);
  EXPECT_EQ(page().loads, std::vector<std::string>{vesk.origin() + "/admin/embed/voz/nova?handoff=fake"});
}

TEST_F(VoiceControllerTest, APageThatTurnedItselfOffIsReplacedByTheNextStart) {
  make_voice();
  start_loaded();
  auto first = views.last();
  ASSERT_TRUE(post({{"type", "state"}, {"state", "off"}}));
  EXPECT_EQ(voice->state(), VState::off);
  EXPECT_TRUE(voice->has_web());  // the page's own "off" leaves it loaded
  // The old view is closed and destroyed inside start() itself, before the new hand-off returns.
  // That is why no view is alive right after this call and there are never two pages at once here.
  voice->start();
  EXPECT_TRUE(first->destroyed);
  EXPECT_EQ(first->scripts, std::vector<std::string>{"window.veskVoice && window.veskVoice.close()"});
  EXPECT_EQ(views.alive(), 0);
  ASSERT_TRUE(run_until([&] { return voice->has_web(); }));
  EXPECT_EQ(views.alive(), 1);
}

// make_voice() has already set this host, so setting it again is no change. The controller does
// not own the host: once the last outside owner lets go, host() gives null.
TEST_F(VoiceControllerTest, TheHostIsHeldWeaklyAndTheSameHostTellsNoObserver) {
  make_voice();
  voice_changes.clear();
  voice->set_host(host);
  EXPECT_TRUE(voice_changes.empty());
  auto other = std::make_shared<web::HostView>();
  voice->set_host(other);
  EXPECT_EQ(voice_changes, std::vector<VoiceField>{VoiceField::host});
  other.reset();
  EXPECT_EQ(voice->host(), nullptr);
  // Without a host the page is built and loads, in no view.
  start_loaded();
  EXPECT_EQ(page().host, nullptr);
  EXPECT_FALSE(page().in_host);
  EXPECT_EQ(page().loads.size(), 1u);
  // A later host does not move the view that exists.
  voice->set_host(host);
  EXPECT_EQ(page().host, nullptr);
}

// The question is the one thing the flag adds. Unlike a received media item, which takes the
// focus, the demo's stage items leave the focus empty.
TEST_F(VoiceControllerTest, DemoFillsSampleContentWithoutAPage) {
  for (bool with_question : {false, true}) {
    make_voice();
    voice->demo(with_question);
    EXPECT_EQ(voice->state(), VState::speaking);
    EXPECT_EQ(voice->user_text(), "Qual comando eu uso para ver o espaço em disco?");
    EXPECT_EQ(voice->assistant_text(), "Deixei o comando na tela. E também a página com o resumo.");
    EXPECT_EQ(voice->tools(), (std::vector<Step>{{"1", "Bash", true, false}}));
    ASSERT_EQ(voice->stage().size(), 2u);
    EXPECT_EQ(voice->stage()[0], (VoiceController::Stage{VoiceController::Stage::Code{
                                     "bash", "df -h /\ndu -sh ~/* | sort -h | tail"}}));
    EXPECT_EQ(voice->stage()[1],
              (VoiceController::Stage{VoiceController::Stage::Artifact{"demo", "Resumo do disco"}}));
    EXPECT_EQ(voice->focused(), std::nullopt);
    if (with_question) {
      VoiceController::Question want{"q1",
                                     {{"Quer que eu limpe os arquivos temporários?",
                                       {"Sim, limpa agora", "Só me mostra a lista", "Não precisa"},
                                       false}}};
      EXPECT_EQ(voice->question(), want);
    } else {
      EXPECT_EQ(voice->question(), std::nullopt);
    }
    EXPECT_TRUE(views.views().empty());
  }
}

// A request is granted when it asks for the microphone and nothing else, from a document whose
// host equals the server's host as written. Port, scheme and user name do not count.
TEST(VoiceCapture, OnlyTheMicrophoneOfTheServersHostIsGranted) {
  struct Row {
    const char* server;
    const char* document;
    bool audio, video, display;
    bool want;
  };
  const Row rows[] = {
      {"https://vesk.example.com", "https://vesk.example.com/embed/voz", true, false, false, true},
      // Whatever the port or the scheme.
      {"https://vesk.example.com", "http://vesk.example.com:8443/embed/voz", true, false, false, true},
      {"http://127.0.0.1:4000", "http://127.0.0.1:5000/x", true, false, false, true},
      {"https://user@vesk.example.com:8080/base", "https://vesk.example.com/x", true, false, false, true},
      // Another host, a sub-domain, a look-alike.
      {"https://vesk.example.com", "https://evil.example/embed/voz", true, false, false, false},
      {"https://vesk.example.com", "https://a.vesk.example.com/x", true, false, false, false},
      {"https://vesk.example.com", "https://vesk.example.com.evil.example/x", true, false, false, false},
      // The address as written: a host that differs only in letter case is another host.
      {"https://Vesk.Example.com", "https://vesk.example.com/x", true, false, false, false},
      // No usable server address, no document.
      {"não é endereço", "https://vesk.example.com/x", true, false, false, false},
      {"", "https://vesk.example.com/x", true, false, false, false},
      {"https://vesk.example.com", "", true, false, false, false},
      {"https://vesk.example.com", "about:blank", true, false, false, false},
      // The camera, the screen, or nothing at all: never, not even with the microphone.
      {"https://vesk.example.com", "https://vesk.example.com/x", false, true, false, false},
      {"https://vesk.example.com", "https://vesk.example.com/x", true, true, false, false},
      {"https://vesk.example.com", "https://vesk.example.com/x", false, false, true, false},
      {"https://vesk.example.com", "https://vesk.example.com/x", true, false, true, false},
      {"https://vesk.example.com", "https://vesk.example.com/x", false, false, false, false},
  };
  for (const Row& r : rows) {
    // The order of the flags is audio, video, display, as in the rows.
    MediaCaptureRequest request{r.document, r.audio, r.video, r.display};
    EXPECT_EQ(capture_allowed(r.server, request), r.want)
        << r.server << " " << r.document << " " << r.audio << r.video << r.display;
  }
}

// Looser than the microphone rule in one point: here the host is compared without regard to letter
// case, so Vesk.Example.com passes. Other schemes, such as ftp, are refused even on the right
// host.
TEST(VoiceNavigation, TheHiddenPageStaysOnTheServersHost) {
  struct Row {
    const char* server;
    const char* url;
    bool want;
  };
  const Row rows[] = {
      {"http://vesk.example.com", "http://vesk.example.com/embed/voz", true},
      {"http://vesk.example.com", "https://vesk.example.com/embed/voz", true},  // upgrade to https
      {"https://vesk.example.com", "https://vesk.example.com:9000/x", true},
      {"https://Vesk.Example.com", "https://vesk.example.com/x", true},
      {"https://vesk.example.com", "https://evil.example/", false},
      {"https://vesk.example.com", "https://vesk.example.com.evil.example/", false},
      {"https://vesk.example.com", "file:///etc/passwd", false},
      {"https://vesk.example.com", "ftp://vesk.example.com/x", false},
      {"https://vesk.example.com", "javascript:alert(1)", false},
      {"https://vesk.example.com", "qvapp://localhost/index.html", false},
      {"https://vesk.example.com", "não é endereço", false},
      {"não é endereço", "https://vesk.example.com/", false},
      // Documents the page makes itself.
      {"https://vesk.example.com", "about:blank", true},
      {"https://vesk.example.com", "data:text/html,<p>x</p>", true},
      {"https://vesk.example.com", "blob:https://vesk.example.com/5b0c", true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(navigation_allowed(r.server, r.url), r.want) << r.server << " " << r.url;
}

// The two rules above are tested as plain functions; this checks that the view's callbacks really
// reach them, with the address the store holds.
TEST_F(VoiceControllerTest, TheViewAsksTheControllerWithTheStoresServer) {
  make_voice();
  start_loaded();
  const std::string origin = vesk.origin();  // http://127.0.0.1:<port>
  EXPECT_EQ(page().ask_capture({origin + "/embed/voz", true, false, false}), true);
  EXPECT_EQ(page().ask_capture({"http://127.0.0.1:1/x", true, false, false}), true);
  // Both names mean the loopback, but hosts are compared as text and not resolved, so localhost is
  // a different host from 127.0.0.1.
  EXPECT_EQ(page().ask_capture({"http://localhost/x", true, false, false}), false);
  EXPECT_EQ(page().ask_capture({origin + "/embed/voz", true, true, false}), false);
  EXPECT_EQ(page().navigate(origin + "/outra"), true);
  EXPECT_EQ(page().navigate("https://evil.example/"), false);
  auto gone = views.last();
  voice->stop();
  // After stop() nobody answers for the page: the result is empty, which is not the same as a
  // refusal.
  EXPECT_EQ(gone->ask_capture({origin + "/embed/voz", true, false, false}), std::nullopt);
}

// Each name must survive the trip to a state and back. Matching is exact, so a different case or a
// trailing space gives no state.
TEST(VoiceStates, RawValuesAreTheCaseNames) {
  const char* names[] = {"off", "starting", "listening", "hearing", "thinking", "speaking", "muted", "error"};
  for (const char* n : names) {
    auto s = voice_state_from_raw(n);
    ASSERT_TRUE(s.has_value()) << n;
    EXPECT_EQ(raw_value(*s), n);
  }
  for (const char* other : {"", "Off", "LISTENING", "ouvindo", "off "})
    EXPECT_EQ(voice_state_from_raw(other), std::nullopt);
}

}  // namespace
}  // namespace qv::notch
