// The store's timers on the manual clock: the polling cadence, the preferences round, the hold-back of
// automatic following and the orb's return to rest.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace qv::notch {
namespace {

using VeskStoreTiming = StoreTest;

TEST_F(VeskStoreTiming, RoundZeroFetchesPreferencesThenTheListAndTheNextRoundComesFourSecondsLater) {
  seed_session();
  make_store();
  ASSERT_TRUE(until_round_done());
  auto reqs = vesk.requests();
  // The exact count comes first because the next lines index the list, and it also rules out
  // further requests in round zero.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/admin/api/ui-prefs");
  EXPECT_EQ(reqs[1].path, "/admin/api/conversations");
  for (const auto& r : reqs) EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kToken);
  // The manual clock moves only when the test advances it, so the distance to the next deadline is
  // exactly the wait that the round's end set up.
  EXPECT_EQ(sched.next_deadline() - sched.now(), VeskStore::kPollInterval);

  advance(VeskStore::kPollInterval);
  ASSERT_TRUE(until_round_done());
  EXPECT_EQ(count("/admin/api/conversations"), 2u);
  // The second round fetches only the list; the preferences still count the one request of round
  // zero.
  EXPECT_EQ(count("/admin/api/ui-prefs"), 1u);
}

TEST_F(VeskStoreTiming, ASlowReplyDelaysTheNextRoundWhichStartsFourSecondsAfterItEnded) {
  seed_session();
  make_store();
  ASSERT_TRUE(until_round_done());
  vesk.hold("/conversations");
  advance(VeskStore::kPollInterval);
  ASSERT_TRUE(vesk.wait_until_held("/conversations", kWait));
  // Ten seconds pass while the reply is outstanding: no second round overlaps it.
  advance(std::chrono::seconds(10));
  // With the reply outstanding no timer exists at all: the next round is scheduled by the end of
  // the current one, not by a fixed beat.
  EXPECT_EQ(sched.pending_timers(), 0u);
  // Round zero and the held round make two.
  EXPECT_EQ(count("/admin/api/conversations"), 2u);

  vesk.release("/conversations");
  ASSERT_TRUE(until_round_done());
  TimePoint ended = sched.now();
  EXPECT_EQ(sched.next_deadline() - ended, VeskStore::kPollInterval);
  // After 3999 ms the timer must still be waiting; the one millisecond that follows sets the round
  // off.
  advance(VeskStore::kPollInterval - std::chrono::milliseconds(1));
  EXPECT_EQ(sched.pending_timers(), 1u);
  advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(until_round_done());
  EXPECT_EQ(count("/admin/api/conversations"), 3u);
}

TEST_F(VeskStoreTiming, PreferencesAreFetchedEveryFifteenthRoundAndAFailureKeepsTheLastValue) {
  seed_session();
  vesk.set_ui_prefs(R"({"notch":false})");
  make_store();
  ASSERT_TRUE(until_round_done());
  EXPECT_FALSE(store->notch_enabled());
  // Scripted only after round zero has read `false`, so the failure meets the next fetch of the
  // preferences, in round 15.
  vesk.script("/ui-prefs", testing::Reply{.status = 500, .body = "erro"});
  for (int round = 1; round <= 14; ++round) {
    advance(VeskStore::kPollInterval);
    ASSERT_TRUE(until_round_done()) << round;
  }
  EXPECT_EQ(count("/admin/api/ui-prefs"), 1u);
  // Round zero plus the fourteen of the loop.
  EXPECT_EQ(count("/admin/api/conversations"), 15u);

  advance(VeskStore::kPollInterval);  // round 15
  ASSERT_TRUE(until_round_done());
  auto reqs = vesk.requests();
  ASSERT_GE(reqs.size(), 2u);
  // The preferences come before the list within round 15 too, so they are the last request but
  // one.
  EXPECT_EQ(reqs[reqs.size() - 2].path, "/admin/api/ui-prefs");
  EXPECT_EQ(reqs.back().path, "/admin/api/conversations");
  EXPECT_FALSE(store->notch_enabled());
}

