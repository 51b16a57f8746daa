// The polling loop against the fake server: the list and its automatic following, a refused token,
// offline and recovery, and replies that arrive after the session changed.
#include <gtest/gtest.h>

#include <future>

#include "store_fixture.h"

namespace qv::notch {
namespace {

using VeskStorePolling = StoreTest;

// The first round takes the orb from offline to idle and puts the newest entry first: b with 3000
// comes before a with 1000. Entry h has the latest time of the three but carries a purpose and is
// left out of the list. The line break in a preview becomes a space, so the preview stays on one
// line.
TEST_F(VeskStorePolling, TheListIsSortedAndTheOrbWakesUp) {
  seed_session();
  vesk.set_conversations(R"([
    {"sessionId":"a","title":"A","updatedAt":1000},
    {"sessionId":"b","title":"B","updatedAt":3000,"preview":"linha 1\nlinha 2"},
    {"sessionId":"h","purpose":"ajuda","updatedAt":9000}])");
  make_store();
  EXPECT_EQ(store->orb(), MascotState::offline);
  ASSERT_TRUE(until_round_done());
  ASSERT_EQ(store->conversations().size(), 2u);
  EXPECT_EQ(store->conversations()[0].id, "b");
  EXPECT_EQ(store->conversations()[0].preview, "linha 1 linha 2");
  EXPECT_EQ(store->running_count(), 0);
  EXPECT_EQ(store->orb(), MascotState::idle);
}

TEST_F(VeskStorePolling, APreferenceOfFalseHidesTheNotch) {
  struct Row {
    testing::Reply prefs;
    bool want;
  };
  // Only the JSON value false hides the notch. The string "false", a missing key and a failed
  // request all leave it visible.
  const Row rows[] = {
      {testing::Reply{.body = R"({"notch":false})"}, false},
      {testing::Reply{.body = R"({"notch":true})"}, true},
      {testing::Reply{.body = R"({"notch":"false"})"}, true},
      {testing::Reply{.body = "{}"}, true},
      {testing::Reply{.status = 500, .body = R"({"message":"x"})"}, true},
  };
  for (const Row& r : rows) {
    // The reply must be in place before make_store(), as the preferences are read in the first
    // round.
    vesk.script("/ui-prefs", r.prefs);
    seed_session();
    make_store();
    ASSERT_TRUE(until_round_done());
    EXPECT_EQ(store->notch_enabled(), r.want) << r.prefs.body;
  }
}

TEST_F(VeskStorePolling, ARefusedTokenLogsOutAndAsksTheDesktopAppForASession) {
  seed_session();
  vesk.script("/conversations", testing::Reply{.status = 401, .body = R"({"message":"Token revogado"})"});
  make_store();
  ASSERT_TRUE(run_until([&] { return !store->logged_in(); }));
  // The desktop app is asked exactly once, and the user sees no error text for it.
  EXPECT_EQ(lines, (std::vector<std::string>{"precisa-login"}));
  EXPECT_EQ(store->last_error(), std::nullopt);
  EXPECT_EQ(store->orb(), MascotState::offline);
  // The refused token is removed from the keychain, but the server address stays in the defaults.
  EXPECT_EQ(keychain.inner->read(kService, VeskStore::kTokenAccount), std::nullopt);
  EXPECT_EQ(defaults->string(VeskStore::kServerKey), vesk.origin());

  // Polling stays off until a new session comes.
  std::size_t before = vesk.request_count();
  advance(std::chrono::seconds(120));
  settle();
  EXPECT_EQ(vesk.request_count(), before);
  // No timer is left at all, so polling has really stopped and is not just waiting for a later
  // moment.
  EXPECT_EQ(sched.pending_timers(), 0u);
}

TEST_F(VeskStorePolling, ARefusedTokenOnThePreferencesIsIgnored) {
  seed_session();
  // The same status on the conversation list would end the session; here the round carries on and
  // the session stays.
  vesk.script("/ui-prefs", testing::Reply{.status = 401});
  make_store();
  ASSERT_TRUE(until_round_done());
  EXPECT_TRUE(store->logged_in());
  EXPECT_TRUE(lines.empty());
}

TEST_F(VeskStorePolling, OfflineAndRecovery) {
  seed_session();
  vesk.set_conversations(R"([{"sessionId":"c1","title":"Um"}])");
  make_store();
  ASSERT_TRUE(until_round_done());
  ASSERT_EQ(store->orb(), MascotState::idle);

  // An HTML error page, a JSON error and a 200 with an unreadable body must all look the same to
  // the user: offline, with one fixed text. The server's own message, such as "Banco fora do ar",
  // is not shown.
  const testing::Reply failures[] = {
      {.status = 502, .body = "<html>Bad Gateway</html>", .content_type = "text/html"},
      {.status = 500, .body = R"({"message":"Banco fora do ar"})", .content_type = "application/json"},
      {.status = 200, .body = "isto não é JSON"},
  };
  for (const testing::Reply& failure : failures) {
    SCOPED_TRACE(failure.body);
    vesk.script("/conversations", failure);
    advance(VeskStore::kPollInterval);
    ASSERT_TRUE(until_round_done());
    EXPECT_EQ(store->orb(), MascotState::offline);
    EXPECT_EQ(store->last_error(), "Sem conexão com o Vesk.");
    ASSERT_EQ(store->conversations().size(), 1u);  // the list stays as it was

    // A list that is not an array of objects changes nothing, not even the error text.
    vesk.script("/conversations", testing::Reply{.body = R"([{"sessionId":"c2"},"x"])"});
    advance(VeskStore::kPollInterval);
    ASSERT_TRUE(until_round_done());
    EXPECT_EQ(store->last_error(), "Sem conexão com o Vesk.");
    // This reply had status 200, but a list that can't be used does not count as recovery, so the
    // orb stays offline as well.
    EXPECT_EQ(store->orb(), MascotState::offline);

    // Without the script the server gives its normal list again, and one good round has to clear
    // both the offline state and the error text.
    vesk.clear_script("/conversations");
    advance(VeskStore::kPollInterval);
    ASSERT_TRUE(until_round_done());
    EXPECT_EQ(store->orb(), MascotState::idle);
    EXPECT_EQ(store->last_error(), std::nullopt);
  }
  // None of these failures says anything about the token, so the session is kept and the desktop
  // app is not asked for a new one.
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(store->logged_in());
}

TEST_F(VeskStorePolling, AnUnreachableServerIsOffline) {
  // A second server is started and stopped at once, which gives a well-formed address that nobody
  // answers.
  testing::FakeVesk gone;
  std::string dead = gone.origin();
  gone.stop();
  make_store();
  // No session was seeded, so adopt() supplies it and also starts the first round; the clock is
  // not advanced here.
  store->adopt(dead, Role::dono, kToken);
  ASSERT_TRUE(until_round_done());
  EXPECT_EQ(store->orb(), MascotState::offline);
  EXPECT_EQ(store->last_error(), "Sem conexão com o Vesk.");
  EXPECT_TRUE(store->logged_in());
}

TEST_F(VeskStorePolling, ARunningConversationIsFollowedThroughItsStream) {
  seed_session();
  vesk.set_conversations(R"([{"sessionId":"c1","title":"Relatório","running":true},{"sessionId":"c2"}])");
  vesk.set_history("c1", R"({"items":[]})");
  auto stream = vesk.stream("c1");
  make_store();
  ASSERT_TRUE(until_round_done());
  EXPECT_EQ(store->running_count(), 1);
  EXPECT_EQ(store->live_session_id(), "c1");
  EXPECT_EQ(store->live_title(), "Relatório");
  EXPECT_TRUE(store->live_running());
  EXPECT_EQ(store->orb(), MascotState::thinking);
  // The first connection has to exist before the next round, or the count of one below would not
  // show that the round opened no second stream.
  ASSERT_TRUE(stream->wait_for_connections(1, kWait));

  // Later rounds see it followed already.
  advance(VeskStore::kPollInterval);
  ASSERT_TRUE(until_round_done());
  EXPECT_EQ(stream->connections(), 1);

  // When the stream ends without a result while the server still lists it running, the next round
  // follows it again.
  stream->close();
  ASSERT_TRUE(run_until([&] { return !store->live_running(); }));
  advance(VeskStore::kPollInterval);
  ASSERT_TRUE(until_round_done());
  // The store trusts the list over the ended stream: c1 is still listed as running, so it is live
  // again and a second connection opens.
  EXPECT_TRUE(store->live_running());
  EXPECT_TRUE(stream->wait_for_connections(2, kWait));
}

TEST_F(VeskStorePolling, TheConversationOnScreenIsPreferredEvenRightAfterItWasChosen) {
  seed_session();
  // Neither conversation is running at first, so the first round follows nothing and the choice is
  // left to resume().
  vesk.set_conversations(R"([{"sessionId":"c1","title":"Um"},{"sessionId":"c2","title":"Dois"}])");
  vesk.set_history("c1", R"({"items":[]})");
  vesk.set_history("c2", R"({"items":[]})");
  auto s2 = vesk.stream("c2");
  auto s1 = vesk.stream("c1");
  make_store();
  ASSERT_TRUE(until_round_done());
  store->resume("c2", "Dois");
  // Both run now, and c1 has the later time, so it leads the sorted list. Simply taking the first
  // running entry would follow c1 and move the screen away from c2.
  vesk.set_conversations(R"([{"sessionId":"c1","title":"Um","running":true,"updatedAt":5},
                             {"sessionId":"c2","title":"Dois","running":true,"updatedAt":1}])");
  advance(VeskStore::kPollInterval);
  ASSERT_TRUE(until_round_done());
  EXPECT_EQ(store->live_session_id(), "c2");
  EXPECT_TRUE(store->live_running());
  EXPECT_TRUE(s2->wait_for_connections(1, kWait));
  EXPECT_EQ(s1->connections(), 0);
}

