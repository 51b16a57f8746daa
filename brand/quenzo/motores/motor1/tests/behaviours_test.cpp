/*
 * Checks the target values the brain works out for a frame from its state, its clock, the input
 * level and a running gesture. All tests but the last set a brain's fields directly, run one call
 * of the behaviour step and compare the targets, or the schedule and random state left in the
 * brain. The last one goes through whole frames with step(), because it is about what happens to a
 * walk when the state changes. Random choices are checked over many fixed seeds, so a run gives
 * the same result each time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "mascot_brain.h"
#include "test_rig.h"

namespace qv::quenzo {
namespace {

using S = MascotState;
using A = MascotAction;
using Targets = MascotBrain::Targets;

const MascotRigData& test_rig() {
  return testing::small_rig();
}

// A brain in `state` at clock t, entered at `since`, with nothing scheduled in the near future.
MascotBrain at(S state, double t, double since = 0, std::uint64_t seed = 42) {
  MascotBrain b(seed, test_rig());
  b.state = state;
  b.t = t;
  b.state_since = since;
  // With the timers this far off, no idle activity, gesture or syllable comes due by chance. A
  // test that wants one must bring its timer back to the current clock or earlier after calling
  // this.
  b.next_activity = 1e9;
  b.next_gesture = 1e9;
  b.next_syllable = 1e9;
  return b;
}

// Runs the behaviour over zero base targets, so an added value reads as itself.
Targets behave(MascotBrain& b, double level = 0, bool standing = true) {
  MascotBrain::FrameTerms f;
  // The state's age comes from the two clock fields, so a caller picks a phase just by choosing t
  // and since.
  f.age = b.t - b.state_since;
  f.level = level;
  Targets T;
  b.behave(f, standing, T);
  return T;
}

TEST(Behaviours, DoneJumpsThenBounces) {
  struct Row {
    double age;
    double squash, hop, reach;
  };
  // The rows sit on the phase borders: 0.18 is already airborne. The bounce runs on a clock that
  // starts at 0.75, so age 1.0 gives 6 * |sin(7 * 0.25)|, about 5.9. The squash of 0 there is the
  // untouched base.
  const Row rows[] = {
      {0.1, 0.84, 0, 0},
      {0.18, 1.1, 42, 1},
      {0.2, 1.1, 42, 1},
      {0.55, 0.9, 0, 1},
      {1.0, 0, 6 * std::fabs(std::sin(7 * 0.25)), 1},
  };
  for (const Row& r : rows) {
    MascotBrain b = at(S::done, r.age);
    const Targets T = behave(b);
    EXPECT_DOUBLE_EQ(T.squash, r.squash) << r.age;
    EXPECT_DOUBLE_EQ(T.hop, r.hop) << r.age;
    EXPECT_EQ(T.reach, r.reach) << r.age;
    EXPECT_EQ(T.sparkle, 1);
    EXPECT_EQ(T.happy, 1);
  }
}

TEST(Behaviours, ErrorShakesThenSlumps) {
  struct Row {
    double age;
    double lean;
  };
  // The shake fades linearly to nothing at 1.4 s: at 0.1 the lean is 5 * 0.891 * 0.929, about
  // 4.14. From 1.4 on it is a steady -2.
  const Row rows[] = {{0, 0}, {0.1, 5 * std::sin(1.1) * (1 - 0.1 / 1.4)}, {1.4, -2}, {3, -2}};
  for (const Row& r : rows) {
    MascotBrain b = at(S::error, r.age);
    const Targets T = behave(b);
    EXPECT_NEAR(T.lean, r.lean, 1e-9) << r.age;
    EXPECT_EQ(T.smile, -0.8);
    EXPECT_EQ(T.brow_tilt, 9);
    EXPECT_EQ(T.thumb, 22);
  }
}

TEST(Behaviours, SpeakingMouthFollowsTheLevelOrSyllables) {
  struct Row {
    double level;
    double mouth;
  };
  // The level is multiplied by 1.3 and capped at 1 before it opens the mouth: 0.9 becomes 1.17, so
  // 1, and the mouth is 1.0; 0.3 becomes 0.39 and the mouth 0.512.
  const Row rows[] = {{0.9, 1.0}, {1, 1.0}, {0.3, 0.2 + 0.8 * (1.3 * 0.3)}, {0.06, 0.2 + 0.8 * (1.3 * 0.06)}};
  for (const Row& r : rows) {
    MascotBrain b = at(S::answering, 3);
    EXPECT_DOUBLE_EQ(behave(b, r.level).mouth, r.mouth) << r.level;
  }
  // At 0.05 and below the syllable timer drives the mouth; about 12 % of syllables close it to 0.08.
  int closed = 0;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    MascotBrain b = at(S::answering, 3, 0, static_cast<std::uint64_t>(i));
    // The syllable is overdue at clock 3, so this one call must draw a new target and set the next
    // time, 0.08 to 0.2 s later.
    b.next_syllable = 0;
    const double mouth = behave(b, 0.05).mouth;
    EXPECT_EQ(mouth, b.syllable_target);
    EXPECT_GE(b.next_syllable, 3 + 0.08);
    EXPECT_LT(b.next_syllable, 3 + 0.2);
    // Exact comparison works because a closed syllable is the constant 0.08, while the open ones
    // start at 0.15.
    if (mouth == 0.08) {
      ++closed;
    } else {
      EXPECT_GE(mouth, 0.15);
      EXPECT_LT(mouth, 1.0);
    }
  }
  // Chance alone spreads the share by about 0.005 over 4000 seeds, so the tolerance leaves ample
  // room unless the probability itself changes.
  EXPECT_NEAR(static_cast<double>(closed) / n, 0.12, 0.025);
}

TEST(Behaviours, ListeningCupsTheEarAndFollowsTheLevel) {
  struct Row {
    double level;
    double listen_fx, mouth;
  };
  // Level 0.5 counts as 0.7, which gives listen_fx 0.805 and mouth 0.244. Silence still leaves
  // 0.35 and 0.16, so the pose reads as listening without any sound.
  const Row rows[] = {{1, 1, 0.28}, {0, 0.35, 0.16}, {0.5, 0.35 + 0.65 * 0.7, 0.16 + 0.12 * 0.7}};
  for (const Row& r : rows) {
    MascotBrain b = at(S::listening, 2);
    const Targets T = behave(b, r.level);
    EXPECT_DOUBLE_EQ(T.listen_fx, r.listen_fx) << r.level;
    EXPECT_DOUBLE_EQ(T.mouth, r.mouth) << r.level;
    EXPECT_TRUE(T.right.steered);
    EXPECT_FALSE(T.right.front);
    EXPECT_FALSE(T.left.steered);
    // The hand bobs 3 units around y = 246. The artwork tests check the lowest point, (474, 249),
    // against the arm's reach, so a change of these numbers must be made there too.
    EXPECT_EQ(T.right.hand, (Point{474, 246 + 3 * std::sin(1.3 * 2)}));
    EXPECT_EQ(T.right.elbow, (Point{522, 356}));
  }
}

TEST(Behaviours, HandsOfThinkingMutedAndOtherStates) {
  struct Row {
    S state;
    bool right, left, right_front;
  };
  const Row rows[] = {
      {S::thinking, false, true, false},   {S::muted, true, true, true},   {S::idle, false, false, false},
      {S::answering, false, false, false}, {S::done, false, false, false}, {S::offline, false, false, false},
      {S::dizzy, false, false, false},
  };
  for (const Row& r : rows) {
    MascotBrain b = at(r.state, 1);
    const Targets T = behave(b);
    EXPECT_EQ(T.right.steered, r.right) << name_of(r.state);
    EXPECT_EQ(T.left.steered, r.left) << name_of(r.state);
    EXPECT_EQ(T.right.front, r.right_front) << name_of(r.state);
  }
  MascotBrain thinking = at(S::thinking, 1);
  const Targets T = behave(thinking);
  EXPECT_EQ(T.left.hand, (Point{286 + 3 * std::sin(1.7), 398}));
  EXPECT_EQ(T.left.elbow, (Point{150, 510}));
  EXPECT_EQ(T.dots, 1);
  MascotBrain offline = at(S::offline, 1);
  EXPECT_EQ(behave(offline).gray, 1);
  MascotBrain muted = at(S::muted, 1);
  EXPECT_EQ(behave(muted).mute_icon, 1);
}

TEST(Behaviours, IdleGesturePhases) {
  struct Row {
    A kind;
    double a;
    const char* what;
    double Targets::*field;
    double want;
  };
  // The gesture starts at clock 0, so the second column is both the clock and the gesture's age.
  // Pairs such as 0.19 and 0.2 pin the side of a border on which the border value itself falls.
  const Row rows[] = {
      {A::pular, 0.1, "crouch", &Targets::squash, 0.86},
      {A::pular, 0.16, "airborne", &Targets::hop, 26},
      {A::pular, 0.16, "airborne nub", &Targets::nub, 30},
      {A::pular, 0.44, "landing", &Targets::squash, 0.93},
      {A::pular, 0.44, "landing leaves the hop at its base", &Targets::hop, 0},
      {A::acenar, 0.19, "no waving hand before 0.2 s", &Targets::wave_marks, 0},
      {A::acenar, 0.19, "thumb lifted", &Targets::thumb, 12},
      {A::acenar, 0.2, "waving hand from 0.2 s", &Targets::wave_marks, 1},
      {A::acenar, 1.0, "waving", &Targets::wave_marks, 1},
      {A::acenar, 1.9, "no waving hand from 1.9 s", &Targets::wave_marks, 0},
      {A::espreguicar, 0.25, "half stretched", &Targets::reach, 0.5},
      {A::espreguicar, 1.3, "stretch over", &Targets::mouth, 0.5},
      {A::comemorar, 0.5, "celebrate reaches", &Targets::reach, 1},
      {A::olhar, 0.5, "looks left", &Targets::look_x, -0.9},
      {A::olhar, 1.0, "looks right", &Targets::look_x, 0.9},
      {A::olhar, 1.6, "looks ahead", &Targets::look_x, 0},
      {A::baterPe, 0.5, "looks at the foot", &Targets::look_y, 0.3},
      {A::quicar, 0, "bounce nub", &Targets::nub, 8},
  };
  for (const Row& r : rows) {
    MascotBrain b = at(S::idle, r.a);
    b.action = MascotBrain::RunningAction{r.kind, 0};
    const Targets T = behave(b);
    EXPECT_NEAR(T.*r.field, r.want, 1e-12) << name_of(r.kind) << ": " << r.what;
    EXPECT_TRUE(b.action) << name_of(r.kind) << ": " << r.what;
  }
}

TEST(Behaviours, GesturesEndInTheFirstFrameAfterTheirDuration) {
  // Indexed by the gesture's raw value, so the order must follow the enum. A new gesture needs an
  // entry here, or the loop below reads past the end.
  const double durations[] = {2.1, 2.0, 1.8, 0.95, 1.7, 2.6, 1.6, 2.0, 1.3, 1.8, 2.4};
  for (A kind : all_mascot_actions) {
    const double d = durations[raw_value(kind)];
    // An age equal to the duration still belongs to the gesture; the start at 0 keeps that
    // comparison free of rounding.
    MascotBrain running = at(S::idle, d);
    running.action = MascotBrain::RunningAction{kind, 0};
    behave(running);
    EXPECT_TRUE(running.action) << name_of(kind);

    MascotBrain ending = at(S::idle, d + 0.001);
    ending.action = MascotBrain::RunningAction{kind, 0};
    behave(ending);
    EXPECT_FALSE(ending.action) << name_of(kind);
    // The end of a gesture also draws the pause before the next activity, replacing the 1e9 set by
    // the helper.
    EXPECT_GE(ending.next_activity, ending.t + 0.25);
    EXPECT_LT(ending.next_activity, ending.t + 1.6);
  }
}

TEST(Behaviours, DrummingReleasesTheHandsInItsLastFrame) {
  MascotBrain drumming = at(S::idle, 22);
  drumming.action = MascotBrain::RunningAction{A::batucar, 20};
  Targets T = behave(drumming);
  EXPECT_TRUE(T.right.steered);
  EXPECT_TRUE(T.right.front);
  EXPECT_TRUE(T.left.steered);
  EXPECT_EQ(T.right.elbow, (Point{444, 474}));
  EXPECT_EQ(T.left.elbow, (Point{104, 472}));
  EXPECT_EQ(T.mouth, 0.6);

  // Age 2.41 is just past the 2.4 s of this gesture: both hands are free in that same frame, while
  // mouth, smile and gaze still get values of their own.
  MascotBrain last = at(S::idle, 22.41);
  last.action = MascotBrain::RunningAction{A::batucar, 20};
  T = behave(last);
  EXPECT_FALSE(T.right.steered);
  EXPECT_FALSE(T.left.steered);
  EXPECT_EQ(T.mouth, 0.5);
  EXPECT_EQ(T.smile, 0.65);
  EXPECT_EQ(T.look_y, 0.45);
}

TEST(Behaviours, PeekSideComesFromTheStartTime) {
  struct Row {
    double start;
    double side;
  };
  // In these rows an even whole second of the start gives -1 and an odd one 1: 20.5 leans left in
  // sign, 21.5 right. As the start does not change, the side holds for the whole gesture.
  const Row rows[] = {{20.5, -1}, {21.5, 1}, {0, -1}, {1, 1}};
  for (const Row& r : rows) {
    MascotBrain b = at(S::idle, r.start + 1);
    b.action = MascotBrain::RunningAction{A::espiar, r.start};
    EXPECT_DOUBLE_EQ(behave(b).lean, 13 * r.side) << r.start;
  }
}

TEST(Behaviours, IdleSchedulerAlternatesWalksAndFreshGestures) {
  std::set<A> firsts;
  int walks = 0;
  const int n = 400;
  for (int seed = 0; seed < n; ++seed) {
    // After a walk: always a gesture, never the last one.
    MascotBrain after_walk = at(S::idle, 5, 0, static_cast<std::uint64_t>(seed));
    after_walk.next_activity = 5;
    after_walk.last_was_walk = true;
    // Over 400 seeds each of the 11 gestures takes its turn as the last one at least 36 times, so
    // a repeat of any of them would show.
    after_walk.last_action = static_cast<A>(seed % 11);
    behave(after_walk);
    ASSERT_TRUE(after_walk.action);
    EXPECT_NE(after_walk.action->kind, static_cast<A>(seed % 11));
    EXPECT_EQ(after_walk.action->start, 5);
    EXPECT_EQ(after_walk.last_action, after_walk.action->kind);
    EXPECT_FALSE(after_walk.last_was_walk);
    EXPECT_FALSE(after_walk.walk_target);

    // After a gesture: a walk with chance 0.45.
    MascotBrain fresh = at(S::idle, 5, 0, static_cast<std::uint64_t>(seed));
    fresh.next_activity = 5;
    behave(fresh);
    if (fresh.walk_target) {
      ++walks;
      EXPECT_FALSE(fresh.action);
      EXPECT_GE(*fresh.walk_target, -34);
      EXPECT_LT(*fresh.walk_target, 34);
    } else {
      ASSERT_TRUE(fresh.action);
      firsts.insert(fresh.action->kind);
    }

    // Walking, gesturing or too early: nothing new starts.
    MascotBrain walking = at(S::idle, 5, 0, static_cast<std::uint64_t>(seed));
    walking.next_activity = 5;
    // An unchanged generator state proves that nothing was drawn, not merely that nothing started;
    // a stray draw would shift every later random choice.
    const auto before = walking.rng.s;
    behave(walking, 0, false);
    EXPECT_FALSE(walking.action);
    EXPECT_EQ(walking.rng.s, before);
  }
  EXPECT_EQ(firsts.size(), 11u);  // the first gesture may be any of them
  // The tolerance accepts roughly 148 to 212 walks out of 400, about three standard deviations
  // either way.
  EXPECT_NEAR(static_cast<double>(walks) / n, 0.45, 0.08);
}

TEST(Behaviours, WalksContinueAcrossPacingStatesAndTurnHomeOtherwise) {
  MascotBrain b(42, test_rig());
  b.step(1.0 / 60, S::answering, 0);
  // Set by hand after the state is entered, with the next activity far off, so the scheduler
  // cannot replace the target during these frames.
  b.walk_target = 8.0;
  b.next_activity = 1e9;
  b.step(1.0 / 60, S::answering, 0);
  b.step(1.0 / 60, S::idle, 0);
  EXPECT_EQ(b.walk_target, 8.0);
  EXPECT_GT(b.pos_x, 0);
  b.step(1.0 / 60, S::done, 0);
  // The target must be 0 and not empty: the figure has already left the middle and needs a target
  // to walk back to.
  EXPECT_EQ(b.walk_target, 0.0);
}

}  // namespace
}  // namespace qv::quenzo
