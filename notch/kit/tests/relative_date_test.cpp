/*
 * Checks the wording of elapsed times and ages as pure functions of fixed inputs, then the view
 * that shows them as time passes. The view tests replace both timers and wall clock, so hours pass
 * without waiting, and they read the shown text from the accessibility tree.
 */
#include "relative_date.h"

#include <gtest/gtest.h>

#include <map>

#include "qv/manual_scheduler.h"
#include "qv/ui/runtime.h"

using namespace qv::notch;
using std::chrono::duration;

namespace {

// 2026-03-01 12:00:00 UTC.
const WallDate kNow{duration<double>(1772366400)};

// Negative seconds give a date after kNow, which is how the future cases are made.
WallDate ago(double seconds) {
  return kNow - duration<double>(seconds);
}

}  // namespace

TEST(RelativeDate, ElapsedTextWordsEachUnitAndWhenItChanges) {
  struct Case {
    double seconds;
    const char* text;
    // Seconds until the text changes, counted from the whole seconds elapsed: 125.5 is taken as
    // 125, so 3 min is 180 - 125 = 55 away. Negative and NaN input count as zero.
    double next_change;
  } cases[] = {
      {0, "0 s", 1},
      {0.4, "0 s", 1},
      {59.5, "59 s", 1},
      {60, "1 min", 60},
      {61, "1 min", 59},
      {125.5, "2 min", 55},
      {3599, "59 min", 1},
      {3600, "1 h", 3600},
      {5400, "1 h", 1800},
      {86399, "23 h", 1},
      {86400, "1 dia", 86400},
      {2.5 * 86400, "2 dias", 43200},
      {45 * 86400, "45 dias", 86400},
      {-30, "0 s", 1},
      {NAN, "0 s", 1},
  };
  for (const auto& c : cases) {
    const ElapsedText e = elapsed_text(c.seconds);
    EXPECT_EQ(e.text, c.text) << c.seconds;
    EXPECT_DOUBLE_EQ(e.next_change, c.next_change) << c.seconds;
  }
}

// Units are cut down, not rounded, with months of 30 days and years of 365: 29 days is 4 weeks,
// 364 / 30 gives 12 months, and 800 / 365 gives 2 years. Half a second ahead cuts to zero and
// reads as past.
TEST(RelativeDate, AgeTextIsNumericWithAbbreviatedUnits) {
  struct Case {
    double seconds_ago;
    const char* text;
  } cases[] = {
      {0, "há 0 s"},
      {45, "há 45 s"},
      {60, "há 1 min"},
      {12 * 60 + 59, "há 12 min"},
      {3 * 3600, "há 3 h"},
      {86400, "há 1 dia"},
      {6 * 86400 + 3600, "há 6 dias"},
      {7 * 86400, "há 1 sem."},
      {29 * 86400, "há 4 sem."},
      {30 * 86400, "há 1 mês"},
      {364 * 86400, "há 12 meses"},
      {365 * 86400, "há 1 ano"},
      {800 * 86400, "há 2 anos"},
      {-300, "em 5 min"},
      {-0.5, "há 0 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_age_text(ago(c.seconds_ago), kNow), c.text) << c.seconds_ago;
}

TEST(RelativeDate, SecondsSince2001) {
  EXPECT_DOUBLE_EQ(seconds_since_2001(WallDate{duration<double>(978307200)}), 0);
  EXPECT_DOUBLE_EQ(seconds_since_2001(WallDate{duration<double>(978307260.5)}), 60.5);
}

// The text counts on the manual clock, second by second for three hours: every change of the reading shows,
// and the view wakes up about once per change, never every second once it shows minutes or hours.
TEST(RelativeDate, TicksOnlyWhenTheReadingChanges) {
  qv::ManualScheduler sched;
  const qv::TimePoint start = sched.now();
  const double now_2001 = seconds_since_2001(kNow);
  qv::ui::ViewRuntime rt(sched, [] { return RelativeDateText(ago(50), true); });
  // The wall clock follows the scheduler, so a timer that fires finds the reading already moved on
  // by the same amount.
  rt.set_wall_clock([&] { return now_2001 + duration<double>(sched.now() - start).count(); });
  rt.set_size({120, 30});
  rt.update();

  auto shown = [&] {
    for (const auto& n : rt.accessibility_tree())
      if (n.role == "text") return n.label;
    return std::string();
  };
  std::vector<std::string> readings{shown()};
  std::map<std::string, int> changed_at;
  const int builds_before = rt.build_count();
  for (int s = 1; s <= 3 * 3600; ++s) {
    sched.advance(std::chrono::seconds(1));
    rt.update();
    if (shown() != readings.back()) {
      readings.push_back(shown());
      changed_at[shown()] = s;
    }
  }
  // 50 s to 59 s, 1 min to 59 min, then 1 h to 3 h.
  ASSERT_EQ(readings.size(), 10u + 59u + 3u);
  EXPECT_EQ(readings.front(), "50 s");
  EXPECT_EQ(readings[10], "1 min");
  EXPECT_EQ(readings[68], "59 min");
  EXPECT_EQ(readings.back(), "3 h");
  // On the second it should: 60 s, 2 min, 1 h and 3 h after the start at 50 s.
  EXPECT_EQ(changed_at["1 min"], 10);
  EXPECT_EQ(changed_at["2 min"], 70);
  EXPECT_EQ(changed_at["1 h"], 3550);
  EXPECT_EQ(changed_at["3 h"], 10750);
  // With 72 readings the limit is 3 * 72 + 10 = 226 builds, far below the 10800 that a wake-up
  // each second would cost.
  EXPECT_LE(rt.build_count() - builds_before, 3 * int(readings.size()) + 10);
}

TEST(RelativeDate, StandsStillWhileNotTicking) {
  qv::ManualScheduler sched;
  qv::ui::ViewRuntime rt(sched, [] { return RelativeDateText(ago(10), false); });
  rt.set_wall_clock([&] { return seconds_since_2001(kNow); });
  rt.set_size({120, 30});
  rt.update();
  // The wall clock is fixed in this test, so the absence of a pending timer is what shows that the
  // view plans no wake-up.
  EXPECT_EQ(sched.pending_timers(), 0u);
  sched.advance(std::chrono::minutes(5));
  rt.update();
  bool found = false;
  for (const auto& n : rt.accessibility_tree()) found = found || n.label == "10 s";
  EXPECT_TRUE(found);
}
