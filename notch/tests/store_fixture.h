// A VeskStore on the manual scheduler with in-memory Keychain and defaults, talking to a fake Vesk
// server on loopback. Replies arrive through real I/O; the test waits for them with run_until() and moves
// the store's clock with advance().
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qv/manual_scheduler.h"
#include "qv/sys/keychain.h"
#include "qv/sys/user_defaults.h"
#include "qv/sys/workspace.h"
#include "qv/testing/fake_vesk.h"
#include "vesk_store.h"

namespace qv::notch {

inline constexpr char kToken[] = "vsk_test_0123456789abcdefXYZ";
inline constexpr char kOtherToken[] = "vsk_other_9876543210_zyx-ABC";
inline constexpr char kService[] = "com.example.notch.test";

// Counts Keychain use, to show demo mode never touches it. With `hold_reads` an asynchronous read waits, as
// behind an unlock prompt, until release_reads().
class CountingKeychain final : public sys::Keychain {
 public:
  int calls = 0;
  std::unique_ptr<sys::Keychain> inner = sys::make_memory_keychain();
  bool hold_reads = false;

  void release_reads() {
    hold_reads = false;
    for (auto& read : std::exchange(held_, {})) read();
  }

 protected:
  void read_async_impl(std::string_view s, std::string_view a, ReadDone done) override {
    if (!hold_reads) {
      done(read_impl(s, a));
      return;
    }
    held_.push_back(
        [this, s = std::string(s), a = std::string(a), done = std::move(done)] { done(read_impl(s, a)); });
  }
  std::optional<std::string> read_impl(std::string_view s, std::string_view a) override {
    ++calls;
    return inner->read(s, a);
  }
  void write_impl(std::string_view s, std::string_view a, std::string_view v) override {
    ++calls;
    inner->write(s, a, v);
  }
  void remove_impl(std::string_view s, std::string_view a) override {
    ++calls;
    inner->remove(s, a);
  }

 private:
  std::vector<std::function<void()>> held_;
};

class StoreTest : public ::testing::Test {
 protected:
  using Field = VeskStore::Field;
  static constexpr std::chrono::milliseconds kWait{5000};

  StoreTest();
  ~StoreTest() override;

  // Puts a session for the fake server in the Keychain and defaults.
  void seed_session(std::string_view role = "dono", std::string_view token = kToken);
  // Creates the store (with the seeded session, if any).
  void make_store(bool demo = false);

  // Runs the store's posted work until `done` holds; false after kWait of real time.
  bool run_until(const std::function<bool()>& done) { return sched.run_until(done, kWait); }
  // Until the polling loop has finished its round (its next timer waits).
  bool until_round_done();
  // Runs what the network posts until nothing has come for a while: for checks that a late reply or a
  // cancelled transfer changes nothing. Waits for I/O only; the store's clock does not move.
  void settle();
  // Moves the clock by `d`, running what falls due.
  void advance(Duration d) { sched.advance(d); }

  std::size_t count(std::string_view path) const { return vesk.requests_to(path).size(); }
  // Fields the store announced since the last call, in order.
  std::vector<Field> take_changes();

  ManualScheduler sched;
  CountingKeychain keychain;
  std::unique_ptr<sys::UserDefaults> defaults = sys::make_memory_defaults();
  sys::RecordingWorkspace workspace;
  // Options of the next make_store().
  bool embedded = true;
  testing::FakeVesk vesk;
  std::vector<std::string> lines;
  std::vector<Field> changes;
  std::unique_ptr<VeskStore> store;
};

}  // namespace qv::notch
