// Creation, adoption of a session, saving and logging out, with the in-memory Keychain and defaults.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace qv::notch {
namespace {

using VeskStoreSession = StoreTest;

// Checks how a store takes up, replaces and ends a session: what it reads from the defaults and
// the Keychain when built, what adopt accepts and writes back, and what logout leaves behind.
// Tests fill the storage first, because the store looks at it on creation, then compare the store,
// both storages and the requests the fake server recorded. The number of pending timers tells
// whether polling is alive: zero means that no further round is planned. A Keychain that answers
// late covers the time before the stored token is known.
TEST_F(VeskStoreSession, CreationWithoutAnythingStoredIsLoggedOutOnTheDefaultServer) {
  make_store();
  EXPECT_EQ(store->server(), "https://default.invalid");
  EXPECT_EQ(store->role(), Role::dono);
  EXPECT_FALSE(store->logged_in());
  EXPECT_TRUE(store->notch_enabled());
  EXPECT_EQ(store->orb(), MascotState::offline);
  EXPECT_EQ(sched.pending_timers(), 0u);
  sched.run_ready();
  EXPECT_EQ(vesk.request_count(), 0u);
}

// No store is built here; these are the bare option values. The default server must itself pass
// the address check.
TEST_F(VeskStoreSession, TheBuildSettingsAreTheDefaults) {
  VeskStore::Options options;
  EXPECT_EQ(options.keychain_service, kBundleId);
  EXPECT_EQ(options.default_server, kDefaultServer);
  EXPECT_TRUE(is_server_address(options.default_server));
  EXPECT_FALSE(options.demo);
  EXPECT_FALSE(options.line_sink);
}

// The match is exact and case-sensitive: "pessoa" gives that role, while "Pessoa", an unknown word
// or nothing at all falls back to dono.
TEST_F(VeskStoreSession, SavedRoleReadsBackLaxly) {
  struct Row {
    std::optional<std::string> saved;
    Role want;
  };
  const Row rows[] = {{"pessoa", Role::pessoa},
                      {"dono", Role::dono},
                      {"Pessoa", Role::dono},
                      {"qualquer", Role::dono},
                      {std::nullopt, Role::dono}};
  for (const Row& r : rows) {
    // Fresh defaults for each row; otherwise the last row, which saves nothing, would read the
    // value of the row before it.
    defaults = sys::make_memory_defaults();
    if (r.saved) defaults->set_string(VeskStore::kRoleKey, *r.saved);
    make_store();
    EXPECT_EQ(store->role(), r.want) << r.saved.value_or("(none)");
  }
}

// The saved role selects the path prefix, here /member/api, and the preferences are the first
// thing a round fetches.
TEST_F(VeskStoreSession, CreationWithAStoredTokenLogsInAndPollsWithIt) {
  seed_session("pessoa");
  make_store();
  EXPECT_TRUE(store->logged_in());
  EXPECT_EQ(store->server(), vesk.origin());
  ASSERT_TRUE(vesk.wait_for_requests(1, kWait));
  auto first = vesk.requests().front();
  EXPECT_EQ(first.path, "/member/api/ui-prefs");
  EXPECT_EQ(first.header("Authorization"), std::string("Bearer ") + kToken);
}

TEST_F(VeskStoreSession, DemoModeNeverTouchesTheKeychainNorPolls) {
  // A complete session is stored, so staying logged out shows that demo mode ignores it rather
  // than finding nothing.
  seed_session();
  make_store(/*demo=*/true);
  EXPECT_EQ(keychain.calls, 0);
  EXPECT_FALSE(store->logged_in());
  sched.run_ready();
  EXPECT_EQ(sched.pending_timers(), 0u);
  EXPECT_EQ(vesk.request_count(), 0u);
}

// Blanks around the address and all trailing slashes go, and the cleaned form is what gets saved.
// One round then makes exactly one request for preferences and one for conversations.
TEST_F(VeskStoreSession, AdoptNormalisesTheServerAndSavesTheSession) {
  make_store();
  store->adopt("  " + vesk.origin() + "///\n", Role::pessoa, kToken);
  EXPECT_EQ(store->server(), vesk.origin());
  EXPECT_EQ(defaults->string(VeskStore::kServerKey), vesk.origin());
  EXPECT_EQ(defaults->string(VeskStore::kRoleKey), "pessoa");
  EXPECT_EQ(keychain.inner->read(kService, VeskStore::kTokenAccount), kToken);
  EXPECT_TRUE(store->logged_in());
  EXPECT_EQ(store->role(), Role::pessoa);
  ASSERT_TRUE(until_round_done());
  EXPECT_EQ(count("/member/api/ui-prefs"), 1u);
  EXPECT_EQ(count("/member/api/conversations"), 1u);
  EXPECT_EQ(store->orb(), MascotState::idle);
}

// The scheme is recognised whatever its case, but the address is kept as typed, and requests to it
// still work.
TEST_F(VeskStoreSession, AdoptKeepsTheSchemesLetterCase) {
  make_store();
  std::string upper = "HTTP://127.0.0.1:" + std::to_string(vesk.peer().port());
  store->adopt(upper, Role::dono, kToken);
  EXPECT_EQ(store->server(), upper);
  ASSERT_TRUE(until_round_done());
  EXPECT_EQ(count("/admin/api/conversations"), 1u);
}

TEST_F(VeskStoreSession, MalformedSessionsAreIgnored) {
  struct Row {
    std::string server, token;
  };
  const std::string ok_server = "https://vesk.example";
  const Row rows[] = {
      {"ftp://vesk.example", kToken},
      {"vesk.example", kToken},
      {"httpfoo", kToken},
      {"https://", kToken},
      {"", kToken},
      {ok_server, ""},
      {ok_server, std::string(kToken) + "\n"},
      {ok_server, std::string(kToken) + "\r\nX-Forged: 1"},
      {ok_server, std::string("a\0b", 3)},
  };
  for (const Row& r : rows) {
    make_store();
    take_changes();
    store->adopt(r.server, Role::pessoa, r.token);
    EXPECT_TRUE(take_changes().empty()) << r.server << " / " << r.token;
    EXPECT_FALSE(store->logged_in());
    EXPECT_EQ(keychain.inner->read(kService, VeskStore::kTokenAccount), std::nullopt);
    EXPECT_EQ(defaults->string(VeskStore::kServerKey), std::nullopt);
  }
  EXPECT_EQ(sched.pending_timers(), 0u);
}

// Same server and same role, so just the token is replaced and what the user has open stays.
TEST_F(VeskStoreSession, AdoptingTheSameSessionWithANewTokenKeepsTheLiveConversationAndRestartsPolling) {
  seed_session();
  vesk.set_history("c1", R"({"items":[{"id":"1","kind":"user","text":"oi"}]})");
  make_store();
  ASSERT_TRUE(until_round_done());
  store->resume("c1", "Primeira");
  // Waits for a loaded history, so that the size of 1 checked after adopt means kept and not still
  // loading.
  ASSERT_TRUE(run_until([&] { return !store->history().empty(); }));

  store->adopt(vesk.origin(), Role::dono, kOtherToken);
  EXPECT_EQ(store->live_session_id(), "c1");
  EXPECT_EQ(store->live_title(), "Primeira");
  EXPECT_EQ(store->history().size(), 1u);
  EXPECT_EQ(keychain.inner->read(kService, VeskStore::kTokenAccount), kOtherToken);
  // The restarted loop fetches the preferences at once, with the new token.
  ASSERT_TRUE(run_until([&] { return count("/admin/api/ui-prefs") == 2; }));
  EXPECT_EQ(vesk.requests_to("/admin/api/ui-prefs").back().header("Authorization"),
            std::string("Bearer ") + kOtherToken);
}

// A Keychain whose asynchronous reads answer only when the test says so, like a Secret Service that is
// slow to unlock.
class SlowKeychain final : public sys::Keychain {
 public:
  std::unique_ptr<sys::Keychain> inner = sys::make_memory_keychain();
  std::vector<std::function<void()>> pending;
  void answer() {
    // The queue is moved out before the callbacks run, since one that asks for another read would
    // append to the vector being walked.
    auto now = std::move(pending);
    for (auto& f : now) f();
  }

