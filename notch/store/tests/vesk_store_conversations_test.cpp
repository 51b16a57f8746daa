// Choosing the live conversation (resume, new conversation) and loading its history.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace qv::notch {
namespace {

// Each test begins with a seeded session and two listed conversations. SetUp only fills the fake
// server and builds no store, so a test can still replace the list or a history before it calls
// start(). The history of c1 has two items and that of c2 has one, so the size alone tells which
// one is loaded.
class VeskStoreConversations : public StoreTest {
 protected:
  void SetUp() override {
    seed_session();
    vesk.set_conversations(R"([{"sessionId":"c1","title":"Um","updatedAt":2},
                               {"sessionId":"c2","title":"Dois","updatedAt":1}])");
    vesk.set_history(
        "c1", R"({"items":[{"id":"a","kind":"user","text":"um"},{"id":"b","kind":"assistant","text":"1"}]})");
    vesk.set_history("c2", R"({"items":[{"id":"c","kind":"user","text":"dois"}]})");
  }
  void start() {
    make_store();
    ASSERT_TRUE(until_round_done());
  }
};

TEST_F(VeskStoreConversations, ResumeShowsTheConversationAndLoadsItsHistory) {
  start();
  store->resume("c1", "Um");
  EXPECT_EQ(store->live_session_id(), "c1");
  EXPECT_EQ(store->live_title(), "Um");
  EXPECT_FALSE(store->live_running());
  ASSERT_TRUE(run_until([&] { return store->history().size() == 2; }));
  // The server's kind becomes a flag: "user" gives true and "assistant" gives false. The items
  // keep the server's order.
  EXPECT_EQ(store->history()[0], (Line{"a", true, "um", {}}));
  EXPECT_EQ(store->history()[1], (Line{"b", false, "1", {}}));
}

// A server that cuts a surrogate pair in two still has its list and history shown, the lone half as U+FFFD.
TEST_F(VeskStoreConversations, ALoneSurrogateEscapeInTheListOrTheHistoryReadsAsAReplacementCharacter) {
  // The raw string passes the backslash through, so the server sends a JSON escape and not a
  // character. Here a high half stands without its low half; the history below has the opposite
  // case, a low half on its own.
  vesk.set_conversations(R"([{"sessionId":"c1","title":"Um \ud83d","updatedAt":2}])");
  vesk.set_history("c1", R"({"items":[{"id":"a","kind":"user","text":"\ude00 um"}]})");
  start();
  ASSERT_EQ(store->conversations().size(), 1u);
  EXPECT_EQ(store->conversations()[0].title, "Um \uFFFD");
  store->resume("c1", "Um");
  ASSERT_TRUE(run_until([&] { return store->history().size() == 1; }));
  EXPECT_EQ(store->history()[0].text, "\uFFFD um");
}

TEST_F(VeskStoreConversations, ResumingTheShownConversationKeepsItsHistoryWhileReloading) {
  start();
  store->resume("c1", "Um");
  ASSERT_TRUE(run_until([&] { return store->history().size() == 2; }));
  // Holding the reply makes the size check after the second resume see the state during the
  // reload. The later wait for the held request proves that resuming the shown conversation does
  // ask the server again.
  vesk.hold("/conversations/c1/messages");
  store->resume("c1", "Um");
  EXPECT_EQ(store->history().size(), 2u);
  ASSERT_TRUE(vesk.wait_until_held("/conversations/c1/messages", kWait));
  vesk.release("/conversations/c1/messages");
  settle();
  EXPECT_EQ(store->history().size(), 2u);

  store->resume("c2", "Dois");
  EXPECT_TRUE(store->history().empty());  // an old history never shows under a new title
  ASSERT_TRUE(run_until([&] { return store->history().size() == 1; }));
}

TEST_F(VeskStoreConversations, AHistoryThatArrivesAfterTheChoiceMovedOnIsDiscarded) {
  start();
  // The reply for c1 stays on the server until c2 is chosen and loaded, which fixes the order of
  // arrival: c2 first, then the outdated c1.
  vesk.hold("/conversations/c1/messages");
  store->resume("c1", "Um");
  ASSERT_TRUE(vesk.wait_until_held("/conversations/c1/messages", kWait));
  store->resume("c2", "Dois");
  ASSERT_TRUE(run_until([&] { return store->history().size() == 1; }));
  vesk.release("/conversations/c1/messages");
  // The late reply needs its chance to arrive here. Without this the checks below could pass
  // merely because nothing had come yet.
  settle();
  ASSERT_EQ(store->history().size(), 1u);
  EXPECT_EQ(store->history()[0].id, "c");
}

