// Deep links of the app's scheme and the browser sign-in: the path a scheme URL names (and the paths it must
// never name), the query rules, the proof key, the sign-in and hand-off addresses, and the callback's checks
// on the manual clock through the headless backend.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "browser_login.h"
#include "desktop_fixture.h"
#include "qv/crypto.h"
#include "qv/shell/assets.h"
#include "qv/url.h"
#include "server_address.h"
#include "server_switch.h"
#include "state.h"

namespace qv::desktop {
namespace {

using testing::DesktopApp;
using testing::settings_with_server;

// Turns a test's text into a Url. A text that does not parse is recorded as a failure naming it,
// and the process then aborts, because the function must return a Url and has none to give. A
// mistyped address in a table therefore ends the whole run, not just its own case.
Url url(std::string_view text) {
  auto u = Url::parse(text);
  if (!u) {
    ADD_FAILURE() << "does not parse: " << text;
    std::abort();
  }
  return std::move(*u);
}

// ---- deep_link_path ----

struct PathCase {
  // Becomes the last part of the generated test's name through the lambda at the end of the table,
  // so it must be unique there and hold letters, digits and underscores alone.
  const char* name;
  // Parsed by url() before the call under test, so even a link that is to be refused must be a
  // well-formed URL.
  const char* link;
  std::optional<std::string> path;  // nothing: refused
};

class DeepLinkPathTest : public ::testing::TestWithParam<PathCase> {};

// Needs no app: the path is derived from the link alone. The comparison is between optionals, so a
// refused link must give nothing at all; an empty string would fail the case.
TEST_P(DeepLinkPathTest, NamesTheServerPathOrRefuses) {
  const auto& c = GetParam();
  EXPECT_EQ(deep_link_path(url(c.link)), c.path);
}

// The host counts as the first path segment and slash runs collapse. The query is decoded and
// written again as form pairs: in `q=%C3%A9+x&&z` the empty pair goes and the bare `z` gains an
// equals sign. The area check sees through letter case and percent encoding, so `%61pi` is refused
// as `api`, while `apis` passes as another word. An encoded slash is refused even in `chat%2Fx`,
// where no forbidden area is named, yet an encoded blank as in `a%20b` is kept as it stands.
INSTANTIATE_TEST_SUITE_P(
    Forms, DeepLinkPathTest,
    ::testing::Values(
        PathCase{"host", "qelvesk://chat", "/chat"},
        PathCase{"host_and_path", "qelvesk://chat/abc", "/chat/abc"},
        PathCase{"no_host", "qelvesk:chat", "/chat"}, PathCase{"nothing_after_slashes", "qelvesk://", "/"},
        PathCase{"nothing_at_all", "qelvesk:", "/"}, PathCase{"empty_host_path", "qelvesk:///chat", "/chat"},
        PathCase{"four_slashes", "qelvesk:////chat", "/chat"},
        PathCase{"slash_runs_inside", "qelvesk://chat//a///b/", "/chat/a/b/"},
        PathCase{"query_kept", "qelvesk://chat?x=1", "/chat?x=1"},
        PathCase{"voice_dropped_blank_as_plus", "qelvesk://chat/a?voz=1&x=a b", "/chat/a?x=a+b"},
        PathCase{"only_voice_no_question_mark", "qelvesk://chat?voz=1", "/chat"},
        PathCase{"voice_key_encoded", "qelvesk://chat?v%6Fz=1&y=2", "/chat?y=2"},
        PathCase{"voice_key_other_case_kept", "qelvesk://chat?VOZ=1", "/chat?VOZ=1"},
        PathCase{"query_rewritten_as_form", "qelvesk://chat?q=%C3%A9+x&&z", "/chat?q=%C3%A9+x&z="},
        PathCase{"empty_query", "qelvesk://chat?", "/chat"},
        PathCase{"fragment_dropped", "qelvesk://chat#x", "/chat"},
        PathCase{"percent_kept_as_parsed", "qelvesk://chat/a%20b", "/chat/a%20b"},
        PathCase{"host_letter_case_kept", "qelvesk://Chat", "/Chat"},
        // Only the first segment (or the one after admin/member) is the server's API or embed area.
        PathCase{"api_deeper_is_fine", "qelvesk://chat/api/x", "/chat/api/x"},
        PathCase{"api_prefix_of_a_word", "qelvesk://apis/x", "/apis/x"},
        PathCase{"admin_page", "qelvesk://admin/chat", "/admin/chat"},
        PathCase{"member_page", "qelvesk://member", "/member"},
        // Dot segments and backslashes.
        PathCase{"dot_dot_host", "qelvesk://../x", std::nullopt},
        PathCase{"dot_dot_host_encoded", "qelvesk://%2E%2E/x", std::nullopt},
        PathCase{"dot_dot_mixed_encoding", "qelvesk://.%2e", std::nullopt},
        PathCase{"dot_host", "qelvesk://./x", std::nullopt},
        PathCase{"dot_dot_without_host", "qelvesk:../x", std::nullopt},
        PathCase{"dot_dot_segment_without_host", "qelvesk:chat/%2e%2e/x", std::nullopt},
        PathCase{"backslash_in_path", "qelvesk://chat/a\\b", std::nullopt},
        PathCase{"backslash_without_host", "qelvesk:chat\\x", std::nullopt},
        // The server's API and embedded pages, in every spelling.
        PathCase{"handoff_claim", "qelvesk://api/desktop-handoff/claim?code=c&verifier=v", std::nullopt},
        PathCase{"api_alone", "qelvesk://api", std::nullopt},
        PathCase{"api_upper_case", "qelvesk://API/x", std::nullopt},
        PathCase{"api_encoded_letter", "qelvesk://%61pi/x", std::nullopt},
        PathCase{"api_encoded_upper", "qelvesk://%41%50%49", std::nullopt},
        PathCase{"api_empty_host", "qelvesk:///api/x", std::nullopt},
        PathCase{"api_many_slashes", "qelvesk:////api//x", std::nullopt},
        PathCase{"api_without_host", "qelvesk:api/x", std::nullopt},
        PathCase{"api_without_host_slash", "qelvesk:/api", std::nullopt},
        PathCase{"embed_voice", "qelvesk://embed/voz", std::nullopt},
        PathCase{"embed_upper", "qelvesk://EMBED/voz", std::nullopt},
        PathCase{"admin_api", "qelvesk://admin/api/desktop-handoff/claim", std::nullopt},
        PathCase{"admin_embed", "qelvesk://admin/embed/voz", std::nullopt},
        PathCase{"admin_upper_api_encoded", "qelvesk://ADMIN/%61PI", std::nullopt},
        PathCase{"admin_slash_run_api", "qelvesk://admin///api", std::nullopt},
        PathCase{"member_api", "qelvesk://member/api/x", std::nullopt},
        PathCase{"member_embed_without_host", "qelvesk:member/embed/voz", std::nullopt},
        PathCase{"encoded_slash_before_api", "qelvesk://admin%2Fapi/x", std::nullopt},
        PathCase{"encoded_slash_leading", "qelvesk://%2Fapi", std::nullopt},
        PathCase{"encoded_slash_after_admin", "qelvesk://admin/api%2fx", std::nullopt},
        PathCase{"encoded_slash_first_segment", "qelvesk://chat%2Fx", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- query rules ----

struct QueryValueCase {
  const char* name;
  const char* link;
  const char* key;
  // Nothing means the key is absent; an empty string means it is present without a value, written
  // as `code=` or just `code`.
  std::optional<std::string> value;
};

class QueryValueTest : public ::testing::TestWithParam<QueryValueCase> {};

// The key is compared after decoding and with its letter case, so `c%6Fde` matches `code` but
// `CODE` does not.
TEST_P(QueryValueTest, FirstDecodedMatch) {
  const auto& c = GetParam();
  EXPECT_EQ(query_value(url(c.link), c.key), c.value);
}

// Splitting comes before decoding: in `code=a+b%26c%3D` the encoded ampersand and equals sign do
// not separate anything, and the result is the single value `a b&c=`. When a key is repeated the
// first value counts, and a fragment is not searched.
INSTANTIATE_TEST_SUITE_P(
    Forms, QueryValueTest,
    ::testing::Values(QueryValueCase{"plain", "qelvesk://login?code=C&state=S", "state", "S"},
                      QueryValueCase{"first_of_two", "qelvesk://login?code=1&code=2", "code", "1"},
                      QueryValueCase{"decoded", "qelvesk://login?code=a+b%26c%3D", "code", "a b&c="},
                      QueryValueCase{"decoded_key", "qelvesk://login?c%6Fde=x", "code", "x"},
                      QueryValueCase{"empty_value", "qelvesk://login?code=", "code", ""},
                      QueryValueCase{"key_without_equals", "qelvesk://login?code", "code", ""},
                      QueryValueCase{"other_case", "qelvesk://login?CODE=x", "code", std::nullopt},
                      QueryValueCase{"no_query", "qelvesk://login", "code", std::nullopt},
                      QueryValueCase{"in_fragment_only", "qelvesk://login#code=x", "code", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- proof key and addresses ----

TEST(BrowserLoginKeys, RandomTokensAre43Base64UrlCharactersAndDiffer) {
  // Two draws, so that the last check can tell a random source from a constant one.
  const std::string a = random_token();
  const std::string b = random_token();
  for (const auto& t : {a, b}) {
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding. The
    // assertion is fatal because the decoding below relies on a well-formed token.
    ASSERT_EQ(t.size(), 43u) << t;
    // None of these characters needs escaping in a query, so a token reads the same in an address
    // as in the stored record.
    EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << t;
    EXPECT_EQ(crypto::base64url_decode(t)->size(), 32u);
  }
  EXPECT_NE(a, b);
}

// A fixed pair of verifier and challenge pins the hash, the alphabet and the missing padding.
// Comparing the function with its own output, as the sign-in test further down does, could not
// show a change in any of them.
TEST(BrowserLoginKeys, ChallengeIsTheS256TransformOfTheVerifier) {
  // The worked example of RFC 7636, appendix B.
  EXPECT_EQ(login_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

struct AddressCase {
  const char* name;
  // The configured server address. Its scheme, host and port are kept in both results; its path,
  // query and fragment are not.
  const char* server;
  const char* sign_in;
  const char* handoff;
};

class AddressTest : public ::testing::TestWithParam<AddressCase> {};

// The arguments are chosen to need escaping: `S t` must become `S+t` and `C/` become `C%2F`. Left
// as it is, the ampersand in `c&d` would start another parameter, and the plus in `V+` would be
// read back as a blank, so they must appear as `%26` and `%2B`.
TEST_P(AddressTest, BothLieUnderAdminOnTheServersOrigin) {
  const auto& c = GetParam();
  auto sign_in = sign_in_address(url(c.server), "S t", "C/");
  ASSERT_TRUE(sign_in) << sign_in.error();
  EXPECT_EQ(sign_in->href(), c.sign_in);
  auto handoff = handoff_address(url(c.server), "c&d", "V+");
  ASSERT_TRUE(handoff) << handoff.error();
  EXPECT_EQ(handoff->href(), c.handoff);
}

// The second server carries a port, a path, a query and a fragment, which shows that the new path
// replaces the old one instead of being appended to it.
INSTANTIATE_TEST_SUITE_P(
    Servers, AddressTest,
    ::testing::Values(
        AddressCase{"root", "https://vesk.example/",
                    "https://vesk.example/admin/entrar-no-app?state=S+t&challenge=C%2F",
                    "https://vesk.example/admin/api/desktop-handoff/claim?code=c%26d&verifier=V%2B"},
        AddressCase{"path_query_fragment_replaced", "http://127.0.0.1:8080/member/x?y=1#z",
                    "http://127.0.0.1:8080/admin/entrar-no-app?state=S+t&challenge=C%2F",
                    "http://127.0.0.1:8080/admin/api/desktop-handoff/claim?code=c%26d&verifier=V%2B"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the app: callback, precedence, events ----

class BrowserLoginAppTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kServer = "https://vesk.example/";

  // The order matters: the settings are written before the start so that the app comes up with a
  // server, and the start page is noted last, once loading is over, as the address that must
  // remain when a link is to open nothing. A failed start is fatal here, and the test body is then
  // skipped.
  void SetUp() override {
    d.write_settings(settings_with_server(kServer));
    ASSERT_TRUE(d.start());
    d.backend().finish_load("main");
    d.backend().user_close("main");  // hidden, so bringing it forward shows
    start_page = d.main().url;
  }

  // A sign-in as start_browser_login leaves it, started now.
  void pend(std::string state, std::string verifier = "V") {
    // Writes the shared record directly, without start_browser_login, so the test knows the state
    // and verifier and no browser opening is counted. The start time comes from the manual clock,
    // which makes the age at the callback exactly what the test advances.
    login_state(d.app())->login.with_or_die("Pending", [&](auto& login) {
      login = BrowserLogin{std::move(state), std::move(verifier), d.scheduler().now()};
    });
  }
  // Gives a copy, so a record read here stays as it was when a later call replaces or clears the
  // one in the app.
  std::optional<BrowserLogin> pending() {
    return login_state(d.app())->login.with_or_die("Pending", [](auto& login) { return login; });
  }
  // Hands over all the links in one call, since their order and company decide which is used. The
  // scheduler then runs what is ready, so that the checks after this call see the finished result.
  void links(std::vector<std::string> texts) {
    std::vector<Url> urls;
    for (const auto& t : texts) urls.push_back(url(t));
    handle_deep_links(d.app(), urls);
    d.scheduler().run_ready();
  }
  // The expected hand-off address, built by the app's own function; AddressTest checks the form of
  // that address against literal text.
  std::string handoff(std::string_view code, std::string_view verifier) {
    return handoff_address(url(kServer), code, verifier)->href();
  }

  // Made anew for each test, so clock, window, settings and pending sign-in do not carry over from
  // one test to the next.
  DesktopApp d;
  std::string start_page;
};

struct CallbackCase {
  const char* name;
  // Age of the sign-in when the callback arrives, on the manual clock.
  Duration after;
  const char* link;
  bool opens;
  // Kept apart from `opens` because a callback that opens nothing may either end the sign-in or
  // leave it waiting.
  bool still_pending;
};

class CallbackTest : public BrowserLoginAppTest, public ::testing::WithParamInterface<CallbackCase> {};

// SetUp left the window hidden, so a visible and focused window proves that the callback brought
// it forward, and a refused callback must leave it hidden as well as leave the page alone.
TEST_P(CallbackTest, OpensTheHandoffOnlyForTheRightStateInTime) {
  const auto& c = GetParam();
  pend("S", "the-verifier");
  d.scheduler().advance(c.after);
  links({c.link});
  if (c.opens) {
    EXPECT_EQ(d.main().url, handoff("C", "the-verifier"));
    EXPECT_TRUE(d.main().visible);
    EXPECT_TRUE(d.main().focused);
  } else {
    EXPECT_EQ(d.main().url, start_page);
    EXPECT_FALSE(d.main().visible);
  }
  EXPECT_EQ(pending().has_value(), c.still_pending);
}

// The limit is inclusive: 600 s still opens the hand-off, 1 ms more does not. A complete callback
// that is late or has the wrong state ends the sign-in, whereas one lacking the code or the state
// is not taken as an answer and leaves it pending. The state's letter case counts, the order of
// the parameters does not, and a path after `login` changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, CallbackTest,
    ::testing::Values(CallbackCase{"in_time", 30s, "qelvesk://login?code=C&state=S", true, false},
                      CallbackCase{"at_the_limit", 600s, "qelvesk://login?state=S&code=C", true, false},
                      CallbackCase{"just_late", 600s + 1ms, "qelvesk://login?code=C&state=S", false, false},
                      CallbackCase{"late", 601s, "qelvesk://login?code=C&state=S", false, false},
                      CallbackCase{"wrong_state", 1s, "qelvesk://login?code=C&state=T", false, false},
                      CallbackCase{"state_other_case", 1s, "qelvesk://login?code=C&state=s", false, false},
                      CallbackCase{"only_code", 1s, "qelvesk://login?code=C", false, true},
                      CallbackCase{"only_state", 1s, "qelvesk://login?state=S", false, true},
                      CallbackCase{"login_with_path", 1s, "qelvesk://login/x?code=C&state=S", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserLoginAppTest, ACallbackIsUsedOnce) {
  pend("S");
  links({"qelvesk://login?code=C&state=S"});
  ASSERT_EQ(d.main().url, handoff("C", "V"));
  // Moves the window to another page first. Otherwise it would still show the hand-off address,
  // and a second opening of the same address could not be told from none.
  d.backend().load_page("main", "https://vesk.example/admin/chat");
  links({"qelvesk://login?code=C&state=S"});
  EXPECT_EQ(d.main().url, "https://vesk.example/admin/chat");
}

// At 601 s the first link is past the limit and clears the record, so the second finds no sign-in
// to answer. The page must stay put after both.
TEST_F(BrowserLoginAppTest, ALateCallbackEndsTheSignInForALaterOneToo) {
  pend("S");
  d.scheduler().advance(601s);
  links({"qelvesk://login?code=C&state=S"});
  links({"qelvesk://login?code=C&state=S"});
  EXPECT_EQ(d.main().url, start_page);
}

// SetUp records no sign-in, so a complete callback with nothing to compare its state with must
// neither move the page nor show the window.
TEST_F(BrowserLoginAppTest, WithoutAPendingSignInNothingOpens) {
  links({"qelvesk://login?code=C&state=S"});
  EXPECT_EQ(d.main().url, start_page);
  EXPECT_FALSE(d.main().visible);
}

TEST_F(BrowserLoginAppTest, ACallbackForgetsTheRememberedNotification) {
  // The remembered notification is dated now, so age alone would not explain its being ignored
  // later.
  pending_notification_state(d.app())->remembered.with_or_die("PendingNotification", [&](auto& r) {
    r = RememberedNotification{"https://vesk.example/admin/x", d.scheduler().now()};
  });
  pend("S");
  links({"qelvesk://login?code=C&state=S"});
  ASSERT_EQ(d.main().url, handoff("C", "V"));
  // Focus arrives after the callback. The page must stay on the hand-off and not move to the
  // notification's address, which would cut the sign-in short.
  d.backend().user_focus("main", true);
  d.scheduler().run_ready();
  EXPECT_EQ(d.main().url, handoff("C", "V"));
}

struct ListCase {
  const char* name;
  // Delivered together in this order.
  std::vector<std::string> links;
  std::optional<std::string> opens;  // the server address; nothing: the page stays
};

class LinkListTest : public BrowserLoginAppTest, public ::testing::WithParamInterface<ListCase> {};

// A sign-in with state S is pending in each case, so a list that leaves the page alone does so
// because of its links and not for want of a sign-in.
TEST_P(LinkListTest, TheLoginWinsElseTheFirstUsablePath) {
  const auto& c = GetParam();
  pend("S");
  links(c.links);
  EXPECT_EQ(d.main().url, c.opens.value_or(start_page));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, LinkListTest,
    ::testing::Values(ListCase{"login_after_chat",
                               {"qelvesk://chat", "qelvesk://login?code=C&state=S"},
                               "https://vesk.example/admin/api/desktop-handoff/claim?code=C&verifier=V"},
                      ListCase{"failed_login_still_stops",
                               {"qelvesk://login?code=C&state=T", "qelvesk://chat"},
                               std::nullopt},
                      ListCase{"second_login_ignored",
                               {"qelvesk://login?code=C&state=T", "qelvesk://login?code=D&state=S"},
                               std::nullopt},
                      ListCase{"login_host_is_case_sensitive",
                               {"qelvesk://LOGIN?code=C&state=S"},
                               "https://vesk.example/admin/LOGIN?code=C&state=S"},
                      ListCase{"other_scheme_skipped",
                               {"https://login?code=C&state=S", "qelvesk://chat?x=1"},
                               "https://vesk.example/admin/chat?x=1"},
                      ListCase{"refused_then_next",
                               {"qelvesk://../x", "qelvesk://api/x", "qelvesk://chat/b"},
                               "https://vesk.example/admin/chat/b"},
                      ListCase{"first_usable_only",
                               {"qelvesk://chat/a", "qelvesk://chat/b"},
                               "https://vesk.example/admin/chat/a"},
                      ListCase{"nothing_usable", {"mailto:x@y", "qelvesk://embed/voz"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserLoginAppTest, PathsOpenAtTheRootInTheMemberArea) {
  // The page shown decides where a path opens: from `/conversas` the link leads to `/chat/x`,
  // without the `/admin` prefix that the list cases expect.
  d.backend().load_page("main", "https://vesk.example/conversas");
  links({"qelvesk://chat/x?y=1"});
  EXPECT_EQ(d.main().url, "https://vesk.example/chat/x?y=1");
  EXPECT_TRUE(d.main().visible);
}

struct PayloadCase {
  const char* name;
  // What the event carries, in any JSON shape; the handler has to check it before using it.
  nlohmann::json payload;
  bool opens;
};

class DeepLinkEventTest : public BrowserLoginAppTest, public ::testing::WithParamInterface<PayloadCase> {};

// Sends the links as an event raised inside the app, so the reading of the payload is tested along
// with the handling of the links.
TEST_P(DeepLinkEventTest, OnlyAnArrayOfUrlTextsIsHandled) {
  const auto& c = GetParam();
  d.app().emit(kDeepLinkEvent, c.payload);
  d.scheduler().run_ready();
  EXPECT_EQ(d.main().url, c.opens ? "https://vesk.example/admin/chat" : start_page);
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, DeepLinkEventTest,
    ::testing::Values(PayloadCase{"array_of_urls", {"mailto:a@b", "qelvesk://chat"}, true},
                      PayloadCase{"one_not_a_url", {"qelvesk://chat", "not a url"}, false},
                      PayloadCase{"one_not_a_text", {"qelvesk://chat", 1}, false},
                      PayloadCase{"a_text_not_an_array", "qelvesk://chat", false},
                      PayloadCase{"an_object", {{"url", "qelvesk://chat"}}, false},
                      PayloadCase{"empty_array", nlohmann::json::array(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserLoginAppTest, APageCannotSendTheDeepLinkEvent) {
  // The local start page may use the event interface; the app's own event names stay the app's.
  ASSERT_TRUE(d.backend().load_page("main", shell::app_url("index.html")));
  // Noted after the load, because this page and not the fixture's start page is the one that must
  // remain.
  const std::string shown = d.main().url;
  // Both ways a page can emit are tried, with a payload that would open a page if it came from the
  // app.
  for (const char* command : {"plugin:event|emit", "plugin:event|emit_to"}) {
    shell::PageCall call;
    call.command = command;
    call.args = {{"event", kDeepLinkEvent}, {"target", "main"}, {"payload", {"qelvesk://chat"}}};
    auto answer = d.backend().page_invoke("main", call);
    d.scheduler().run_ready();
    // Checked before the outcome, so that a call still waiting for its answer is not mistaken for
    // a refusal.
    ASSERT_TRUE(answer->answered) << command;
    EXPECT_FALSE(answer->ok) << command;
    EXPECT_EQ(answer->error, "evento reservado ao app: deep-link://new-url") << command;
  }
  EXPECT_EQ(d.main().url, shown);
}

// ---- starting a sign-in ----

TEST(StartBrowserLogin, WithoutAServerAnswersTheError) {
  // Uses its own app with no settings written, as the fixture's SetUp would configure a server.
  DesktopApp d;
  ASSERT_TRUE(d.start());
  auto answer = start_browser_login(d.app());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "sem servidor configurado");
  // Without a server no record is left behind, unlike the case where the browser fails to open.
  EXPECT_FALSE(login_state(d.app())->login.with_or_die("Pending", [](auto& l) { return l.has_value(); }));
}

TEST_F(BrowserLoginAppTest, OpensTheSignInPageWithTheStateAndTheVerifiersChallenge) {
  // Moves the clock off its starting value, so that a start time left at a default would not pass
  // as the current time.
  d.scheduler().advance(5s);
  auto answer = start_browser_login(d.app());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  auto login = pending();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->started, d.scheduler().now());
  EXPECT_NE(login->state, login->verifier);

  // Fatal, since the lines below index the first address.
  ASSERT_EQ(d.backend().opened_urls().size(), 1u);
  const Url opened = url(d.backend().opened_urls()[0]);
  EXPECT_EQ(opened.origin().ascii_serialization(), "https://vesk.example");
  EXPECT_EQ(opened.path(), "/admin/entrar-no-app");
  const QueryPairs pairs = opened.query_pairs();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"state", login->state}));
  // The challenge is computed again from the stored verifier, which ties the address in the
  // browser to the record that the callback will use.
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"challenge", login_challenge(login->verifier)}));
  for (const auto& [key, value] : pairs) {
    // Holds for both values: the state is a random token, and the challenge encodes a 32-byte
    // hash, which also takes 43 characters.
    EXPECT_EQ(value.size(), 43u) << key;
    EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << key;
  }
  // The verifier itself never reaches the browser.
  EXPECT_EQ(d.backend().opened_urls()[0].find(login->verifier), std::string::npos);
  // Nothing in the main window changed.
  EXPECT_EQ(d.main().url, start_page);
}

// Unlike deep link paths, the sign-in address does not follow the area shown: from `/conversas` it
// still lies under `/admin`.
TEST_F(BrowserLoginAppTest, TheSignInPageIsUnderAdminInTheMemberAreaToo) {
  d.backend().load_page("main", "https://vesk.example/conversas");
  ASSERT_TRUE(start_browser_login(d.app()));
  ASSERT_EQ(d.backend().opened_urls().size(), 1u);
  EXPECT_EQ(url(d.backend().opened_urls()[0]).path(), "/admin/entrar-no-app");
}

// The opener's error text is passed on unchanged. The sign-in stays pending although no browser
// opened; a further start would replace it.
TEST_F(BrowserLoginAppTest, WhenTheBrowserCannotBeOpenedTheErrorIsAnsweredAndTheRecordKept) {
  d.backend().set_open_error("nenhum aplicativo abre este endereço");
  auto answer = start_browser_login(d.app());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "nenhum aplicativo abre este endereço");
  EXPECT_TRUE(pending());
}

struct TwoStartsCase {
  const char* name;
  bool answer_the_first;
};

class TwoStartsTest : public BrowserLoginAppTest, public ::testing::WithParamInterface<TwoStartsCase> {};

TEST_P(TwoStartsTest, OnlyTheSecondSignInsStateIsAccepted) {
  ASSERT_TRUE(start_browser_login(d.app()));
  // Copied before the second start overwrites the record, so both states can be compared and
  // either one sent back.
  const BrowserLogin first = *pending();
  // Keeps both sign-ins well within the 600 s limit, so the first is refused for its state and not
  // for its age.
  d.scheduler().advance(10s);
  ASSERT_TRUE(start_browser_login(d.app()));
  const BrowserLogin second = *pending();
  EXPECT_NE(second.state, first.state);
  EXPECT_NE(second.verifier, first.verifier);

  const BrowserLogin& used = GetParam().answer_the_first ? first : second;
  links({"qelvesk://login?code=C&state=" + used.state});
  // The second callback must carry the second verifier, which shows that state and verifier are
  // replaced together.
  EXPECT_EQ(d.main().url, GetParam().answer_the_first ? start_page : handoff("C", second.verifier));
}

INSTANTIATE_TEST_SUITE_P(Starts, TwoStartsTest,
                         ::testing::Values(TwoStartsCase{"first_refused", true},
                                           TwoStartsCase{"second_taken", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserLoginAppTest, ThePageCommandIsGrantedToTheServersPagesInTheMainWindow) {
  // The command is called from a page of the configured server, so the grant to that origin is
  // tested and not one for local pages.
  ASSERT_TRUE(d.backend().load_page("main", "https://vesk.example/admin/"));
  shell::PageCall call;
  call.command = "start_browser_login";
  auto answer = d.backend().page_invoke("main", call);
  d.scheduler().run_ready();
  ASSERT_TRUE(answer->ok) << answer->error;
  // The page gets null on success; neither the state nor the verifier is handed to it.
  EXPECT_TRUE(answer->value.is_null());
  EXPECT_EQ(d.backend().opened_urls().size(), 1u);
}

TEST_F(BrowserLoginAppTest, ForgettingTheServerEndsThePendingSignIn) {
  pend("S");
  forget_server(d.app());
  EXPECT_FALSE(pending());
}

struct SwitchCase {
  const char* name;
  const char* new_server;
  bool still_pending;
};

class ServerChangeTest : public BrowserLoginAppTest, public ::testing::WithParamInterface<SwitchCase> {};

// The record is read right after saving, without running the scheduler, so the sign-in must have
// ended by the time save_server returns.
TEST_P(ServerChangeTest, AnotherOriginEndsThePendingSignIn) {
  const auto& c = GetParam();
  pend("S");
  ASSERT_TRUE(save_server(d.app(), c.new_server));
  EXPECT_EQ(pending().has_value(), c.still_pending);
}

// Origins are compared, not whole addresses: another path on the same host keeps the sign-in,
// while port 8443 in place of the https default 443 ends it just as another host does.
INSTANTIATE_TEST_SUITE_P(Servers, ServerChangeTest,
                         ::testing::Values(SwitchCase{"same_origin", "https://vesk.example/outro", true},
                                           SwitchCase{"other_host", "https://outro.example/", false},
                                           SwitchCase{"other_port", "https://vesk.example:8443/", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::desktop