 protected:
  std::optional<std::string> read_impl(std::string_view s, std::string_view a) override {
    return inner->read(s, a);
  }
  void write_impl(std::string_view s, std::string_view a, std::string_view v) override {
    inner->write(s, a, v);
  }
  void remove_impl(std::string_view s, std::string_view a) override { inner->remove(s, a); }
  void read_async_impl(std::string_view s, std::string_view a, ReadDone done) override {
    // Service and account are copied, as the views may be gone by the time of the answer. The
    // lookup in `inner` happens at that later time, not when the read was asked for.
    pending.push_back(
        [this, s = std::string(s), a = std::string(a), done = std::move(done)] { done(inner->read(s, a)); });
  }
};

class VeskStoreSlowKeychain : public StoreTest {
 protected:
  // A store on the fake server whose stored token `slow` holds but has not read yet.
  std::unique_ptr<VeskStore> store_reading(SlowKeychain& slow) {
    slow.inner->write(kService, VeskStore::kTokenAccount, kToken);
    defaults->set_string(VeskStore::kServerKey, vesk.origin());
    VeskStore::Options options;
    options.keychain_service = kService;
    return std::make_unique<VeskStore>(sched, slow, *defaults, workspace, options);
  }
};

// Until the read is answered the store counts as logged out and sends nothing. A callback given to
// when_session_loaded waits for the token, and one given after that runs within the call.
TEST_F(VeskStoreSlowKeychain, TheStoredTokenIsReadWithoutBlockingAndAnnouncedOnceRead) {
  SlowKeychain slow;
  auto store_ptr = store_reading(slow);
  VeskStore& s = *store_ptr;
  std::vector<bool> seen;
  s.when_session_loaded([&] { seen.push_back(s.logged_in()); });
  EXPECT_FALSE(s.session_loaded());
  EXPECT_FALSE(s.logged_in());
  EXPECT_TRUE(seen.empty());
  sched.run_ready();
  EXPECT_EQ(vesk.request_count(), 0u);

  slow.answer();
  // No loop run in between: answering the read completes the loading directly.
  EXPECT_TRUE(s.session_loaded());
  EXPECT_EQ(seen, std::vector<bool>{true});
  s.when_session_loaded([&] { seen.push_back(s.logged_in()); });  // already read: at once
  EXPECT_EQ(seen, (std::vector<bool>{true, true}));
  ASSERT_TRUE(sched.run_until([&] { return sched.pending_timers() > 0; }, kWait));
  EXPECT_EQ(vesk.requests_to("/admin/api/ui-prefs").at(0).header("Authorization"),
            std::string("Bearer ") + kToken);
}

// What the user did in the meantime outranks the late answer. After an adopt, every request
// carries the adopted token; after a logout, the answer must not log the store in again.
TEST_F(VeskStoreSlowKeychain, ASessionAdoptedBeforeTheStoredTokenIsReadWins) {
  SlowKeychain slow;
  auto first = store_reading(slow);
  VeskStore& s = *first;
  s.adopt(vesk.origin(), Role::dono, kOtherToken);
  slow.answer();  // the old token arrives late
  ASSERT_TRUE(sched.run_until([&] { return sched.pending_timers() > 0; }, kWait));
  for (const auto& r : vesk.requests())
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kOtherToken);
  EXPECT_EQ(slow.inner->read(kService, VeskStore::kTokenAccount), kOtherToken);

