// Following a conversation through its event stream against the fake server: the request, a whole turn,
// a cut or refused stream, one that cannot be opened, and cancellation.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace qv::notch {
namespace {

// Each test starts once the first polling round has ended, so requests counted later belong to the
// test. c1 begins with one history item and c2 with none, which lets the size of the history tell
// whose was loaded.
class VeskStoreStream : public StoreTest {
 protected:
  void SetUp() override {
    seed_session();
    vesk.set_history("c1", R"({"items":[{"id":"h1","kind":"user","text":"antes"}]})");
    vesk.set_history("c2", R"({"items":[]})");
    make_store();
    ASSERT_TRUE(until_round_done());
  }
};

// Plays one turn in three stages: the stream opens, its events build up the live fields, then
// `done` ends the turn and the reloaded history takes the place of those fields.
TEST_F(VeskStoreStream, FollowsATurnUntilDoneThenReloadsHistoryAndList) {
  auto stream = vesk.stream("c1");
  store->follow("c1", "Relatório");
  EXPECT_TRUE(store->live_running());
  EXPECT_EQ(store->orb(), MascotState::thinking);
  ASSERT_TRUE(stream->wait_for_connections(1, kWait));
  // The history load that `follow` starts has to land before the text counter is read, so that
  // later increases come from the pushed events.
  ASSERT_TRUE(run_until([&] { return store->history().size() == 1; }));
  const std::uint64_t changes = store->live_text_changes();

  auto opened = vesk.requests_to("/admin/api/conversations/c1/stream");
  ASSERT_EQ(opened.size(), 1u);
  // The stream carries the token in its query and sends no Authorization header, whereas the
  // polling requests send it as a Bearer header.
  EXPECT_EQ(opened[0].query_param("token"), kToken);
  EXPECT_EQ(opened[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(opened[0].header("Authorization"), std::nullopt);

  stream->push_event(R"({"type":"user","text":"Monta o relatório"})");
  stream->push_event(R"({"type":"tool_call","id":"t1","name":"mcp__planilhas__ler"})");
  stream->push_event(R"({"type":"tool_result","id":"t1"})");
  stream->push_event(R"({"type":"text_delta","text":"Setembro fechou "})");
  stream->push_event(R"({"type":"text_delta","text":"em alta."})");
  stream->push_event(R"({"type":"attachment","filename":"grafico.png","mimetype":"image/png"})");
  // The attachment is the last event pushed and events are handled in order, so once it shows up
  // all the earlier ones have been applied too.
  ASSERT_TRUE(run_until([&] { return store->live_files().size() == 1; }));
  EXPECT_EQ(store->last_prompt(), "Monta o relatório");
  EXPECT_EQ(store->live_text(), "Setembro fechou em alta.");
  EXPECT_GT(store->live_text_changes(), changes);
  const std::uint64_t answered = store->live_text_changes();
  // `friendly` splits "mcp__planilhas__ler" at the double underscores and shows "Planilhas · ler".
  // The `tool_result` with the same id t1 sets `done`, and `error` stays false.
  EXPECT_EQ(store->live_steps(), (std::vector<Step>{Step{"t1", "Planilhas \u00B7 ler", true, false}}));
  EXPECT_EQ(store->orb(), MascotState::answering);

  vesk.set_history("c1", R"({"items":[{"id":"h1","kind":"user","text":"antes"},
      {"id":"h2","kind":"user","text":"Monta o relatório"},{"id":"h3","kind":"assistant","text":"Setembro fechou em alta."}]})");
  // Taken before `done` is pushed, because the end of the turn also reloads the list and the last
  // check needs the earlier count to see that.
  std::size_t lists = count("/admin/api/conversations");
  // Holding the reply freezes the store between the end of the turn and the arrival of the
  // history; otherwise that state could pass before the checks run.
  vesk.hold("/conversations/c1/messages");
  stream->push_event(R"({"type":"done"})");
  ASSERT_TRUE(run_until([&] { return !store->live_running(); }));
  EXPECT_EQ(store->orb(), MascotState::done);
  EXPECT_TRUE(store->pending_history());
  EXPECT_EQ(store->live_text(), "Setembro fechou em alta.");  // kept until the history arrives
  EXPECT_EQ(store->live_text_changes(), answered) << "the text did not change";

  vesk.release("/conversations/c1/messages");
  ASSERT_TRUE(run_until([&] { return !store->pending_history(); }));
  // The reload replaces the old lines instead of adding to them: three items, not one plus three.
  EXPECT_EQ(store->history().size(), 3u);
  EXPECT_EQ(store->live_text(), "");
  // Emptying the live text counts as a change, so the counter rises although no new text came.
  EXPECT_GT(store->live_text_changes(), answered);
  EXPECT_EQ(store->last_prompt(), "");
  EXPECT_TRUE(store->live_steps().empty());
  EXPECT_TRUE(store->live_files().empty());
  auto history = vesk.requests_to("/admin/api/conversations/c1/messages");
  // One request came from `follow` and one from the end of the turn.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history.back().query, "turns=12");
  ASSERT_TRUE(run_until([&] { return count("/admin/api/conversations") > lists; }));
}

// Following the same id again opens a second stream but keeps the loaded history, while another id
// empties the history at once and requests its own.
TEST_F(VeskStoreStream, FollowingTheLiveConversationKeepsItsHistoryAndAnotherLoadsItsOwn) {
  auto s1 = vesk.stream("c1");
  auto s2 = vesk.stream("c2");
  store->follow("c1", "Um");
  ASSERT_TRUE(s1->wait_for_connections(1, kWait));
  ASSERT_TRUE(run_until([&] { return store->history().size() == 1; }));
  store->follow("c1", "Um de novo");
  // Checked right after the call, without running the loop, so the line must have survived
  // `follow` itself and not have been fetched again.
  EXPECT_EQ(store->history().size(), 1u);
  EXPECT_EQ(store->live_title(), "Um de novo");
  ASSERT_TRUE(s1->wait_for_connections(2, kWait));
  // Settling first gives a needless second history request the chance to show up in the count.
  settle();
  EXPECT_EQ(count("/admin/api/conversations/c1/messages"), 1u);

  store->follow("c2", "Dois");
  EXPECT_TRUE(store->history().empty());
  EXPECT_EQ(store->live_session_id(), "c2");
  ASSERT_TRUE(run_until([&] { return count("/admin/api/conversations/c2/messages") == 1; }));
  ASSERT_TRUE(s2->wait_for_connections(1, kWait));
  // The streams left behind were cancelled: their ends do not end the live turn.
  settle();
  EXPECT_TRUE(store->live_running());
  EXPECT_EQ(store->orb(), MascotState::thinking);
}

// Each event announces every field it changed once, after all of them changed.
TEST_F(VeskStoreStream, EachEventAnnouncesItsFieldsOnceInAConsistentState) {
  auto stream = vesk.stream("c1");
  store->follow("c1", "Um");
  ASSERT_TRUE(stream->wait_for_connections(1, kWait));
  ASSERT_TRUE(run_until([&] { return store->history().size() == 1; }));
  // Whatever following the conversation still announces must be over before the table starts;
  // `take_changes` below then discards it.
  settle();
  // The reloads of the finished turn wait, so only the event's own changes are seen.
  vesk.hold("/conversations/c1/messages");
  vesk.hold("/conversations");
  std::vector<std::pair<MascotState, bool>> seen_at_running;
  // Reads the other two fields at the very moment `live_running` is announced, which shows whether
  // they had already been set by then.
  store->changed().connect([&](Field f) {
    if (f == Field::live_running) seen_at_running.emplace_back(store->orb(), store->pending_history());
  });
  struct Row {
    const char* event;
    std::vector<Field> want;
  };
  // The rows build on each other. The first `text_delta` moves the orb to answering, so the second
  // one changes only the text; the `tool_call` then moves the orb again, and its result touches
  // only the steps. An unknown event type announces nothing.
  const Row rows[] = {
      {R"({"type":"user","text":"Pergunta"})", {Field::last_prompt}},
      {R"({"type":"text_delta","text":"Oi"})", {Field::live_text, Field::orb}},
      {R"({"type":"text_delta","text":" de novo"})", {Field::live_text}},
      {R"({"type":"tool_call","id":"t1","name":"Bash"})", {Field::live_steps, Field::orb}},
      {R"({"type":"tool_result","id":"t1"})", {Field::live_steps}},
      {R"({"type":"attachment","filename":"a.png","mimetype":"image/png"})", {Field::live_files}},
      {R"({"type":"question","id":"q","questions":[]})", {Field::live_question}},
      {R"({"type":"question_answered"})", {Field::live_question}},
      {R"({"type":"desconhecido"})", {}},
      {R"({"type":"done"})", {Field::pending_history, Field::live_running, Field::orb}},
  };
  take_changes();
  for (const Row& r : rows) {
    stream->push_event(r.event);
    // Each event has to be written and handled before the changes are taken, or they would be
    // counted for the wrong row.
    ASSERT_TRUE(stream->wait_until_written(kWait));
    settle();
    EXPECT_EQ(take_changes(), r.want) << r.event;
  }
  // Exactly one entry is expected: `live_running` was announced once, and the orb and the pending
  // history already had their final values.
  EXPECT_EQ(seen_at_running, (std::vector<std::pair<MascotState, bool>>{{MascotState::done, true}}));
  vesk.release("/conversations/c1/messages");
  vesk.release("/conversations");
}

TEST_F(VeskStoreStream, ACutStreamEndsTheTurnWithoutAResult) {
  auto stream = vesk.stream("c1");
  store->follow("c1", "Um");
  ASSERT_TRUE(stream->wait_for_connections(1, kWait));
  stream->push_event(R"({"type":"text_delta","text":"pela metade"})");
  ASSERT_TRUE(run_until([&] { return store->orb() == MascotState::answering; }));
  // The history load of `follow` has to end before the cut, so that the single request counted at
  // the end is that one.
  ASSERT_TRUE(run_until([&] { return !store->history().empty(); }));
  // The connection closes without a `done` event, which is all that tells a cut from a finished
  // turn.
  stream->close();
  ASSERT_TRUE(run_until([&] { return !store->live_running(); }));
  // A finished turn shows `done` and reloads the history. A cut one goes straight to idle, keeps
  // the partial text and reloads nothing.
  EXPECT_EQ(store->orb(), MascotState::idle);
  EXPECT_EQ(store->live_text(), "pela metade");
  EXPECT_FALSE(store->pending_history());
  settle();
  EXPECT_EQ(count("/admin/api/conversations/c1/messages"), 1u);  // no reload
}

TEST_F(VeskStoreStream, ARefusedStreamIsReadAsItComesAndEndsWithoutAResult) {
  struct Row {
    const char* what;
    testing::Reply reply;
    std::string live_text;
  };
  // The 401 body is plain JSON without a "data:" line, so it yields no event and the text stays
  // empty. The 500 body holds one complete event, ended by a blank line, and its text is shown in
  // spite of the status.
  const Row rows[] = {
      {"401 without events", {.status = 401, .body = R"({"message":"token inválido"})"}, ""},
      {"500 with an event line",
       {.status = 500,
        .body = "data: {\"type\":\"text\",\"text\":\"parcial\"}\n\n",
        .content_type = "text/event-stream"},
       "parcial"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    vesk.refuse_stream("c1", r.reply);
    store->follow("c1", "Um");
    ASSERT_TRUE(run_until([&] { return !store->live_running(); }));
    EXPECT_EQ(store->orb(), MascotState::idle);
    EXPECT_EQ(store->live_text(), r.live_text);
    // A 401 on the stream ends the turn but not the session.
    EXPECT_TRUE(store->logged_in());
    EXPECT_FALSE(store->pending_history());
  }
}

TEST_F(VeskStoreStream, AStreamThatCannotBeOpenedEndsTheTurnAndNeverLogsTheToken) {
  // An id that would name another resource is never requested.
  store->follow("..", "Pontos");
  // Nothing runs the loop between the call and this check, so the id is turned down inside
  // `follow` itself.
  EXPECT_FALSE(store->live_running());
  EXPECT_EQ(store->orb(), MascotState::idle);

  // A server that is gone.
  testing::FakeVesk gone;
  // The origin is read while the server still runs; after `stop` it names an address where it no
  // longer answers.
  std::string dead = gone.origin();
  gone.stop();
  // The store now uses a token of its own for the dead server, and that is the one searched for in
  // the log below.
  store->adopt(dead, Role::dono, kOtherToken);
  ::testing::internal::CaptureStderr();
  store->follow("c1", "Um");
  EXPECT_TRUE(store->live_running());
  bool ended = run_until([&] { return !store->live_running(); });
  // The capture ends before the assertion on `ended`, since a fatal failure would leave the test
  // with stderr still redirected.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  // The orb leaves "thinking" (the failed poll of the gone server may already have put it to sleep).
  EXPECT_NE(store->orb(), MascotState::thinking);
  EXPECT_NE(err.find("vesk: "), std::string::npos) << err;
  // The log names the path of the failed request but leaves out its query, so neither the token
  // nor even the parameter name appears.
  EXPECT_NE(err.find("/admin/api/conversations/c1/stream"), std::string::npos) << err;
  EXPECT_EQ(err.find(kOtherToken), std::string::npos) << err;
  EXPECT_EQ(err.find("token="), std::string::npos) << err;

  // The id with dots was followed while the store still pointed at this server, so a request for
  // it would be recorded here.
  for (const auto& r : vesk.requests()) EXPECT_EQ(r.path.find(".."), std::string::npos) << r.path;
}

TEST_F(VeskStoreStream, IdsTravelAsOneEncodedPathSegment) {
  // The slash becomes %2F and the blank %20. Left as it is, the slash would split the id into two
  // path segments.
  auto stream = vesk.stream("a/b c");
  vesk.set_history("a/b c", R"({"items":[{"id":"x","kind":"assistant","text":"ok"}]})");
  store->follow("a/b c", "Estranho");
  ASSERT_TRUE(stream->wait_for_connections(1, kWait));
  ASSERT_TRUE(run_until([&] { return store->history().size() == 1; }));
  EXPECT_EQ(count("/admin/api/conversations/a%2Fb%20c/stream"), 1u);
  EXPECT_EQ(count("/admin/api/conversations/a%2Fb%20c/messages"), 1u);
}

TEST_F(VeskStoreStream, LogoutCancelsTheStreamAndNothingFollows) {
  auto stream = vesk.stream("c1");
  store->follow("c1", "Um");
  ASSERT_TRUE(stream->wait_for_connections(1, kWait));
  stream->push_event(R"({"type":"text_delta","text":"a"})");
  ASSERT_TRUE(run_until([&] { return store->live_text() == "a"; }));

  store->logout();
  EXPECT_FALSE(store->live_running());
  EXPECT_EQ(store->orb(), MascotState::offline);
  EXPECT_EQ(store->live_text(), "");
  // Both events come after the cancellation; handled, they would bring back the live text and
  // start the reloads of a finished turn.
  stream->push_event(R"({"type":"text_delta","text":"tarde demais"})");
  stream->push_event(R"({"type":"done"})");
  settle();
  std::size_t before = vesk.request_count();
  // Two minutes would hold thirty polling rounds of four seconds, so an unchanged request count
  // shows that the polling stopped as well.
  advance(std::chrono::seconds(120));
  settle();
  EXPECT_EQ(vesk.request_count(), before);
  EXPECT_EQ(stream->connections(), 1);
  EXPECT_EQ(store->live_text(), "");
  EXPECT_EQ(store->orb(), MascotState::offline);
  EXPECT_FALSE(store->pending_history());
}

// The reloads that the end of a turn starts belong to the session that started them.
TEST_F(VeskStoreStream, ReloadsOfAFinishedTurnArrivingAfterLogoutChangeNothing) {
  auto stream = vesk.stream("c1");
  store->follow("c1", "Um");
  ASSERT_TRUE(run_until([&] { return store->history().size() == 1; }));
  vesk.hold("/conversations");
  vesk.hold("/conversations/c1/messages");
  // The held list reply has one entry, so an empty list after the release proves that the late
  // reply was dropped.
  vesk.set_conversations(R"([{"sessionId":"c1","title":"Um"}])");
  stream->push_event(R"({"type":"done"})");
  ASSERT_TRUE(run_until([&] { return !store->live_running(); }));
  // Both reloads must have reached the server before the logout, or the test would not cover
  // replies that are still outstanding.
  ASSERT_TRUE(vesk.wait_until_held("/conversations", kWait));
  ASSERT_TRUE(vesk.wait_until_held("/conversations/c1/messages", kWait));
  store->logout();
  vesk.release("/conversations");
  vesk.release("/conversations/c1/messages");
  settle();
  EXPECT_TRUE(store->conversations().empty());
  EXPECT_EQ(store->last_error(), std::nullopt);
  EXPECT_EQ(store->orb(), MascotState::offline);
  // Logout clears the live text but leaves the history lines already loaded.
  EXPECT_EQ(store->history().size(), 1u);
}

TEST_F(VeskStoreStream, NewConversationAndResumeCancelTheStream) {
  struct Row {
    const char* what;
    std::function<void(VeskStore&)> act;
    // The live id expected right after the action: none for a new conversation, the resumed one
    // otherwise.
    std::optional<std::string> live;
  };
  const Row rows[] = {
      {"new conversation", [](VeskStore& s) { s.new_conversation(); }, std::nullopt},
      {"resume another", [](VeskStore& s) { s.resume("c2", "Dois"); }, "c2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto stream = vesk.stream("c1");
    store->follow("c1", "Um");
    ASSERT_TRUE(stream->wait_for_connections(1, kWait));
    r.act(*store);
    EXPECT_FALSE(store->live_running());
    EXPECT_EQ(store->live_session_id(), r.live);
    stream->push_event(R"({"type":"text_delta","text":"ignorado"})");
    settle();
    // The event belonged to c1, which is no longer live, so its text must not turn up in the
    // conversation that replaced it.
    EXPECT_EQ(store->live_text(), "");
    stream->close();
  }
}

}  // namespace
}  // namespace qv::notch
