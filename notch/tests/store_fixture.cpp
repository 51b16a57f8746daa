/*
 * Sets up and drives one VeskStore against the fake server. A session has to be seeded before
 * make_store(), and the store is dropped before the server stops.
 */
#include "store_fixture.h"

namespace qv::notch {

StoreTest::StoreTest() = default;

StoreTest::~StoreTest() {
  store.reset();
  vesk.stop();
}

void StoreTest::seed_session(std::string_view role, std::string_view token) {
  // Written through `inner`, so seeding does not add to the counted Keychain calls.
  keychain.inner->write(kService, VeskStore::kTokenAccount, token);
  defaults->set_string(VeskStore::kServerKey, vesk.origin());
  defaults->set_string(VeskStore::kRoleKey, role);
}

void StoreTest::make_store(bool demo) {
  // The old store goes first, so two never share the defaults and the scheduler.
  store.reset();
  VeskStore::Options options;
  options.keychain_service = kService;
  options.default_server = "https://default.invalid";
  options.demo = demo;
  options.embedded = embedded;
  options.desktop_app_id = "com.example.desktop";
  options.desktop_app_program = "/nonexistent/qel-vesk-desktop";
  options.line_sink = [this](std::string_view line) { lines.emplace_back(line); };
  store = std::make_unique<VeskStore>(sched, keychain, *defaults, workspace, std::move(options));
  store->changed().connect([this](Field f) { changes.push_back(f); });
}

bool StoreTest::until_round_done() {
  return run_until([&] { return sched.pending_timers() > 0; });
}

void StoreTest::settle() {
  sched.run_ready();
  // Each post starts a new wait of 300 ms; the loop ends at the first wait that brings none.
  while (sched.wait_for_post(std::chrono::milliseconds(300))) {
  }
}

std::vector<StoreTest::Field> StoreTest::take_changes() {
  std::vector<Field> out;
  out.swap(changes);
  return out;
}

}  // namespace qv::notch