TEST_F(VeskStoreConversations, ResumeBringsTheOrbToRestUnlessItIsOffline) {
  make_store();  // before the first list arrives the orb is offline
  store->resume("c1", "Um");
  EXPECT_EQ(store->orb(), MascotState::offline);
  ASSERT_TRUE(until_round_done());
  EXPECT_EQ(store->orb(), MascotState::idle);

  auto stream = vesk.stream("c1");
  store->follow("c1", "Um");
  stream->push_event(R"({"type":"done","isError":true})");
  // The orb has to reach error first, otherwise the idle after the next resume would prove
  // nothing.
  ASSERT_TRUE(run_until([&] { return store->orb() == MascotState::error; }));
  store->resume("c2", "Dois");
  EXPECT_EQ(store->orb(), MascotState::idle);
}

TEST_F(VeskStoreConversations, ResumeFollowsAConversationTheListShowsRunning) {
  vesk.set_conversations(R"([{"sessionId":"c1","title":"Um","running":true}])");
  auto stream = vesk.stream("c9");
  vesk.set_history("c9", R"({"items":[]})");
  start();
  store->new_conversation();  // hold back the automatic following of c1
  vesk.set_conversations(R"([{"sessionId":"c9","title":"Nove","running":true}])");
  advance(VeskStore::kPollInterval);
  ASSERT_TRUE(until_round_done());
  // The list now shows c9 running, yet the round leaves it alone because new_conversation() was
  // called. No connection to its stream exists until resume asks for it.
  EXPECT_FALSE(store->live_running());
  EXPECT_EQ(stream->connections(), 0);

  // The running flag comes from the last list, not from the caller: c9 is listed as running, so
  // resume also opens its stream and the orb goes to thinking.
  store->resume("c9", "Nove");
  EXPECT_TRUE(store->live_running());
  EXPECT_EQ(store->orb(), MascotState::thinking);
  EXPECT_TRUE(stream->wait_for_connections(1, kWait));

  // An id the list does not hold is shown and its history loaded, but not followed.
  store->resume("c2", "Dois");
  EXPECT_FALSE(store->live_running());
  ASSERT_TRUE(run_until([&] { return store->history().size() == 1; }));
}

TEST_F(VeskStoreConversations, NewConversationClearsTheLiveConversationButNotTheOrb) {
  start();
  store->resume("c1", "Um");
  ASSERT_TRUE(run_until([&] { return store->history().size() == 2; }));
  store->new_conversation();
  EXPECT_EQ(store->live_session_id(), std::nullopt);
  EXPECT_EQ(store->live_title(), "");
  EXPECT_TRUE(store->history().empty());
  EXPECT_EQ(store->orb(), MascotState::idle);
  // Nothing that arrives late may fill the emptied history again.
  settle();
  EXPECT_TRUE(store->history().empty());
}

TEST_F(VeskStoreConversations, AFailedHistoryReloadKeepsTheFinishedTurnPending) {
  auto stream = vesk.stream("c1");
  start();
  store->follow("c1", "Um");
  ASSERT_TRUE(run_until([&] { return store->history().size() == 2; }));
  // The failure is scripted only after the first load has succeeded, so it hits the reload that
  // follows the end of the turn.
  vesk.script("/conversations/c1/messages", testing::Reply{.status = 500});
  stream->push_event(R"({"type":"user","text":"pergunta"})");
  stream->push_event(R"({"type":"text_delta","text":"resposta"})");
  stream->push_event(R"({"type":"done"})");
  ASSERT_TRUE(run_until([&] { return !store->live_running(); }));
  // Two requests are expected: the load started by follow() and the reload after "done".
  ASSERT_TRUE(run_until([&] { return count("/admin/api/conversations/c1/messages") == 2; }));
  settle();
  // The finished turn is not in the loaded history yet, so its prompt and answer must stay in the
  // live fields. Dropping them after the failed reload would make the turn vanish from view, as
  // the history still has just its two old lines.
  EXPECT_TRUE(store->pending_history());
  EXPECT_EQ(store->live_text(), "resposta");
  EXPECT_EQ(store->last_prompt(), "pergunta");
  EXPECT_EQ(store->history().size(), 2u);
}

TEST_F(VeskStoreConversations, RunningCountCountsRunningEntries) {
  vesk.set_conversations(
      R"([{"sessionId":"a","running":true},{"sessionId":"b"},{"sessionId":"c","running":true}])");
  // A round follows a running conversation by itself, so "a" needs a history and a stream ready
  // before the store starts.
  vesk.set_history("a", R"({"items":[]})");
  auto stream = vesk.stream("a");
  make_store();
  EXPECT_EQ(store->running_count(), 0);
  ASSERT_TRUE(until_round_done());
  // Entry "b" has no running field and counts as not running, which leaves "a" and "c".
  EXPECT_EQ(store->running_count(), 2);
}

}  // namespace
}  // namespace qv::notch