  SlowKeychain slow2;
  auto second = store_reading(slow2);
  second->logout();
  slow2.answer();
  EXPECT_FALSE(second->logged_in());
}

// The history request left with the old token and its reply is held across the adopt. It must
// still fill the history, as a change of token alone does not cancel loads.
TEST_F(VeskStoreSession, ANewTokenKeepsTheLoadsInFlight) {
  seed_session();
  vesk.set_history("c1", R"({"items":[{"id":"1","kind":"user","text":"oi"}]})");
  make_store();
  ASSERT_TRUE(until_round_done());
  vesk.hold("/conversations/c1/messages");
  store->resume("c1", "Primeira");
  ASSERT_TRUE(vesk.wait_until_held("/conversations/c1/messages", kWait));
  store->adopt(vesk.origin(), Role::dono, kOtherToken);
  vesk.release("/conversations/c1/messages");
  ASSERT_TRUE(run_until([&] { return store->history().size() == 1; }));
}

// Server and token stay the same here and just the role changes, which is enough to drop the list,
// the live conversation and its history. They are empty as soon as adopt returns.
TEST_F(VeskStoreSession, AdoptingAnotherServerOrRoleClearsTheListAndTheLiveConversation) {
  seed_session();
  vesk.set_conversations(R"([{"sessionId":"c1","title":"Um"}])");
  vesk.set_history("c1", R"({"items":[{"id":"1","kind":"user","text":"oi"}]})");
  make_store();
  ASSERT_TRUE(run_until([&] { return store->conversations().size() == 1; }));
  store->resume("c1", "Um");
  ASSERT_TRUE(run_until([&] { return !store->history().empty(); }));

  store->adopt(vesk.origin(), Role::pessoa, kToken);
  EXPECT_TRUE(store->conversations().empty());
  EXPECT_EQ(store->live_session_id(), std::nullopt);
  EXPECT_EQ(store->live_title(), "");
  EXPECT_TRUE(store->history().empty());
  EXPECT_EQ(store->role(), Role::pessoa);
}