// After the user chooses a conversation, another one starting on the server is not followed for 600 s.
TEST_F(VeskStoreTiming, AChoiceHoldsBackAutomaticFollowingForSixHundredSeconds) {
  struct Choice {
    const char* what;
    std::function<void(VeskStore&)> choose;
    // The live id that has to stay unchanged through the whole hold-back.
    std::optional<std::string> live_before;
  };
  const Choice choices[] = {
      {"resume a finished conversation", [](VeskStore& s) { s.resume("c-old", "Antiga"); }, "c-old"},
      {"new conversation", [](VeskStore& s) { s.new_conversation(); }, std::nullopt},
  };
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.what);
    vesk.set_conversations(R"([{"sessionId":"c-old","title":"Antiga","updatedAt":1000}])");
    vesk.set_history("c-old", R"({"items":[]})");
    vesk.set_history("c-new", R"({"items":[]})");
    auto stream = vesk.stream("c-new");
    seed_session();
    make_store();
    ASSERT_TRUE(until_round_done());
    // The clock stands still until the first advance, so this is also the instant of the choice
    // itself.
    TimePoint chosen = sched.now();
    c.choose(*store);
    // The running conversation appears only after the choice, so the store first sees it in a
    // round that falls within the hold-back.
    vesk.set_conversations(
        R"([{"sessionId":"c-new","title":"Nova","running":true,"updatedAt":2000},
            {"sessionId":"c-old","title":"Antiga","updatedAt":1000}])");
    // Steps of 4 s run while the next one would still end before 600 s. The loop makes 149 of them
    // and stops at 596 s, with the store still not following.
    while (sched.now() - chosen + VeskStore::kPollInterval < VeskStore::kFollowHoldBack) {
      advance(VeskStore::kPollInterval);
      ASSERT_TRUE(until_round_done());
      ASSERT_EQ(store->live_session_id(), c.live_before);
      ASSERT_FALSE(store->live_running());
    }
    EXPECT_EQ(stream->connections(), 0);
    // This step reaches exactly 600 s, and the round at that instant already follows, so the limit
    // itself is no longer held back.
    advance(VeskStore::kPollInterval);
    ASSERT_TRUE(until_round_done());
    EXPECT_EQ(sched.now() - chosen, VeskStore::kFollowHoldBack);
    EXPECT_EQ(store->live_session_id(), "c-new");
    EXPECT_EQ(store->live_title(), "Nova");
    EXPECT_TRUE(store->live_running());
    EXPECT_TRUE(stream->wait_for_connections(1, kWait));
    // Logging out and emptying the list and the request log keep this row from leaking into the
    // next, which builds a store of its own.
    store->logout();
    stream->close();
    vesk.set_conversations("[]");
    vesk.peer().clear_requests();
  }
}

// Each test starts with c1 known to the server and the first round done. The stream is a member so
// that several turns in one test can go through it, each on its own connection.
class VeskStoreOrbRest : public StoreTest {
 protected:
  void SetUp() override {
    seed_session();
    vesk.set_history("c1", R"({"items":[]})");
    stream = vesk.stream("c1");
    make_store();
    ASSERT_TRUE(until_round_done());
  }

  // Follows c1 and lets its stream report a finished turn.
  void turn(const char* finish = R"({"type":"done"})") {
    // Connections are counted from here because a test may run several turns, and an absolute
    // number would already be met by an earlier one.
    const int before = stream->connections();
    store->follow("c1", "Um");
    ASSERT_EQ(store->orb(), MascotState::thinking);
    // The stream serves one connection at a time: the events go out once this follow's own is open.
    ASSERT_TRUE(stream->wait_for_connections(before + 1, kWait));
    stream->push_event(R"({"type":"user","text":"oi"})");
    stream->push_event(R"({"type":"text_delta","text":"olá"})");
    // The caller picks the closing event: `done` by default, or `error` to end the turn with a
    // failure.
    stream->push_event(finish);
    // The orb leaves "thinking" only with the finish; `live_running` may still be false from a turn before.
    ASSERT_TRUE(run_until([&] { return !store->live_running() && store->orb() != MascotState::thinking; }));
    // End this connection, so the next follow gets a fresh one (and not this end, still queued).
    stream->close();
    ASSERT_TRUE(run_until([&] { return stream->open_connections() == 0; }));
  }

  std::shared_ptr<testing::EventStream> stream;
};

TEST_F(VeskStoreOrbRest, TheOrbReturnsToRestSixSecondsAfterTheTurnEnded) {
  turn();
  EXPECT_EQ(store->orb(), MascotState::done);
  // At 5999 ms the orb still shows the result; the next millisecond completes the six seconds.
  advance(VeskStore::kOrbRestDelay - std::chrono::milliseconds(1));
  EXPECT_EQ(store->orb(), MascotState::done);
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(store->orb(), MascotState::idle);
}

TEST_F(VeskStoreOrbRest, AnErrorAlsoReturnsToRest) {
  turn(R"({"type":"error"})");
  EXPECT_EQ(store->orb(), MascotState::error);
  advance(VeskStore::kOrbRestDelay);
  EXPECT_EQ(store->orb(), MascotState::idle);
}

TEST_F(VeskStoreOrbRest, ASecondFinishWithinSixSecondsRestartsTheWait) {
  turn();
  advance(std::chrono::seconds(3));
  turn();
  // A wait left over from the first finish would have ended at 6 s and shown idle here.
  advance(std::chrono::seconds(5));  // 8 s after the first finish, 5 s after the second
  EXPECT_EQ(store->orb(), MascotState::done);
  advance(std::chrono::seconds(1));
  EXPECT_EQ(store->orb(), MascotState::idle);
}

TEST_F(VeskStoreOrbRest, ATurnThatStartedMeanwhileKeepsItsOrb) {
  turn();
  advance(std::chrono::seconds(2));
  store->follow("c1", "Um");
  // Seven seconds after the finish the old wait is over, and it must not put a running turn's orb
  // to rest.
  advance(std::chrono::seconds(5));
  EXPECT_TRUE(store->live_running());
  EXPECT_EQ(store->orb(), MascotState::thinking);
}

TEST_F(VeskStoreOrbRest, LogoutKeepsTheOrbOfflineWhenTheWaitEnds) {
  turn();
  store->logout();
  // The full delay passes after the logout, so a wait that was still active would turn offline
  // into idle.
  advance(VeskStore::kOrbRestDelay);
  EXPECT_EQ(store->orb(), MascotState::offline);
}

}  // namespace
}  // namespace qv::notch
