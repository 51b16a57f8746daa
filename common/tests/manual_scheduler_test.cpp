/*
 * Exercises a scheduler whose clock the test moves by hand, so timers can be checked to the exact
 * instant without sleeping. Calls to advance run the timers that fall due and return how many ran,
 * with now showing each timer's own deadline while it runs. The later tests cover tasks posted
 * from another thread and waiting when nothing is posted.
 */
#include "qv/manual_scheduler.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qv {
namespace {

TEST(ManualScheduler, TimersFireInDeadlineOrderAtTheirOwnInstant) {
  ManualScheduler s;
  TimePoint start = s.now();
  std::vector<std::pair<int, Duration>> fired;
  // n is copied into the callback because the parameter is gone once record returns; the rest is
  // captured by reference.
  auto record = [&](int n) { return [&, n] { fired.emplace_back(n, s.now() - start); }; };
  s.post_after(3s, record(3));
  s.post_after(1s, record(1));
  s.post_after(2s, record(2));
  s.post_after(2s, record(22));  // same deadline: scheduling order
  EXPECT_EQ(s.advance(1500ms), 1);
  EXPECT_EQ(s.advance(10s), 3);
  std::vector<std::pair<int, Duration>> want{{1, 1s}, {2, 2s}, {22, 2s}, {3, 3s}};
  EXPECT_EQ(fired, want);
  EXPECT_EQ(s.now() - start, 11500ms);
}

TEST(ManualScheduler, CancelledTimerNeverRunsAndCancelReportsWhetherItWasPending) {
  ManualScheduler s;
  int runs = 0;
  TaskId id = s.post_after(1s, [&] { ++runs; });
  EXPECT_TRUE(s.cancel(id));
  EXPECT_FALSE(s.cancel(id));
  s.advance(5s);
  EXPECT_EQ(runs, 0);
  TaskId fired = s.post_after(1s, [&] { ++runs; });
  s.advance(1s);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(s.cancel(fired));
}

TEST(ManualScheduler, ATimerScheduledByATimerRunsWhenItsOwnDeadlineComes) {
  ManualScheduler s;
  TimePoint start = s.now();
  std::vector<Duration> at;
  // The callback schedules itself again by name, so a single advance must also pick up timers
  // added while it runs. It stops after three runs, although 20s would leave room for 16s and 20s.
  std::function<void()> tick = [&] {
    at.push_back(s.now() - start);
    if (at.size() < 3) s.post_after(4s, tick);
  };
  s.post_after(4s, tick);
  s.advance(20s);
  EXPECT_EQ(at, (std::vector<Duration>{4s, 8s, 12s}));
}

TEST(ManualScheduler, PostsFromAnotherThreadRunOnTheTestThread) {
  ManualScheduler s;
  // A default id belongs to no thread, so it doubles as the "not run yet" mark.
  std::thread::id ran_on;
  std::thread worker([&] { s.post([&] { ran_on = std::this_thread::get_id(); }); });
  EXPECT_TRUE(s.run_until([&] { return ran_on != std::thread::id(); }, std::chrono::milliseconds(5000)));
  worker.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(ManualScheduler, WaitForPostGivesUpWhenNothingArrives) {
  ManualScheduler s;
  EXPECT_FALSE(s.wait_for_post(std::chrono::milliseconds(1)));
  EXPECT_FALSE(s.advance_to_next());
}

}  // namespace
}  // namespace qv
