// The GLib-backed scheduler against a real GMainLoop and its real timer sources. Delays are a few
// milliseconds; every test ends by quitting the loop from a callback, and a guard timer fails a test that
// would otherwise wait forever. Only what holds on a loaded machine is checked: no test depends on the loop
// being on time.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "qv/clock.h"

namespace qv {
namespace {

// Every behaviour holds for both clocks; the boottime scheduler's timers are timerfd sources.
class GlibSchedulerTest : public ::testing::TestWithParam<ClockKind> {
 protected:
  void SetUp() override {
    loop_ = g_main_loop_new(nullptr, FALSE);
    scheduler_ = make_glib_scheduler(GetParam());
  }

  void TearDown() override {
    scheduler_.reset();
    // Leave the default context empty for the next test.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(loop_);
  }

  // Runs the loop until a callback calls quit(); false when the guard ran out first.
  bool run(guint guard_ms = 5000) {
    bool timed_out = false;
    struct Guard {
      GMainLoop* loop;
      bool* timed_out;
    } guard{loop_, &timed_out};
    guint id = g_timeout_add(
        guard_ms,
        [](gpointer data) -> gboolean {
          auto* g = static_cast<Guard*>(data);
          *g->timed_out = true;
          g_main_loop_quit(g->loop);
          return G_SOURCE_REMOVE;
        },
        &guard);
    g_main_loop_run(loop_);
    if (!timed_out) g_source_remove(id);
    return !timed_out;
  }

  void quit() { g_main_loop_quit(loop_); }

