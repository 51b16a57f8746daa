// The heap's free memory goes back once what the app shows has been quiet for a moment: not while it
// changes, once after it stops, and never without a change.
#include "quiet_trim.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qv/manual_scheduler.h"

namespace qv::notch {
namespace {

using namespace std::chrono_literals;

TEST(QuietTrim, TrimsOnceTwoSecondsAfterTheLastChange) {
  struct Case {
    const char* name;
    std::vector<Duration> changes;  // when something changes, from the start
    Duration until;                 // how long the clock runs
    std::vector<Duration> trims;    // when the trim runs
  };
  const Case cases[] = {
      {"nothing changes", {}, 10s, {}},
      {"one change", {0s}, 10s, {2s}},
      {"not yet quiet", {0s}, 1900ms, {}},
      {"changes every half second for five seconds",
       {0s, 500ms, 1s, 1500ms, 2s, 2500ms, 3s, 3500ms, 4s, 4500ms, 5s},
       10s,
       {7s}},
      {"two quiet spells", {0s, 1s, 6s}, 10s, {3s, 8s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualScheduler sched;
    const TimePoint start = sched.now();
    std::vector<Duration> trims;
    QuietTrim quiet(sched, [&] { trims.push_back(sched.now() - start); });
    for (Duration at : c.changes) {
      sched.advance(at - (sched.now() - start));
      quiet.changed();
    }
    sched.advance(c.until - (sched.now() - start));
    EXPECT_EQ(trims, c.trims);
  }
}

TEST(QuietTrim, GoneBeforeItsTimeItTrimsNothing) {
  ManualScheduler sched;
  int trims = 0;
  {
    QuietTrim quiet(sched, [&] { ++trims; });
    quiet.changed();
  }
  sched.advance(5s);
  EXPECT_EQ(trims, 0);
}

}  // namespace
}  // namespace qv::notch