// The address and role survive, so a later login can start from them. Polling ends within logout
// itself, as no timer is left when it returns.
TEST_F(VeskStoreSession, LogoutForgetsTheTokenButKeepsServerAndRole) {
  seed_session("pessoa");
  vesk.set_conversations(R"([{"sessionId":"c1"}])");
  make_store();
  ASSERT_TRUE(run_until([&] { return store->conversations().size() == 1; }));
  store->logout();
  EXPECT_FALSE(store->logged_in());
  EXPECT_EQ(store->orb(), MascotState::offline);
  EXPECT_TRUE(store->conversations().empty());
  EXPECT_EQ(keychain.inner->read(kService, VeskStore::kTokenAccount), std::nullopt);
  EXPECT_EQ(defaults->string(VeskStore::kServerKey), vesk.origin());
  EXPECT_EQ(defaults->string(VeskStore::kRoleKey), "pessoa");
  EXPECT_EQ(sched.pending_timers(), 0u);
}

// Adopting an identical session is no change at all, unlike one with a new token, which restarts
// polling.
TEST_F(VeskStoreSession, AFieldAnnouncesOnlyRealChanges) {
  make_store();
  store->adopt(vesk.origin(), Role::dono, kToken);
  auto first = take_changes();
  EXPECT_EQ(std::count(first.begin(), first.end(), Field::server), 1);
  EXPECT_EQ(std::count(first.begin(), first.end(), Field::logged_in), 1);
  store->adopt(vesk.origin(), Role::dono, kToken);
  EXPECT_TRUE(take_changes().empty());

  store->new_conversation();
  // Throws away whatever new_conversation announced, so the counts below belong to the two
  // resumes; the second one repeats the same values and adds nothing.
  take_changes();
  store->resume("c9", "T");
  store->resume("c9", "T");
  auto twice = take_changes();
  EXPECT_EQ(std::count(twice.begin(), twice.end(), Field::live_title), 1);
  EXPECT_EQ(std::count(twice.begin(), twice.end(), Field::live_session_id), 1);
}

}  // namespace
}  // namespace qv::notch