  GMainLoop* loop_ = nullptr;
  std::unique_ptr<Scheduler> scheduler_;
  const std::thread::id test_thread_ = std::this_thread::get_id();
};

TEST_P(GlibSchedulerTest, PostedTasksRunInOrderOnTheLoopThread) {
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 5; ++i) {
    scheduler_->post([&, i] {
      ran.push_back(i);
      threads.push_back(std::this_thread::get_id());
      if (i == 4) quit();
    });
  }
  EXPECT_TRUE(ran.empty());  // nothing runs before the loop does
  ASSERT_TRUE(run());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_P(GlibSchedulerTest, TimersRunOnTheLoopThreadAndNeverBeforeTheirDelay) {
  std::vector<int> fired;
  const TimePoint start = scheduler_->now();
  // Sub-millisecond delays must not be rounded down to an earlier deadline. (Only the delay is checked, not
  // the order: timers that are overdue together run in the order they were scheduled, and a loaded machine
  // can leave any of these overdue.)
  const std::vector<std::pair<int, Duration>> timers{{0, 12ms}, {1, 999us}, {2, 1500us}, {3, 0ms}, {4, 2ms}};
  for (auto [n, delay] : timers) {
    scheduler_->post_after(delay, [&, n = n, delay = delay] {
      EXPECT_GE(scheduler_->now() - start, delay) << "timer " << n << " fired early";
      EXPECT_EQ(std::this_thread::get_id(), test_thread_);
      fired.push_back(n);
      if (fired.size() == timers.size()) quit();
    });
  }
  ASSERT_TRUE(run());
  std::sort(fired.begin(), fired.end());
  EXPECT_EQ(fired, (std::vector<int>{0, 1, 2, 3, 4}));  // each exactly once
}

TEST_P(GlibSchedulerTest, CancelStopsAPendingTaskAndSaysWhetherItWasPending) {
  bool cancelled_ran = false, victim_ran = false;
  TaskId doomed = scheduler_->post_after(2ms, [&] { cancelled_ran = true; });
  EXPECT_NE(doomed, 0u);
  EXPECT_TRUE(scheduler_->cancel(doomed));
  EXPECT_FALSE(scheduler_->cancel(doomed));
  EXPECT_FALSE(scheduler_->cancel(0));

  // A task cancelled by one that runs before it, even when both come due in the same iteration.
  TaskId victim = 0;
  scheduler_->post_after(3ms, [&] { EXPECT_TRUE(scheduler_->cancel(victim)); });
  victim = scheduler_->post_after(3ms, [&] { victim_ran = true; });

  TaskId last = scheduler_->post_after(8ms, [&] { quit(); });
  ASSERT_TRUE(run());
  EXPECT_FALSE(cancelled_ran);
  EXPECT_FALSE(victim_ran);
  EXPECT_FALSE(scheduler_->cancel(last));  // already ran
}

TEST_P(GlibSchedulerTest, PostsFromAnotherThreadWakeTheLoop) {
  std::thread::id posted_ran_on, timer_ran_on;
  int done = 0;
  std::thread worker;
  auto finish = [&] {
    if (++done == 2) quit();
  };
  // The worker starts once the loop runs, so its posts reach a loop that may be asleep in poll.
  scheduler_->post([&] {
    worker = std::thread([&] {
      scheduler_->post([&] {
        posted_ran_on = std::this_thread::get_id();
        finish();
      });
      scheduler_->post_after(2ms, [&] {
        timer_ran_on = std::this_thread::get_id();
        finish();
      });
    });
  });
  bool finished = run();
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(posted_ran_on, std::this_thread::get_id());
  EXPECT_EQ(timer_ran_on, std::this_thread::get_id());
}

TEST_P(GlibSchedulerTest, DestroyingTheSchedulerRemovesItsPendingTasks) {
  auto token = std::make_shared<int>(0);
  int ran = 0;
  scheduler_->post([&, token] { ++ran; });
  scheduler_->post_after(1ms, [&, token] { ++ran; });
  scheduler_->post_after(2ms, [&, token] { ++ran; });
  EXPECT_EQ(token.use_count(), 4);
  scheduler_.reset();
  EXPECT_EQ(token.use_count(), 1);  // the tasks and their captures are gone at once

  // Let a second scheduler end the loop well after the first one's timers would have fired.
  auto other = make_glib_scheduler(GetParam());
  other->post_after(10ms, [&] { quit(); });
  ASSERT_TRUE(run());
  EXPECT_EQ(ran, 0);
}

// Captures are destroyed when their task is dropped; one that reaches the scheduler from its destructor
// (an owner cancelling its other timers, say) must not find it locked.
struct TouchesSchedulerWhenDestroyed {
  Scheduler* scheduler;
  TaskId other;
  ~TouchesSchedulerWhenDestroyed() {
    if (scheduler) scheduler->cancel(other);
  }
};

TEST_P(GlibSchedulerTest, CancellingATaskWhoseCapturesUseTheSchedulerDoesNotDeadlock) {
  bool other_ran = false;
  TaskId other = scheduler_->post_after(3ms, [&] { other_ran = true; });
  auto capture =
      std::make_shared<TouchesSchedulerWhenDestroyed>(TouchesSchedulerWhenDestroyed{scheduler_.get(), other});
  TaskId id = scheduler_->post_after(2ms, [capture] {});
  capture.reset();
  EXPECT_TRUE(scheduler_->cancel(id));  // drops the last reference: the destructor cancels `other`
  scheduler_->post_after(8ms, [&] { quit(); });
  ASSERT_TRUE(run());
  EXPECT_FALSE(other_ran);
}

TEST(GlibSchedulerClock, NowFollowsTheChosenMonotonicClock) {
  for (ClockKind kind : {ClockKind::uptime, ClockKind::boottime}) {
    auto s = make_glib_scheduler(kind);
    TimePoint before = monotonic_now(kind);
    TimePoint t = s->now();
    TimePoint after = monotonic_now(kind);
    EXPECT_LE(before, t);
    EXPECT_LE(t, after);
  }
}

INSTANTIATE_TEST_SUITE_P(Clocks, GlibSchedulerTest, ::testing::Values(ClockKind::uptime, ClockKind::boottime),
                         [](const ::testing::TestParamInfo<ClockKind>& info) {
                           return info.param == ClockKind::uptime ? "uptime" : "boottime";
                         });

}  // namespace
}  // namespace qv
