/*
 * Drives the brain one step at a time with a frame time, a state and a voice level, then checks
 * the returned pose and the brain's own fields. Tests write fields such as pos_x, next_blink or
 * walk_target between steps to set up a moment directly, and often step by zero so that the clock
 * stands still while the result is read. Random choices are checked either by their bounds or by
 * copying the generator before the call and replaying the same draws on the copy.
 */
#include "mascot_brain.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "skinning.h"
#include "test_rig.h"

namespace qv::quenzo {
namespace {

using S = MascotState;
using A = MascotAction;

const MascotRigData& test_rig() {
  return testing::small_rig();
}

// The fixed default seed gives each run the same random draws, so a failure repeats.
MascotBrain brain(std::uint64_t seed = 42) {
  return MascotBrain(seed, test_rig());
}

TEST(MascotBrain, ClockAdvancesByTheClampedFrameTime) {
  struct Row {
    double dt;
    double want_t;
  };
  // Frame times are held to 0 through 0.05 s: a stall of 0.2 s counts as 0.05, negative and NaN
  // count as 0, and infinity as the upper limit.
  const Row rows[] = {
      {1.0 / 60, 1.0 / 60},
      {0.2, 0.05},
      {0.05, 0.05},
      {-1, 0},
      {0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 0.05},
  };
  for (const Row& r : rows) {
    MascotBrain b = brain();
    const MascotRig pose = b.step(r.dt, S::idle, 0);
    EXPECT_EQ(pose.time, r.want_t) << r.dt;
    EXPECT_EQ(b.t, r.want_t) << r.dt;
    if (r.want_t == 0) {
      // No time, no motion: every spring still holds its first value.
      EXPECT_EQ(pose.squash, 1);
      EXPECT_EQ(pose.lean, 0);
      EXPECT_EQ(pose.mouth_open, 0.55);
      EXPECT_EQ(pose.smile, 0.6);
      EXPECT_EQ(pose.eye_open, 1);
      EXPECT_EQ(b.squash.v, 0);
    } else {
      EXPECT_NEAR(pose.squash, 1, 0.01);
    }
  }
}

TEST(MascotBrain, StateChangesKickTheBody) {
  MascotBrain b = brain();
  b.step(1.0 / 60, S::idle, 0);
  const double t0 = b.t;
  // Cleared so that the velocity read after the next step is the kick alone, with nothing left
  // over from the idle frame.
  b.squash.v = 0;
  b.step(0, S::thinking, 0);  // a zero frame time leaves the kick in place
  EXPECT_EQ(b.squash.v, -0.8);
  EXPECT_EQ(b.next_blink, t0 + 0.25);
  EXPECT_EQ(b.next_saccade, t0 + 0.05);
  EXPECT_EQ(b.state_since, t0);
  // This delay is drawn at random, so only its bounds can be checked: 0.4 up to 1.2 s after the
  // change.
  EXPECT_GE(b.next_activity, t0 + 0.4);
  EXPECT_LT(b.next_activity, t0 + 1.2);

  // Away from home, so that the change to done has a distance to walk; the case below starts at
  // home and gets no target.
  b.pos_x = 12;
  b.squash.v = 0;
  b.step(0, S::done, 0);
  EXPECT_EQ(b.squash.v, 0.6);
  EXPECT_EQ(b.walk_target, 0.0);  // walks home

  MascotBrain home = brain();
  home.step(0, S::error, 0);
  EXPECT_EQ(home.walk_target, std::nullopt);  // already home: nothing to walk

  MascotBrain gesturing = brain();
  gesturing.action = MascotBrain::RunningAction{A::dancar, 0};
  gesturing.step(0, S::answering, 0);
  EXPECT_EQ(gesturing.action, std::nullopt);  // a state change stops the gesture
}

TEST(MascotBrain, WalksHomeAt44UnitsPerSecondAndStopsExactlyThere) {
  MascotBrain b = brain();
  b.step(1.0 / 60, S::idle, 0);
  b.pos_x = 20;
  // No target is given here: the first error step below is the state change, which sets the target
  // to 0 and already walks its first 44/60 in that same step.
  b.walk_target.reset();
  double previous = b.pos_x;
  int frames = 0;
  // The frame limit ends the loop if the walk never arrives; the count check below then fails.
  while (b.pos_x != 0 && frames < 100) {
    const MascotRig pose = b.step(1.0 / 60, S::error, 0);
    ++frames;
    EXPECT_EQ(pose.walk_x, b.pos_x);
    if (b.pos_x != 0) {
      EXPECT_NEAR(previous - b.pos_x, 44.0 / 60, 1e-9);
      // A remainder under half a unit may not be left standing. After 26 frames 20 - 19.07 = 0.93
      // is still to go, and one more step would leave 0.2, so that step goes straight to 0.
      EXPECT_GE(b.pos_x, 0.5);
    }
    previous = b.pos_x;
  }
  // 27 frames of 44/60 leave 0.2, under half a unit: the 27th frame lands on 0.
  EXPECT_EQ(frames, 27);
  EXPECT_EQ(b.pos_x, 0);
  EXPECT_EQ(b.walk_target, std::nullopt);
  EXPECT_TRUE(b.last_was_walk);
}

TEST(MascotBrain, ThinkingPacesAt26UnitsPerSecond) {
  MascotBrain b = brain();
  // Uses up the state change first, so the measured step is plain walking with the target and
  // position set below.
  b.step(1.0 / 60, S::thinking, 0);
  b.walk_target = 10.0;
  b.pos_x = 0;
  b.step(0.05, S::thinking, 0);
  EXPECT_NEAR(b.pos_x, 26 * 0.05, 1e-12);
  // The leg phase follows distance and not time: 1.3 units walked times 0.26 gives 0.338.
  EXPECT_NEAR(b.step_phase, 26 * 0.05 * 0.26, 1e-12);
}

TEST(MascotBrain, BlinkClosesForAFifthOfASecondAndTwiceWhenDouble) {
  struct Row {
    double x;
    bool twice;
    double want;
  };
  // x is the time since the blink began. The lid is half shut at 0.035, shut at 0.07 and half open
  // again at 0.165. A double blink repeats the curve 0.26 s later, so 0.295 and 0.34 read like
  // 0.035 and 0.08.
  const Row rows[] = {
      {-0.1, false, 0}, {0, false, 0},       {0.035, false, 0.5}, {0.07, false, 1},
      {0.08, false, 1}, {0.165, false, 0.5}, {0.22, false, 0},    {0.34, false, 0},
      {0.34, true, 1},  {0.08, true, 1},     {0.295, true, 0.5},  {0.5, true, 0},
  };
  for (const Row& r : rows) {
    MascotBrain b = brain();
    // Puts the next scheduled blink out of reach, so that it can't replace the start time set
    // below.
    b.next_blink = 1e9;
    b.blink_start = b.t - r.x;
    b.double_blink = r.twice;
    EXPECT_NEAR(b.step(0, S::idle, 0).blink, r.want, 1e-9) << r.x << (r.twice ? " double" : "");
  }
}

TEST(MascotBrain, FirstBlinkComesAtOneAndAHalfSecondsAndNeverStartsWhileCelebrating) {
  MascotBrain b = brain();
  double first = -1;
  for (int i = 0; i < 120 && first < 0; ++i) {
    b.step(1.0 / 60, S::idle, 0);
    // blink_start holds -10 until the first blink, so any other value marks its start.
    if (b.blink_start != -10) first = b.blink_start;
  }
  EXPECT_GE(first, 1.5);
  // A blink can only begin on a frame, so it starts on the first one at or after 1.5 s, less than
  // one frame late.
  EXPECT_LT(first, 1.5 + 1.0 / 60);
  EXPECT_GE(b.next_blink, first + 2.2);
  EXPECT_LT(b.next_blink, first + 5.5);

  for (S s : {S::done, S::dizzy}) {
    MascotBrain c = brain();
    c.step(1.0 / 60, s, 0);
    c.blink_start = c.t - 0.05;  // a blink already running finishes
    const double started = c.blink_start;
    // A blink is due at once, so only the state can hold it back.
    c.next_blink = c.t;
    // 0.05 + 0.03 puts the running blink at 0.08 s, where the lid is fully shut.
    EXPECT_GT(c.step(0.03, s, 0).blink, 0.99);
    // Ten seconds, longer than the 5.5 s limit between blinks, without a new start.
    for (int i = 0; i < 600; ++i) c.step(1.0 / 60, s, 0);
    EXPECT_EQ(c.blink_start, started);
  }
}

TEST(MascotBrain, PickWalkTargetKeepsTheFirstFarEnoughDraw) {
  struct Row {
    double range;
    double pos_x;
  };
  const Row rows[] = {{34, 30}, {34, 0}, {24, -20}, {10, 3}, {0, 0}};
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    for (const Row& r : rows) {
      MascotBrain b = brain(seed);
      b.pos_x = r.pos_x;
      // A copy taken before the call, so that the same draws can be replayed without touching the
      // brain's generator.
      SeededRNG reference = b.rng;
      const double got = b.pick_walk_target(r.range);
      int draws = 0;
      double want = 0;
      for (; draws < 6;) {
        want = reference.in(-r.range, r.range);
        ++draws;
        // Far enough means more than half the range away from where the mascot stands; after six
        // draws the last one is kept even if it is near.
        if (std::fabs(want - r.pos_x) > r.range / 2) break;
      }
      EXPECT_EQ(got, want);
      // Equal generator states show that the call used exactly as many draws as the replay; one
      // more or less would shift every later random choice.
      EXPECT_EQ(b.rng.s, reference.s) << "draws consumed: " << draws;
      EXPECT_EQ(b.pos_x, r.pos_x);
      if (r.range == 34 && r.pos_x == 30 && draws < 6) {
        // From 30 with range 34 a target must be over 17 away. 47 lies outside the range, so only
        // targets below 13 qualify. A sixth draw may be kept though near, hence the limit on
        // draws.
        EXPECT_LT(got, 13);
      }
    }
  }
  // Range 0 never qualifies: six draws, the last one kept.
  MascotBrain b = brain();
  SeededRNG reference = b.rng;
  EXPECT_EQ(b.pick_walk_target(0), 0);
  for (int i = 0; i < 6; ++i) reference.unit();
  EXPECT_EQ(b.rng.s, reference.s);
}

TEST(MascotBrain, RestPosesOfTheStates) {
  struct Row {
    S state;
    double lean, thumb, nub, eye_open, mouth_open, smile;
    bool hand_r, hand_l, fronts;
  };
  const Row rows[] = {
      {S::idle, 0, 0, 0, 1, 0.55, 0.6, false, false, false},
      {S::thinking, 4, -8, 0, 1, 0.14, 0.15, false, false, false},
      {S::answering, 0, 0, 10, 1, 0.8, 0.75, false, false, false},
      {S::done, 0, -14, 55, 1, 0.9, 1, false, false, false},
      {S::error, 0, 22, 28, 1, 0.12, -0.8, false, false, false},
      {S::offline, 5, 24, -14, 0.08, 0.05, 0.1, false, false, false},
      {S::dizzy, 0, 0, 0, 1, 0.45, 0.2, false, false, false},
      {S::listening, 7, 0, 0, 1, 0.2, 0.55, true, false, false},
      {S::muted, 0, 0, 0, 0.08, 0.5, 0.85, true, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(name_of(r.state)));
    const MascotRig p = MascotBrain::rest(r.state);
    EXPECT_EQ(p.lean, r.lean);
    EXPECT_EQ(p.thumb, r.thumb);
    EXPECT_EQ(p.nub, r.nub);
    EXPECT_EQ(p.eye_open, r.eye_open);
    EXPECT_EQ(p.mouth_open, r.mouth_open);
    EXPECT_EQ(p.smile, r.smile);
    EXPECT_EQ(p.hand_r.has_value(), r.hand_r);
    // A placed hand comes with a placed elbow, and a hand left empty has none.
    EXPECT_EQ(p.elbow_pos_r.has_value(), r.hand_r);
    EXPECT_EQ(p.hand_l.has_value(), r.hand_l);
    EXPECT_EQ(p.elbow_pos_l.has_value(), r.hand_l);
    EXPECT_EQ(p.arm_r_front, r.fronts);
    EXPECT_EQ(p.arm_l_front, r.fronts);
    // These values are the same at rest in each state of the table.
    EXPECT_EQ(p.squash, 1);
    EXPECT_EQ(p.elbow_r, 1);
    EXPECT_EQ(p.blink, 0);
    EXPECT_EQ(p.time, 0);
  }
  const MascotRig thinking = MascotBrain::rest(S::thinking);
  EXPECT_EQ(thinking.look_x, 0.6);
  EXPECT_EQ(thinking.look_y, -0.8);
  EXPECT_EQ(thinking.brow_raise, 7);
  EXPECT_EQ(thinking.dots, 1);
  const MascotRig done = MascotBrain::rest(S::done);
  EXPECT_EQ(done.happy_eyes, 1);
  EXPECT_EQ(done.sparkle, 1);
  const MascotRig offline = MascotBrain::rest(S::offline);
  EXPECT_EQ(offline.gray, 1);
  EXPECT_EQ(offline.zzz, 1);
  EXPECT_EQ(MascotBrain::rest(S::error).brow_tilt, 9);
  EXPECT_EQ(MascotBrain::rest(S::dizzy).dizzy, 1);
  EXPECT_EQ(MascotBrain::rest(S::listening).listen, 0.6);
  EXPECT_EQ(MascotBrain::rest(S::listening).hand_r, (Point{474, 246}));
  EXPECT_EQ(MascotBrain::rest(S::listening).elbow_pos_r, (Point{522, 356}));
  const MascotRig muted = MascotBrain::rest(S::muted);
  EXPECT_EQ(muted.mute_icon, 1);
  EXPECT_EQ(muted.notes, 1);
  EXPECT_EQ(muted.hand_r, (Point{432, 250}));
  EXPECT_EQ(muted.elbow_pos_r, (Point{506, 330}));
  EXPECT_EQ(muted.hand_l, (Point{124, 262}));
  EXPECT_EQ(muted.elbow_pos_l, (Point{48, 342}));
}

TEST(MascotBrain, GazeTargetsStayInTheirStateRanges) {
  struct Row {
    S state;
    double x_lo, x_hi, y_lo, y_hi;
  };
  const Row rows[] = {
      {S::idle, -0.9, 0.9, -0.7, 0.5},      {S::thinking, -0.8, 0.8, -0.95, 0.1},
      {S::answering, -0.6, 0.6, -0.3, 0.2}, {S::error, -0.3, 0.3, 0.4, 0.7},
      {S::offline, -0.2, 0.2, -0.1, 0.1},   {S::muted, -0.2, 0.2, -0.1, 0.1},
  };
  for (const Row& r : rows) {
    MascotBrain b = brain();
    // Set directly and without a step, so the gaze is drawn for this state with no kick or clock
    // involved.
    b.state = r.state;
    for (int i = 0; i < 500; ++i) {
      const Point p = b.pick_look();
      ASSERT_GE(p.x, r.x_lo) << name_of(r.state);
      ASSERT_LT(p.x, r.x_hi) << name_of(r.state);
      ASSERT_GE(p.y, r.y_lo) << name_of(r.state);
      // The upper bounds are exclusive, like the draws they come from.
      ASSERT_LT(p.y, r.y_hi) << name_of(r.state);
      if (r.state == S::thinking && p.y < -0.2) {
        ASSERT_GE(std::fabs(p.x), 0.4);  // looking up and aside
      }
    }
  }
  // Thinking draws its side first even for a near gaze: four draws in all.
  MascotBrain b = brain(9);
  b.state = S::thinking;
  SeededRNG reference = b.rng;
  b.pick_look();
  // The count must not depend on which gaze comes out, or the draws after it would shift.
  for (int i = 0; i < 4; ++i) reference.unit();
  EXPECT_EQ(b.rng.s, reference.s);
}

}  // namespace
}  // namespace qv::quenzo
