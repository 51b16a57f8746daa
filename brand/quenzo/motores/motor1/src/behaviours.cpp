// What the mascot does in each state, and the idle gestures: each fills in the frame's spring targets on top
// of the base targets (breathing, sway, gaze, gait) that step() computed.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "mascot_brain.h"

namespace qv::quenzo {
namespace {

using S = MascotState;
using A = MascotAction;

// Applied to sines clipped at zero, squaring gives short pulses with a rest between them: a
// half-height 0.5 becomes 0.25 while the peak stays 1.
double sq(double x) {
  return x * x;
}

// Gesture lengths in seconds.
double duration_of(A kind) {
  switch (kind) {
    case A::acenar:
      return 2.1;
    case A::baterPe:
      return 2.0;
    case A::olhar:
      return 1.8;
    case A::pular:
      return 0.95;
    case A::espreguicar:
      return 1.7;
    case A::dancar:
      return 2.6;
    case A::comemorar:
      return 1.6;
    case A::espiar:
      return 2.0;
    case A::sacudir:
      return 1.3;
    case A::quicar:
      return 1.8;
    case A::batucar:
      return 2.4;
  }
  // Reached only for a value without a case above. Such a gesture would have length zero and end
  // on the first frame after its start.
  return 0;
}

}  // namespace

// Runs one routine for the current state, which edits T in place. In those routines += keeps the
// base motion and adds to it, while = discards the base value for that target.
void MascotBrain::behave(const FrameTerms& f, bool standing, Targets& T) {
  switch (state) {
    case S::idle:
      idle_life(f, standing, T);
      break;
    case S::thinking:
      thinking_life(f, standing, T);
      break;
    case S::answering:
      answering_life(f, standing, T);
      break;
    case S::done:
      done_life(f, T);
      break;
    case S::error:
      error_life(f, T);
      break;
    case S::offline:
      offline_life(T);
      break;
    case S::dizzy:
      dizzy_life(f, T);
      break;
    case S::listening:
      listening_life(f, T);
      break;
    case S::muted:
      muted_life(T);
      break;
  }
}

// Returns true while the gesture runs, including at exactly its full length. Past that it clears
// the action and books the next activity 0.25 to 1.6 s ahead, so a false result means action no
// longer holds anything.
bool MascotBrain::gesture_continues(double a, double duration) {
  if (a > duration) {
    action.reset();
    next_activity = t + rng.in(0.25, 1.6);
    return false;
  }
  return true;
}

// Starts a new activity if one is due, then poses the running gesture from its elapsed time, and
// only then checks whether it has ended. The last frame is thus still posed before the action is
// cleared.
void MascotBrain::idle_life(const FrameTerms& f, bool standing, Targets& T) {
  // Scheduler: after a walk always a gesture; after a gesture a walk with chance 0.45.
  if (!action && standing && t >= next_activity) {
    bool walk = false;
    if (!last_was_walk && rng.unit() < 0.45) {
      walk_target = pick_walk_target(34);
      walk = true;
    }
    if (!walk) {
      // The factor 11 must match the number of gestures, and their values must run from 0 to 10
      // for the cast to be valid. A draw of 0.5 gives 5.5 and so gesture 5.
      auto pick = static_cast<A>(static_cast<int>(std::floor(11 * rng.unit())));
      // Draws again until the gesture differs from the previous one, so the same gesture never
      // runs twice in succession.
      while (last_action && pick == *last_action)
        pick = static_cast<A>(static_cast<int>(std::floor(11 * rng.unit())));
      // Starting at the current time makes the elapsed time 0 on this very frame, so the gesture
      // is posed without a frame's delay.
      action = RunningAction{pick, t};
      last_action = pick;
      last_was_walk = false;
    }
  }

  T.eye_open = 1;
  if (!action) {
    T.smile = 0.65;
    T.mouth = 0.5;
    return;
  }

  const double a = t - action->start;
  // A copy, because the end check below may clear action while kind is still needed.
  const A kind = action->kind;
  switch (kind) {
    case A::acenar:
      T.lean += -3;
      T.look_x = 0;
      T.look_y = 0;
      T.mouth = 0.75;
      T.smile = 0.95;
      if (a < 0.2) {
        T.thumb += 12;
      } else if (a < 1.9) {
        // The swing fades from 16 towards a floor of 4.8, 0.3 of its size, reached about 1.33 s
        // into the waving. After 1.9 s no offset is added, which leaves the last 0.2 s for the
        // thumb to settle.
        T.thumb += -4 + 16 * std::sin(12 * (a - 0.2)) * std::max(1 - (a - 0.2) / 1.9, 0.3);
        T.wave_marks = 1;
      }
      break;
    case A::baterPe: {
      // Clipping the sine keeps the foot down for half of each cycle, so it taps once every 0.63 s
      // instead of swinging both ways.
      const double m = sq(std::max(std::sin(10 * a), 0.0));
      T.lift_r += 10 * m;
      T.leg_r += 2 * m;
      T.hop += 2 * m;
      T.nub += 6;
      T.look_x = 0.5;
      T.look_y = 0.3;
      T.mouth = 0.5;
      T.smile = 0.65;
      break;
    }
    case A::olhar:
      if (a < 0.7) {
        T.lean += -6;
        T.look_x = -0.9;
      } else if (a < 1.5) {
        T.lean += 6;
        T.look_x = 0.9;
      } else {
        T.look_x = 0;
      }
      T.look_y = -0.1;
      T.brow_raise = 2 * f.nC + 3;
      T.mouth = 0.5;
      T.smile = 0.65;
      break;
    case A::pular:
      // Crouch until 0.16 s, airborne until 0.44 s, landing squash until 0.62 s, then nothing
      // extra until 0.95 s. In the air, legs, lifts and hop are assigned, so the base gait cannot
      // disturb the jump.
      if (a < 0.16) {
        T.squash = 0.86;
      } else if (a < 0.44) {
        T.squash = 1.08;
        T.hop = 26;
        T.leg_l = -6;
        T.leg_r = 6;
        T.lift_l = 4;
        T.lift_r = 4;
        T.thumb += -10;
        T.nub += 30;
      } else if (a < 0.62) {
        T.squash = 0.93;
      }
      T.mouth = 0.8;
      T.smile = 0.95;
      if (a > 0.1 && a < 0.8) T.happy = 1;
      break;
    case A::espreguicar:
      if (a < 1.3) {
        // The stretch reaches full strength at 0.5 s and is released at 1.3 s. The factor i - 1
        // fans the fingers out: offsets of -8, 0 and 8 at full stretch.
        const double k = std::min(2 * a, 1.0);
        T.squash = 1 + 0.08 * k;
        T.thumb += -14 * k;
        T.nub += 50 * k;
        for (int i = 0; i < 3; ++i) T.F[i] = f.fn[i] + 8 * (i - 1) * k;
        T.mouth = 0.95;
        T.happy = k;
        T.reach = k;
      } else {
        T.mouth = 0.5;
      }
      T.smile = 0.65;
      break;
    case A::dancar: {
      const double p = 7.5 * a;
      const double d = std::sin(p);
      T.lean += 8 * d;
      T.leg_l += 5 * d;
      T.leg_r += 5 * d;
      // Opposite signs under the clipping mean one foot rises while the other stays down. The hop
      // uses the absolute value and so peaks with each foot, twice per cycle.
      T.lift_l += 9 * std::max(d, 0.0);
      T.lift_r += 9 * std::max(-d, 0.0);
      T.hop += 8 * std::fabs(d);
      T.thumb += 14 * std::sin(p + std::numbers::pi);
      T.nub += 20 + 22 * d;
      for (int i = 0; i < 3; ++i) T.F[i] = f.fn[i] + 6 * std::sin(p + 0.7 * i);
      T.mouth = 0.8;
      T.smile = 1;
      T.happy = 0.6;
      break;
    }
    case A::comemorar:
      T.thumb += 6 * std::sin(16 * a + 1) - 14;
      T.nub += 7 * std::sin(16 * a) + 55;
      for (int i = 0; i < 3; ++i) T.F[i] = f.fn[i] + 6 * std::sin(14 * a + i);
      T.hop += 5 * std::fabs(std::sin(8 * a));
      T.mouth = 0.95;
      T.smile = 1;
      T.reach = 1;
      T.happy = 1;
      break;
    case A::espiar: {
      // The side comes from the start time, so it stays fixed for the whole gesture without being
      // stored or drawn. A start at 4.3 s leaves 0.3 and gives -1; a start at 3.4 s leaves 1.4 and
      // gives 1.
      const double side = std::fmod(action->start, 2.0) < 1 ? -1 : 1;
      const double p = std::min(a / 0.35, 1.0);
      // p eases the peek in over 0.35 s and e eases it out between 1.6 and 1.9 s, just before the
      // gesture ends at 2.0 s. At 1.75 s e is 0.5, so half the lean remains.
      const double e = a < 1.6 ? 1 : std::max(1 - (a - 1.6) / 0.3, 0.0);
      T.lean += 13 * side * e * p;
      T.look_x = 0.95 * side * e * p;
      T.look_y = -0.2 * e * p;
      T.brow_raise = 2 * f.nC + 4 * e * p;
      T.mouth = 0.5;
      T.smile = 0.65;
      break;
    }
    case A::sacudir: {
      // The shake fades linearly to nothing at 1.1 s, leaving 0.2 s of stillness. The happy face
      // goes earlier, at 0.88 s, when the strength falls to 0.2.
      const double e = std::max(1 - a / 1.1, 0.0);
      T.lean += 9 * std::sin(26 * a) * e;
      T.squash += 0.03 * std::sin(30 * a) * e;
      T.thumb += 12 * std::sin(26 * a + 2) * e;
      T.nub += 16 * std::sin(26 * a + 1) * e;
      for (int i = 0; i < 3; ++i) T.F[i] = f.fn[i] + 9 * std::sin(24 * a + i) * e;
      if (e > 0.2) T.happy = 1;
      T.mouth = 0.5;
      T.smile = 0.65;
      break;
    }
    case A::quicar: {
      // Squash is deepest when b is 1 and the hop highest when b is 0, so the body flattens at the
      // bottom of each bounce and regains its shape at the top.
      const double b = std::fabs(std::sin(9 * a));
      T.squash += -0.05 * b;
      T.hop += 5 * (1 - b);
      T.nub += 8;
      T.mouth = 0.5;
      T.smile = 0.9;
      break;
    }
    case A::batucar:
      T.lean += 3 * std::sin(4.5 * a);
      T.look_x = 0;
      T.look_y = 0.45;
      T.mouth = 0.6;
      T.smile = 0.95;
      break;
  }

  const bool running = gesture_continues(a, duration_of(kind));
  // The arms are posed only while the gesture is still running, so on its last frame they are let
  // go and the face returns to the resting values. The opposite sine signs make the hands move in
  // turn, each y going between its rest and 12 less.
  if (kind == A::batucar) {
    if (running) {
      T.right = {true, {332, 442 - 12 * sq(std::max(-std::sin(9 * a), 0.0))}, {444, 474}, true};
      T.left = {true, {214, 440 - 12 * sq(std::max(std::sin(9 * a), 0.0))}, {104, 472}, false};
    } else {
      T.mouth = 0.5;
      T.smile = 0.65;
    }
  }
}

void MascotBrain::thinking_life(const FrameTerms& f, bool standing, Targets& T) {
  // Unlike idle, this state starts no gestures: when an activity is due, it only picks a walk
  // target, with a smaller argument of 24.
  if (standing && t >= next_activity) walk_target = pick_walk_target(24);
  // The three fingers drum in turn, 0.55 rad apart.
  for (int i = 0; i < 3; ++i) T.F[i] = f.fn[i] - 9 * sq(std::max(std::sin(7.5 * t - 0.55 * (2 - i)), 0.0));
  T.thumb += -6 - 8 * sq(std::max(std::sin(6.5 * t), 0.0));
  T.lean += 3 + 3 * n1.at(0.5 * t + 7);
  T.brow_raise = 7 + 3 * n2.at(0.8 * t);
  T.brow_tilt = 3 * n3.at(0.4 * t);
  T.left = {true, {286 + 3 * std::sin(1.7 * t), 398}, {150, 510}, false};
  T.mouth = 0.14;
  T.smile = 0.15;
  T.dots = 1;
  T.eye_open = 1;
}

// A voice level above 0.05 drives the mouth directly; otherwise random syllables do. A level of
// 0.5 gives 0.2 + 0.8 * 0.65 = 0.72, and the mouth is fully open from about 0.77.
void MascotBrain::answering_life(const FrameTerms& f, bool standing, Targets& T) {
  double m = 0;
  if (f.level > 0.05) {
    m = 0.2 + 0.8 * std::min(1.3 * f.level, 1.0);
  } else {
    // Without a voice level the mouth speaks in syllables; 12 % of them close it.
    if (t >= next_syllable) {
      // All three numbers are drawn even when the mouth closes, so each syllable uses the same
      // amount of the random sequence. A syllable lasts 0.08 to 0.2 s; with r1 at 0.4 an open one
      // reaches 0.49.
      const double r1 = rng.unit();
      const double r2 = rng.unit();
      const double r3 = rng.unit();
      syllable_target = r2 < 0.12 ? 0.08 : 0.15 + 0.85 * r1;
      next_syllable = t + 0.08 + 0.12 * r3;
    }
    m = syllable_target;
  }
  if (standing && t >= next_activity) walk_target = pick_walk_target(10);
  if (t >= next_gesture) {
    // The target is held for 0.35 to 1.1 s, not redrawn each frame, which would be jitter. Thumb
    // and nub share it and so move together: a value of 10 adds 10 to one and 14 to the other.
    gesture_target = rng.in(-12, 18);
    next_gesture = t + rng.in(0.35, 1.1);
  }
  const double g = gesture_target;
  T.mouth = m;
  T.squash += 0.025 * (m - 0.5);
  T.lean += 3.5 * n2.at(1.4 * t);
  T.thumb += g;
  T.nub += 6 + 0.8 * g;
  T.brow_raise = std::max(6 * n1.at(1.7 * t), 0.0);
  T.smile = 0.75;
  T.eye_open = 1;
}

// Plays a crouch, a jump and a landing once, by age, then small hops for as long as the state
// lasts.
void MascotBrain::done_life(const FrameTerms& f, Targets& T) {
  const double age = f.age;
  if (age < 0.18) {
    T.squash = 0.84;
    T.thumb += 8;
    T.nub += -8;
    T.reach = 0;
  } else if (age < 0.55) {
    T.squash = 1.1;
    T.hop = 42;
    T.leg_l = -8;
    T.leg_r = 8;
    T.lift_l = 6;
    T.lift_r = 6;
  } else if (age < 0.75) {
    T.squash = 0.9;
  } else {
    // Subtracting 0.75 makes the sine start at zero when this phase begins, so the hops grow out
    // of the landing without a jump in the target.
    T.hop += 6 * std::fabs(std::sin(7 * (age - 0.75)));
    T.lift_r += 8 * std::max(-std::sin(7 * age), 0.0);
    T.lift_l += 8 * std::max(std::sin(7 * age), 0.0);
  }
  // Separate from the phases above because the raised arms begin with the jump and carry on
  // through landing and hops.
  if (age >= 0.18) {
    T.reach = 1;
    T.thumb += 8 * std::sin(12 * age + 1) - 14;
    T.nub += 8 * std::sin(12 * age) + 55;
  }
  for (int i = 0; i < 3; ++i) T.F[i] = f.fn[i] + 6 * std::sin(9 * age + i);
  T.lean += 5 * std::sin(3.2 * age);
  T.mouth = 0.9;
  T.smile = 1;
  T.happy = 1;
  T.sparkle = 1;
  T.eye_open = 1;
}

void MascotBrain::error_life(const FrameTerms& f, Targets& T) {
  const double age = f.age;
  // A head shake that dies out over 1.4 s, then a slight slump.
  T.lean += age < 1.4 ? 5 * std::sin(11 * age) * (1 - age / 1.4) : -2;
  // Assignment drops the base squash, so the breathing term is added back to keep the body alive
  // in the slump.
  T.squash = 0.94 + f.breath;
  T.thumb += 22;
  T.nub += 28;
  for (int i = 0; i < 3; ++i) T.F[i] = f.fn[i] + 4 * (i - 1);
  T.look_y = 0.45 + 0.05 * n2.at(t);
  T.mouth = 0.12;
  T.smile = -0.8;
  T.brow_tilt = 9;
  T.brow_raise = 3;
  T.eye_open = 1;
}

void MascotBrain::offline_life(Targets& T) {
  T.lean += 5 + 3 * std::sin(0.9 * t);
  T.squash += -0.025 - 0.02 * std::max(std::sin(0.6 * t), 0.0);
  T.thumb += 24;
  T.nub += -14;
  // Scales the base leg swing instead of replacing it, so any remaining gait shows at 40 percent.
  T.leg_l = 0.4 * T.leg_l;
  T.leg_r = 0.4 * T.leg_r;
  T.look_y = 0.35;
  T.eye_open = 0.08;
  T.mouth = 0.05;
  T.smile = 0.1;
  T.gray = 1;
}

// Thumb, nub and squash run at different frequencies, so they drift out of step. The left leg
// follows the lean exactly, and the right leg leads it by 0.8 rad.
void MascotBrain::dizzy_life(const FrameTerms& f, Targets& T) {
  const double w = std::sin(5.5 * t);
  T.lean += 10 * w;
  T.squash += 0.04 * std::sin(7 * t);
  T.thumb += 20 * std::sin(5 * t);
  T.nub += 22 * std::sin(4.3 * t + 1);
  T.leg_l += 5 * w;
  T.leg_r += 5 * std::sin(5.5 * t + 0.8);
  for (int i = 0; i < 3; ++i) T.F[i] = f.fn[i] + 8 * std::sin(6 * t + 1.3 * i);
  T.mouth = 0.45;
  T.smile = 0.2;
  T.dizzy = 1;
  T.eye_open = 1;
}

void MascotBrain::listening_life(const FrameTerms& f, Targets& T) {
  // Loudness saturates at a level of about 0.71; a level of 0.5 gives 0.7. The 0.35 added in q
  // keeps a slight sway going in silence.
  const double L = std::min(1.4 * f.level, 1.0);
  const double q = (L + 0.35) * std::sin(4.2 * t);
  T.lean += 5 + 6 * L + 1.6 * q;
  T.squash += -0.012 - 0.02 * L + 0.006 * q;
  T.nub += 4 + 8 * L;
  T.brow_raise = 3 + 7 * L + 1.5 * n2.at(1.1 * t);
  T.look_x = -0.12 + 0.08 * n2.at(0.8 * t);
  T.look_y = -0.04;
  T.mouth = 0.16 + 0.12 * L;
  T.smile = 0.55;
  T.eye_open = 1;
  T.listen_fx = 0.35 + 0.65 * L;
  // The right hand cups the ear.
  T.right = {true, {474, 246 + 3 * std::sin(1.3 * t)}, {522, 356}, false};
}

void MascotBrain::muted_life(Targets& T) {
  // v runs at twice the frequency of u, so the body hops once for each sideways swing, left or
  // right.
  const double u = std::sin(2.4 * t);
  const double v = std::sin(4.8 * t);
  T.lean += 6 * u;
  T.squash += -0.02 * std::fabs(v);
  T.hop += 3 * std::max(v, 0.0);
  T.lift_l += 4 * std::max(u, 0.0);
  T.lift_r += 4 * std::max(-u, 0.0);
  // Clipping at zero is required here: pow of a negative number with the exponent 1.5 is not a
  // number. The mouth moves between 0.22 and 0.77 and rests at the lower value for half of each
  // cycle.
  T.mouth = 0.22 + 0.55 * std::pow(std::max(std::sin(6.2 * t), 0.0), 1.5);
  T.smile = 0.85;
  T.eye_open = 0.08;
  T.look_x = 0;
  T.look_y = 0;
  T.mute_icon = 1;
  // Hands over the ears, both forearms in front.
  T.right = {true, {432, 250 + 3 * v}, {506, 330}, true};
  // The sign of v is opposite to the right hand's, so one hand rises as the other sinks: at v = 1
  // the y values are 253 and 259.
  T.left = {true, {124, 262 - 3 * v}, {48, 342}, false};
}

}  // namespace qv::quenzo
