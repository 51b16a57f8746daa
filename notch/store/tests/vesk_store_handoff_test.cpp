// Hand-offs out of the notch, the demo content, and the conversation's small requests (answer, interrupt,
// media, voice hand-off) against the fake server.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace qv::notch {
namespace {

// Fixture for tests that may start the store several times, under different roles and embedding
// modes. The helpers build on each other: start_as() gives a logged-in store after its first
// round, and with_open_question() then puts demo content on it, so that requests about "d1" go to
// the fake server with a real session.
class VeskStoreHandoff : public StoreTest {
 protected:
  // The old store goes first, so it can't add requests after the record is cleared; counts in a
  // table test therefore start from zero for each row. Session and embedding mode must be set
  // before make_store(), since the new store starts from them.
  void start_as(std::string_view role, bool embedded_mode) {
    store.reset();
    vesk.peer().clear_requests();
    seed_session(role);
    embedded = embedded_mode;
    make_store();
    ASSERT_TRUE(until_round_done());
  }
  // A live conversation "d1" with an open question, without any stream.
  void with_open_question() {
    store->demo("chatq");
    ASSERT_TRUE(store->live_question().has_value());
  }
  std::string origin() const { return vesk.origin(); }
};

TEST_F(VeskStoreHandoff, OpenWebGoesToTheDesktopAppOnlyForAnEmbeddedOwner) {
  struct Row {
    const char* role;
    bool embedded;
    std::string path;
    std::vector<std::string> want_lines;
    std::vector<std::string> want_opened;  // after the origin
  };
  // An embedded owner ("dono") gets a protocol line and no browser page; the other combinations
  // open the browser. There the owner's paths get "/admin" in front, with "/" becoming plain
  // "/admin", while a "pessoa" gets the path unchanged. A missing leading slash is added:
  // "chat/c1" is sent as "open /chat/c1".
  const Row rows[] = {
      {"dono", true, "chat/c1", {"open /chat/c1"}, {}},
      {"dono", true, "/", {"open /"}, {}},
      {"pessoa", true, "/conta", {}, {"/conta"}},
      {"dono", false, "/", {}, {"/admin"}},
      {"pessoa", false, "/", {}, {"/"}},
      {"dono", false, "/configuracoes/aparelho", {}, {"/admin/configuracoes/aparelho"}},
      // A line break would forge a second protocol line.
      {"dono", true, "/chat\nsair", {}, {}},
      {"pessoa", false, "/chat\r\nx", {}, {}},
  };
  for (const Row& r : rows) {
    start_as(r.role, r.embedded);
    // Both records belong to the fixture and outlive a restart of the store, so the previous row's
    // entries have to be removed here.
    lines.clear();
    workspace.opened.clear();
    store->open_web(r.path);
    std::vector<std::string> want_opened;
    // The server's origin is known only at run time, so the table holds just the part after it.
    for (const auto& p : r.want_opened) want_opened.push_back(origin() + p);
    EXPECT_EQ(lines, r.want_lines) << r.role << " " << r.path;
    EXPECT_EQ(workspace.opened, want_opened) << r.role << " " << r.path;
  }
}

TEST_F(VeskStoreHandoff, OpenInPanelChoosesTheGivenThenTheLiveConversation) {
  start_as("pessoa", false);
  // With neither a given nor a live conversation the panel opens at plain "/chat".
  store->open_in_panel(std::nullopt);
  // The id must stay a single path segment, so its slash is encoded along with the space: "c 9/x"
  // becomes "c%209%2Fx".
  store->open_in_panel(std::string("c 9/x"));
  // Percent-encoding leaves dots as they are, so ".." would still climb out of "/chat/". Such an
  // id is dropped and the plain "/chat" opens.
  store->open_in_panel(std::string(".."));
  store->demo("chat");  // live conversation "d1"
  store->open_in_panel(std::nullopt);
  EXPECT_EQ(workspace.opened, (std::vector<std::string>{origin() + "/chat", origin() + "/chat/c%209%2Fx",
                                                        origin() + "/chat", origin() + "/chat/d1"}));
}

TEST_F(VeskStoreHandoff, OpenDesktopAppEmbeddedInstalledOrMissing) {
  start_as("dono", true);
  store->open_desktop_app();
  EXPECT_EQ(lines, (std::vector<std::string>{"open /"}));
  EXPECT_TRUE(workspace.launched.empty());

  start_as("dono", false);
  store->open_desktop_app();  // not installed: the start page in the browser
  EXPECT_EQ(workspace.opened, (std::vector<std::string>{origin() + "/admin"}));
  // From here on the workspace knows the app, so the same call that just opened the browser has to
  // launch it.
  workspace.apps["com.example.desktop"] = sys::AppRef{"com.example.desktop.desktop", {}};
  store->open_desktop_app();
  EXPECT_EQ(workspace.launched, (std::vector<sys::AppRef>{{"com.example.desktop.desktop", {}}}));
  // Still the one page from the call before the app was installed: launching the app opens no
  // browser page as well.
  EXPECT_EQ(workspace.opened.size(), 1u);
}

// The notch app is nested under Contents/Library/Helpers of an outer app. The result is found by
// climbing from the notch executable to the outer Contents folder and going down into its MacOS
// folder, not the MacOS folder of the notch app itself.
TEST_F(VeskStoreHandoff, TheDesktopProgramLiesInTheBundleThatHoldsTheNotchApp) {
  EXPECT_EQ(
      bundled_desktop_program("/opt/Qel Vesk.app/Contents/Library/Helpers/Qel Vesk Notch.app/Contents/MacOS/"
                              "VeskNotch"),
      std::filesystem::path("/opt/Qel Vesk.app/Contents/MacOS/qel-vesk-desktop"));
}

TEST_F(VeskStoreHandoff, DemoContentPerTabWord) {
  struct Row {
    const char* tab;
    bool question;
    MascotState orb;
  };
  // The tab word is matched with its case: "done" gives the done orb, while "Done" falls back to
  // the same content as "chat".
  const Row rows[] = {{"chat", false, MascotState::answering},
                      {"chatq", true, MascotState::answering},
                      {"done", false, MascotState::done},
                      {"Done", false, MascotState::answering}};
  for (const Row& r : rows) {
    make_store(true);
    store->demo(r.tab);
    EXPECT_TRUE(store->logged_in());
    EXPECT_TRUE(store->notch_enabled());
    ASSERT_EQ(store->conversations().size(), 3u);
    const auto& c = store->conversations();
    EXPECT_EQ(c[0].id, "d1");
    EXPECT_EQ(c[0].title, "Relatório de vendas de setembro");
    EXPECT_TRUE(c[0].running);
    EXPECT_EQ(c[1].title, "Resumo das reuniões de hoje");
    EXPECT_EQ(c[2].title, "Conferir notas fiscais");
    // Only the distances between the entries are compared, so the test does not depend on the time
    // at which the demo content was made.
    EXPECT_NEAR((c[0].updated_at - c[1].updated_at).count(), 900.0, 1e-6);
    EXPECT_NEAR((c[0].updated_at - c[2].updated_at).count(), 5400.0, 1e-6);
    EXPECT_EQ(store->live_session_id(), "d1");
    EXPECT_EQ(store->live_title(), "Relatório de vendas de setembro");
    EXPECT_EQ(store->last_prompt(), "Monta o relatório de vendas de setembro e compara com agosto");
    EXPECT_EQ(store->live_steps(), (std::vector<Step>{{"1", "Notion \u00B7 search", true, false},
                                                      {"2", "Planilhas \u00B7 ler", true, false},
                                                      {"3", "Bash", false, false}}));
    EXPECT_EQ(
        store->live_text(),
        "Setembro fechou em **R$ 184,2 mil**, 12% acima de agosto.\n\n```sql\nSELECT semana, SUM(total) "
        "FROM vendas GROUP BY semana;\n```\n\nEstou montando o gráfico por semana\u2026");
    EXPECT_TRUE(store->history().empty());
    EXPECT_TRUE(store->live_running());
    EXPECT_EQ(store->orb(), r.orb) << r.tab;
    if (r.question) {
      EXPECT_EQ(store->live_question(),
                (VoiceQuestion{
                    "q1", {{"Qual período comparo?", {"Agosto", "Julho e agosto", "O ano todo"}, false}}}));
    } else {
      EXPECT_EQ(store->live_question(), std::nullopt) << r.tab;
    }
  }
  settle();
  // Checked once after all rows: the demo content is built locally and no row may have reached the
  // server.
  EXPECT_EQ(vesk.request_count(), 0u);
}

TEST_F(VeskStoreHandoff, AnswerPostsTheQuestionIdAndAnswersAndDismissesTheCardAtOnce) {
  start_as("dono", false);
  with_open_question();
  store->answer_question({{"Qual período comparo?", "Agosto"}});
  // This is checked before the test waits for the request, so the card must go away inside the
  // call and not when the reply comes.
  EXPECT_EQ(store->live_question(), std::nullopt);
  ASSERT_TRUE(run_until([&] { return count("/admin/api/conversations/d1/answer") == 1; }));
  auto sent = vesk.requests_to("/admin/api/conversations/d1/answer")[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.header("Authorization"), std::string("Bearer ") + kToken);
  // A braced list of pairs that start with a string becomes a JSON object here, so the expected
  // body is {"questionId":"q1","answers":{"Qual período comparo?":"Agosto"}}. The answers are
  // keyed by the text of the question, and the id comes from the open question, not from the
  // caller.
  EXPECT_EQ(nlohmann::json::parse(sent.body),
            (nlohmann::json{{"questionId", "q1"}, {"answers", {{"Qual período comparo?", "Agosto"}}}}));
  // The reply has to be handled first, because an error text could appear only then.
  settle();
  EXPECT_EQ(store->last_error(), std::nullopt);
}

TEST_F(VeskStoreHandoff, AnswerWithoutAQuestionOrConversationSendsNothing) {
  start_as("dono", false);
  store->answer_question({{"a", "b"}});  // no live conversation
  store->demo("chat");                   // a live conversation, no question
  store->answer_question({{"a", "b"}});
  settle();
  EXPECT_EQ(count("/admin/api/conversations/d1/answer"), 0u);
  EXPECT_EQ(store->last_error(), std::nullopt);
}

TEST_F(VeskStoreHandoff, AFailedAnswerShowsItsTextAndTheQuestionStaysDismissed) {
  struct Row {
    testing::Reply reply;
    std::string want;
  };
  // The text is chosen in steps. A message in the body is shown as it is, but a 401 has a fixed
  // text even when its body carries a message. A body without a readable message falls back to the
  // status number, as with 502. A connection cut before the reply is complete gives the text for a
  // failed send.
  const Row rows[] = {
      {{.status = 500, .body = R"({"message":"Pergunta expirada."})"}, "Pergunta expirada."},
      {{.status = 401, .body = R"({"message":"x"})"}, "Acesso revogado."},
      {{.status = 502, .body = "<html>"}, "O Vesk respondeu 502."},
      {{.status = 200, .cut = true}, "Não consegui enviar a resposta."},
  };
  for (const Row& r : rows) {
    start_as("dono", false);
    vesk.script("POST /conversations/d1/answer", r.reply);
    with_open_question();
    // The orb is remembered because a failed answer may set the error text but must not change the
    // orb.
    MascotState orb = store->orb();
    store->answer_question({{"q", "a"}});
    ASSERT_TRUE(run_until([&] { return store->last_error().has_value(); })) << r.want;
    EXPECT_EQ(store->last_error(), r.want);
    EXPECT_EQ(store->live_question(), std::nullopt);
    EXPECT_EQ(store->orb(), orb);
  }
}

TEST_F(VeskStoreHandoff, InterruptPostsAnEmptyObjectAndChangesNothing) {
  start_as("pessoa", false);
  store->interrupt();  // no live conversation: nothing
  store->demo("chat");
  // This empties the record of changes that the demo content caused, so the check at the end sees
  // only what interrupt() does.
  take_changes();
  store->interrupt();
  // The role decides the base of the path: "pessoa" goes through /member/api, whereas the owner
  // tests above use /admin/api.
  ASSERT_TRUE(run_until([&] { return count("/member/api/conversations/d1/interrupt") == 1; }));
  auto sent = vesk.requests_to("/member/api/conversations/d1/interrupt")[0];
  EXPECT_EQ(sent.body, "{}");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");

  vesk.stop();  // unreachable: still no message
  // Now the request fails in transport, and this too must leave the store unchanged and without an
  // error text.
  store->interrupt();
  settle();
  EXPECT_TRUE(take_changes().empty());
  EXPECT_EQ(store->last_error(), std::nullopt);
}

TEST_F(VeskStoreHandoff, MediaPathsEncodeEachSegmentAndNeverClimb) {
  struct Row {
    std::string name;
    std::optional<std::string> path;
  };
  // Slashes separate segments and stay; each segment is encoded on its own, byte by byte in UTF-8,
  // so "á" becomes "%C3%A1". A backslash turns into "%5C" and no longer separates anything. The
  // percent sign is encoded too, so "%2e%2e" becomes "%252e%252e" and decodes once to the literal
  // text, not to "..". A segment that is exactly "." or ".." refuses the whole name, while "..."
  // is an ordinary name.
  const Row rows[] = {
      {"grafico.png", "grafico.png"},
      {"meu gráfico.png", "meu%20gr%C3%A1fico.png"},
      {"pasta/sub/a.png", "pasta/sub/a.png"},
      {"a?b#c.png", "a%3Fb%23c.png"},
      {"..\\..\\admin", "..%5C..%5Cadmin"},
      {"%2e%2e/x", "%252e%252e/x"},
      {"../segredo", std::nullopt},
      {"pasta/./a", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"...", "..."},
  };
  for (const Row& r : rows) EXPECT_EQ(media_path(r.name), r.path) << r.name;
}

TEST_F(VeskStoreHandoff, MediaReturnsTheBytesOrNothing) {
  start_as("dono", false);
  // The length is given because the data contains a zero byte. Built from the pointer alone, the
  // string would end after eight bytes.
  std::string png("\x89PNG\r\n\x1a\n\0\1", 10);
  // The fake server is keyed by the encoded path, so the first row finds its bytes only if the
  // store encodes the name in the same way.
  vesk.set_media("c1", "meu%20gr%C3%A1fico.png", png);
  vesk.set_media("c1", "pasta/a.png", "A");
  struct Row {
    std::string id, name;
    std::optional<std::string> want;
    bool requested;
  };
  // A missing file and a refused path both end in nothing, but they differ in the last column:
  // "falta.png" is asked for and not found, whereas a climbing name or id is turned down before
  // any request goes out.
  const Row rows[] = {
      {"c1", "meu gráfico.png", png, true},    {"c1", "pasta/a.png", "A", true},
      {"c1", "falta.png", std::nullopt, true}, {"c1", "../../ui-prefs", std::nullopt, false},
      {"..", "a.png", std::nullopt, false},
  };
  take_changes();
  for (const Row& r : rows) {
    std::size_t before = vesk.request_count();
    // The outer optional tells whether the callback has run, the inner one whether it brought
    // bytes. A single optional could not tell "not called yet" from "called with nothing".
    std::optional<std::optional<std::string>> got;
    store->media(r.id, r.name, [&](std::optional<std::string> bytes) { got = std::move(bytes); });
    ASSERT_TRUE(run_until([&] { return got.has_value(); })) << r.name;
    EXPECT_EQ(*got, r.want) << r.name;
    EXPECT_EQ(vesk.request_count() > before, r.requested) << r.name;
  }
  // The bytes go to the callback alone; fetching media must not report a change of the store.
  EXPECT_TRUE(take_changes().empty());
}

TEST_F(VeskStoreHandoff, HandoffAddressesStayOnTheServer) {
  struct Row {
    std::string server, url;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {"https://vesk.example", "/embed/voz?t=1", "https://vesk.example/embed/voz?t=1"},
      {"http://127.0.0.1:8080", "/x", "http://127.0.0.1:8080/x"},
      {"https://vesk.example/base", "/x", "https://vesk.example/base/x"},
      {"https://vesk.example", "/", "https://vesk.example/"},
      {"https://vesk.example", "//evil.example/x", std::nullopt},
      {"https://vesk.example", "/\\evil.example/x", std::nullopt},
      {"https://vesk.example", "https://evil.example/x", std::nullopt},
      {"https://vesk.example", "x", std::nullopt},
      {"https://vesk.example", "", std::nullopt},
      {"https://vesk.example", "@evil.example", std::nullopt},
      {"https://vesk.example:8443", "/x", "https://vesk.example:8443/x"},
  };
  for (const Row& r : rows) EXPECT_EQ(handoff_address(r.server, r.url), r.want) << r.server << " + " << r.url;
}

TEST_F(VeskStoreHandoff, WebHandoffOutcomes) {
  struct Row {
    std::optional<testing::Reply> reply;  // none: the fake server's own answer
    std::optional<std::string> want_url;  // after the origin
    std::optional<VeskError> want_error;
    bool transport_error;
  };
  const VeskError handoff = VeskError::message("O servidor não abriu a voz (atualize o Vesk).");
  // Three kinds of result are told apart. A 2xx reply without a usable url, be it a number, an
  // array, no JSON or an address on another host, gives one fixed message. A 401 becomes
  // unauthorized and a 500 passes on the server's message, both as VeskError. A cut connection
  // arrives as http::Error instead.
  const Row rows[] = {
      {std::nullopt, "/admin/embed/voz/c1?handoff=fake", std::nullopt, false},
      {testing::Reply{.body = R"({"url":5})"}, std::nullopt, handoff, false},
      {testing::Reply{.body = R"(["/x"])"}, std::nullopt, handoff, false},
      {testing::Reply{.body = "não é json"}, std::nullopt, handoff, false},
      {testing::Reply{.body = R"({"url":"//evil.example/voz"})"}, std::nullopt, handoff, false},
      {testing::Reply{.body = R"({"url":"http://evil.example/voz"})"}, std::nullopt, handoff, false},
      {testing::Reply{.status = 401, .body = R"({"message":"x"})"}, std::nullopt, VeskError::unauthorized(),
       false},
      {testing::Reply{.status = 500, .body = R"({"message":"Voz desligada."})"}, std::nullopt,
       VeskError::message("Voz desligada."), false},
      {testing::Reply{.cut = true}, std::nullopt, std::nullopt, true},
  };
  for (const Row& r : rows) {
    start_as("dono", false);
    if (r.reply) vesk.script("POST /mobile/web-handoff", *r.reply);
    std::optional<Result<std::string, RequestError>> got;
    store->web_handoff("/admin/embed/voz/c1",
                       [&](Result<std::string, RequestError> result) { got = std::move(result); });
    ASSERT_TRUE(run_until([&] { return got.has_value(); }));
    auto sent = vesk.requests_to("/admin/api/mobile/web-handoff");
    // Exactly one is expected because start_as() cleared the requests of the previous row; it also
    // shows that a failure is not retried.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"path", "/admin/embed/voz/c1"}}));
    if (r.want_url) {
      ASSERT_TRUE(got->ok());
      // The first star opens the optional, the second the result. The server sent a relative url,
      // and the caller gets the full address.
      EXPECT_EQ(**got, origin() + *r.want_url);
    } else if (r.want_error) {
      ASSERT_FALSE(got->ok());
      ASSERT_TRUE(std::holds_alternative<VeskError>(got->error()));
      EXPECT_EQ(std::get<VeskError>(got->error()), *r.want_error);
    } else {
      ASSERT_FALSE(got->ok());
      EXPECT_TRUE(std::holds_alternative<http::Error>(got->error()));
    }
    // Failures of a voice hand-off belong to the caller. Unlike a failed answer, they leave no
    // error text in the store.
    EXPECT_EQ(store->last_error(), std::nullopt);
  }
}

TEST_F(VeskStoreHandoff, ResultsArrivingAfterLogoutChangeNothingButStillReachTheirCaller) {
  start_as("dono", false);
  with_open_question();
  vesk.script("POST /conversations/d1/answer", {.status = 500, .body = R"({"message":"tarde"})"});
  // Both requests are held so that they are surely under way when the session ends. The scripted
  // 500 would set an error text if its reply still counted.
  vesk.hold("POST /conversations/d1/answer");
  vesk.hold("POST /mobile/web-handoff");
  store->answer_question({{"q", "a"}});
  std::optional<Result<std::string, RequestError>> handed;
  store->web_handoff("/admin/embed/voz", [&](Result<std::string, RequestError> r) { handed = std::move(r); });
  // Logging out before both requests have reached the server would test requests that were never
  // sent.
  ASSERT_TRUE(vesk.wait_until_held("POST /conversations/d1/answer", kWait));
  ASSERT_TRUE(vesk.wait_until_held("POST /mobile/web-handoff", kWait));
  store->logout();
  vesk.release("POST /conversations/d1/answer");
  vesk.release("POST /mobile/web-handoff");
  // The callback must run even though the session is gone, otherwise its caller would wait for
  // ever.
  ASSERT_TRUE(run_until([&] { return handed.has_value(); }));
  settle();
  EXPECT_EQ(store->last_error(), std::nullopt);
  ASSERT_FALSE(handed->ok());
  ASSERT_TRUE(std::holds_alternative<http::Error>(handed->error()));
  // The caller is told that the request was cancelled, although the server did answer after the
  // release.
  EXPECT_EQ(std::get<http::Error>(handed->error()).kind, http::Error::Kind::cancelled);
}

}  // namespace
}  // namespace qv::notch