// A reply to a request of the former session, here a refused old token, must not end the new session.
TEST_F(VeskStorePolling, RepliesOfTheFormerSessionChangeNothing) {
  seed_session();
  make_store();
  ASSERT_TRUE(until_round_done());

  std::promise<void> go;
  // The handler keeps its own copy of the future, so the test can let the waiting reply go from
  // outside by setting the promise.
  std::shared_future<void> released = go.get_future().share();
  vesk.peer().route("GET", "/admin/api/conversations", [released](const testing::RecordedRequest& r) {
    // The token tells the sessions apart. A request with the old one waits and is then refused,
    // while one with the new token gets a list straight away.
    if (r.header("Authorization") == std::string("Bearer ") + kToken) {
      // The wait is limited, so the handler can't block for longer than ten seconds.
      released.wait_for(std::chrono::seconds(10));
      return testing::Reply{.status = 401, .body = R"({"message":"revogado"})"};
    }
    return testing::Reply{.body = R"([{"sessionId":"novo"}])", .content_type = "application/json"};
  });
  std::size_t before = count("/admin/api/conversations");
  advance(VeskStore::kPollInterval);
  // The old request must have reached the server before the session changes; otherwise the refusal
  // would never meet the new session.
  ASSERT_TRUE(vesk.wait_for_requests(vesk.request_count() + 1, kWait));
  ASSERT_EQ(count("/admin/api/conversations"), before + 1);

  store->adopt(vesk.origin(), Role::dono, kOtherToken);
  // Released only after adopt(), so the refusal of the old token arrives when the new session is
  // already in place.
  go.set_value();
  ASSERT_TRUE(run_until([&] { return store->conversations().size() == 1; }));
  // The new list may come before the old refusal. This gives the refusal time to arrive too,
  // before the checks that it did no harm.
  settle();
  EXPECT_TRUE(store->logged_in());
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(store->last_error(), std::nullopt);
  EXPECT_EQ(store->orb(), MascotState::idle);
  EXPECT_EQ(store->conversations().front().id, "novo");
}

TEST_F(VeskStorePolling, AReplyArrivingAfterLogoutChangesNothing) {
  seed_session();
  vesk.set_conversations(R"([{"sessionId":"c1"}])");
  make_store();
  ASSERT_TRUE(until_round_done());
  // The request of this round is caught on the server, so logout() happens while it is still open.
  vesk.hold("/conversations");
  advance(VeskStore::kPollInterval);
  ASSERT_TRUE(vesk.wait_until_held("/conversations", kWait));
  store->logout();
  vesk.release("/conversations");
  settle();
  // The list held c1 before, so logout() must have emptied it, and the late reply must not bring
  // c1 back or wake the orb.
  EXPECT_TRUE(store->conversations().empty());
  EXPECT_EQ(store->orb(), MascotState::offline);
  EXPECT_EQ(store->last_error(), std::nullopt);
  EXPECT_FALSE(store->logged_in());
}

}  // namespace
}  // namespace qv::notch
