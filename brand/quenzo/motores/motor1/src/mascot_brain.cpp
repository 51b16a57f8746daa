/*
 * Each call of step moves one clock forward, changes state if asked, walks the figure, moves the
 * gaze and builds a set of base targets. The current state's behaviour then adjusts those targets,
 * a bank of springs chases them, and the spring positions are copied into the returned pose. Gaze,
 * walking, blinks and state changes draw from one shared generator, so adding, dropping or
 * reordering a draw changes everything that follows it. The fixed poses for still pictures come
 * from a table and touch neither the clock nor the springs.
 */
#include "mascot_brain.h"

#include <algorithm>
#include <cmath>

#include "skinning.h"

namespace qv::quenzo {
namespace {

using S = MascotState;

// Spring constants of the bank (stiffness, damping).
struct K {
  double k;
  double c;
};
constexpr K k_lean{90, 11}, k_squash{260, 12}, k_hop{220, 14}, k_thumb{150, 10}, k_nub{110, 8};
constexpr K k_leg{200, 16}, k_lift{320, 20}, k_look{700, 52}, k_eye_open{60, 14}, k_happy{90, 16};
constexpr K k_brow_raise{140, 14}, k_brow_tilt{90, 14}, k_mouth{420, 26}, k_smile{80, 14}, k_gray{20, 9};
constexpr K k_dots{40, 12}, k_sparkle{40, 12}, k_dizzy{60, 14}, k_wave{60, 12}, k_reach{120, 9};
constexpr K k_mute{60, 12}, k_notes{40, 12}, k_listen{50, 12}, k_walk_blend{60, 14};
constexpr K k_hand_r{170, 14}, k_hand_l{150, 13}, k_elbow{140, 14}, k_ik_blend{60, 13};

void advance(Spring& s, double target, K k, double dt) {
  s.advance(target, k.k, k.c, dt);
}

void advance(std::array<Spring, 2>& s, Point target, K k, double dt) {
  advance(s[0], target.x, k, dt);
  advance(s[1], target.y, k, dt);
}

Point at(const std::array<Spring, 2>& s) {
  return {s[0].x, s[1].x};
}

// Sets only the positions and leaves the velocities alone; the first frame uses it so that the
// arms start at rest instead of gliding in from the origin.
void place(std::array<Spring, 2>& s, Point p) {
  s[0].x = p.x;
  s[1].x = p.y;
}

// The blink's closure at x seconds after it began: 0.07 s closing, 0.04 s shut, 0.11 s opening.
double blink_closure(double x) {
  // Negative times occur in normal use: the second half of a double blink asks for x - 0.26 before
  // it has begun.
  if (x < 0) return 0;
  if (x < 0.07) return x / 0.07;
  if (x < 0.11) return 1;
  // At x = 0.165 half the opening time is over, so the closure is 1 - 0.055 / 0.11 = 0.5.
  if (x < 0.22) return 1 - (x - 0.11) / 0.11;
  return 0;
}

// Levels outside 0...1 come from the audio side as they are; a NaN or an infinity would stay in every spring
// it reaches for the rest of the process, so the level is limited before any behaviour reads it.
double sane_level(double level) {
  // NaN needs its own test because clamp's comparisons are all false for it and would hand it back
  // unchanged; infinities are handled by the clamp.
  if (std::isnan(level)) return 0;
  return std::clamp(level, 0.0, 1.0);
}

}  // namespace

MascotBrain::MascotBrain(std::uint64_t seed, const MascotRigData& rig)
    : rng(seed), n1(seed + 1), n2(seed + 2), n3(seed + 3), rig_(&rig) {}

MascotRig MascotBrain::step(double dt_in, MascotState wanted, double level_in) {
  // A negative, zero or NaN frame time becomes 0, since the comparison fails. After a 0.2 s stall
  // the clock moves on by 0.05 s only, which keeps the springs' steps short.
  const double dt = dt_in > 0 ? std::min(dt_in, 0.05) : 0;
  t += dt;
  // Runs after the clock has moved, so the first frame of a new state has age 0. Asking for the
  // same state again leaves its timers and gesture alone.
  if (wanted != state) enter(wanted);

  FrameTerms f;
  f.level = sane_level(level_in);
  f.age = t - state_since;
  f.breath = state == S::offline ? std::sin(1.1 * t) * 0.028 : std::sin(2.1 * t) * 0.014;
  f.sway = std::sin(0.85 * t + 3 * n2.at(0.12 * t));
  for (int i = 0; i < 3; ++i) f.fn[i] = 3 * n2.at(0.6 * t + 7.3 * i);
  const double nA = n3.at(0.5 * t);
  const double nB = n1.at(0.45 * t + 40);
  f.nC = n2.at(0.3 * t + 11);

  // The gaze target is held between jumps; only the small noise terms nD and nE move it meanwhile.
  // The look is drawn before the interval, and both depend on the state just entered.
  if (t >= next_saccade) {
    look_target = pick_look();
    next_saccade = t + saccade_interval();
  }
  const double nD = n2.at(2.3 * t + 90);
  const double nE = n3.at(2.1 * t + 90);

  // Walking: idle, thinking and answering pace about; every other state heads home.
  const bool paces = state == S::idle || state == S::thinking || state == S::answering;
  // The exact comparison with 0 works because an arriving walk assigns its target to pos_x. Once
  // home, the target is dropped, so the figure counts as standing.
  if (!paces) walk_target = pos_x == 0 ? std::nullopt : std::optional<double>(0.0);

  double walk_lean = 0;
  double look_x_target = 0;
  double walk_blend_target = 0;
  if (walk_target) {
    const double dir = *walk_target > pos_x ? 1 : -1;
    const double speed = state == S::thinking ? 26 : 44;
    // The step is limited to the distance left, so the figure can't overshoot and turn back. At
    // speed 44 the longest frame covers 2.2 units.
    pos_x += dir * std::min(speed * dt, std::fabs(*walk_target - pos_x));
    // The stride follows the ground covered: a full left-right cycle takes 2π / 0.26, about 24
    // units, at either speed.
    step_phase += speed * dt * 0.26;
    if (std::fabs(*walk_target - pos_x) < 0.5) {
      pos_x = *walk_target;
      walk_target.reset();
      last_was_walk = true;
      next_activity = t + rng.in(0.25, 1.6);
    }
    walk_lean = 4 * dir;
    look_x_target = 0.55 * dir;
    walk_blend_target = 1;
  } else {
    look_x_target = look_target.x + 0.05 * nD;
  }
  // Read after the walking step, so the frame of arrival already counts as standing.
  const bool standing = !walk_target;
  advance(walk_blend, walk_blend_target, k_walk_blend, dt);

  // After a walk the phase stops but the blend fades, so the legs settle gradually. Below 0.01,
  // spring undershoot included, the gait is switched off.
  const bool gait = walk_blend.x > 0.01;
  const double w = gait ? walk_blend.x : 0;
  const double g = gait ? std::sin(step_phase) : 0;

  Targets T;
  T.lean = 3.5 * n1.at(0.35 * t) + 2.2 * f.sway + walk_lean;
  T.squash = 1 + f.breath;
  // With w = 1 and g = 0.5 the hop is 2.5, the legs swing +4.5 and -4.5, the left foot lifts by 6
  // and the right stays down. The hop uses the size of g and so peaks twice per cycle, once for
  // each foot.
  T.hop = 5 * w * std::fabs(g);
  T.thumb = 7 * nA - 9 * g * w;
  T.nub = 9 * nB + 12 * g * w;
  T.leg_l = 1.5 * f.sway + 9 * g * w;
  T.leg_r = 1.5 * f.sway - 9 * g * w;
  T.lift_l = 12 * w * std::max(g, 0.0);
  T.lift_r = 12 * w * std::max(-g, 0.0);
  T.F = f.fn;
  T.look_x = look_x_target;
  T.look_y = look_target.y + 0.05 * nE;
  T.brow_raise = 2 * f.nC;

  // Works on the base targets in place. Eye opening, mouth, smile and the effects are still 0
  // here, so they fall towards 0 unless the behaviour sets them.
  behave(f, standing, T);

  // The spring bank, in a fixed order: the fingers and the little finger trail the body's lean and bounce.
  advance(lean, T.lean, k_lean, dt);
  advance(squash, T.squash, k_squash, dt);
  advance(hop, T.hop, k_hop, dt);
  advance(thumb, T.thumb, k_thumb, dt);
  // Uses the lean velocity just computed for this frame, so lean has to advance first; the fingers
  // below depend on lean and hop in the same way.
  advance(nub, T.nub + 0.04 * lean.v, k_nub, dt);
  advance(leg_l, T.leg_l, k_leg, dt);
  advance(leg_r, T.leg_r, k_leg, dt);
  advance(lift_l, T.lift_l, k_lift, dt);
  advance(lift_r, T.lift_r, k_lift, dt);
  for (int i = 0; i < 3; ++i) {
    // The lean's pull is 0.15, 0.10 and 0.05 of its velocity for fingers 0, 1 and 2. The hop moves
    // the outer two in opposite directions and leaves the middle one alone, which spreads or
    // closes the hand.
    const double target = T.F[i] - 0.05 * (3 - i) * lean.v - 0.03 * (i - 1) * hop.v;
    fingers[i].advance(target, 150 + 15 * i, 8, dt);
  }
  advance(look_x, T.look_x, k_look, dt);
  advance(look_y, T.look_y, k_look, dt);
  advance(eye_open, T.eye_open, k_eye_open, dt);
  advance(happy, T.happy, k_happy, dt);
  advance(brow_raise, T.brow_raise, k_brow_raise, dt);
  advance(brow_tilt, T.brow_tilt, k_brow_tilt, dt);
  advance(mouth, T.mouth, k_mouth, dt);
  advance(smile, T.smile, k_smile, dt);
  advance(gray, T.gray, k_gray, dt);
  advance(dots, T.dots, k_dots, dt);
  advance(sparkle, T.sparkle, k_sparkle, dt);
  // Shares the gray target and spring constants, so both effects rise and fall together. The notes
  // likewise follow the mute icon's target, but with a softer spring.
  advance(zzz, T.gray, k_gray, dt);
  advance(dizzy, T.dizzy, k_dizzy, dt);
  advance(wave_marks, T.wave_marks, k_wave, dt);
  advance(reach, T.reach, k_reach, dt);
  advance(mute_icon, T.mute_icon, k_mute, dt);
  advance(notes, T.mute_icon, k_notes, dt);
  advance(listen_fx, T.listen_fx, k_listen, dt);

  // Arm steering: hands glide between their rest places and the places a behaviour asks for.
  MascotRig neutral;
  // Only these three values are passed on and the hand places stay unset, so the rest places
  // follow the thumb and nub without feeding last frame's steering back in.
  neutral.thumb = thumb.x;
  neutral.nub = nub.x;
  neutral.reach = reach.x;
  const auto arm_r = mascot_renderer::arm_pose(neutral, true, *rig_);
  const auto arm_l = mascot_renderer::arm_pose(neutral, false, *rig_);
  const Point rest_r = arm_r ? arm_r->t : Point{0, 0};
  const Point rest_l = arm_l ? arm_l->t : Point{0, 0};
  const Point elbow_r0 = mascot_renderer::auto_elbow(neutral, true, *rig_);
  const Point elbow_l0 = mascot_renderer::auto_elbow(neutral, false, *rig_);
  // Runs once, on the first frame, when the rest places are first known.
  if (!ik_init) {
    place(h_r, rest_r);
    place(h_l, rest_l);
    place(e_r, elbow_r0);
    place(e_l, elbow_l0);
    ik_init = true;
  }
  // A free hand keeps chasing its rest place, so the next request starts from there and not from
  // where the last one ended.
  advance(h_r, T.right.steered ? T.right.hand : rest_r, k_hand_r, dt);
  advance(h_l, T.left.steered ? T.left.hand : rest_l, k_hand_l, dt);
  advance(e_r, T.right.steered ? T.right.elbow : elbow_r0, k_elbow, dt);
  advance(e_l, T.left.steered ? T.left.elbow : elbow_l0, k_elbow, dt);
  advance(ik_blend_r, T.right.steered ? 1 : 0, k_ik_blend, dt);
  advance(ik_blend_l, T.left.steered ? 1 : 0, k_ik_blend, dt);
  // Changes only while the hand is steered, so a released hand keeps its layer while its blend
  // fades out.
  if (T.right.steered) front_r = T.right.front;
  if (T.left.steered) front_l = true;

  // Blinks (none start while celebrating or dizzy; one already running finishes).
  if (t >= next_blink && state != S::done && state != S::dizzy) {
    // While blinks are held back, next_blink stays in the past, so an overdue blink starts on the
    // first frame that allows it.
    blink_start = t;
    double_blink = rng.unit() < 0.18;
    next_blink = t + blink_interval();
  }
  const double x = t - blink_start;
  // The first closure ends at 0.22 s and the second begins at 0.26 s, leaving the eye open for
  // 0.04 s in between.
  const double blink = double_blink ? std::max(blink_closure(x), blink_closure(x - 0.26)) : blink_closure(x);

  MascotRig pose;
  pose.lean = lean.x;
  pose.squash = squash.x;
  pose.hop = hop.x;
  pose.walk_x = pos_x;
  pose.thumb = thumb.x;
  pose.nub = nub.x;
  pose.fingers = {fingers[0].x, fingers[1].x, fingers[2].x};
  pose.leg_l = leg_l.x;
  pose.leg_r = leg_r.x;
  pose.lift_l = lift_l.x;
  pose.lift_r = lift_r.x;
  pose.look_x = look_x.x;
  pose.look_y = look_y.x;
  pose.blink = blink;
  pose.eye_open = eye_open.x;
  pose.happy_eyes = happy.x;
  pose.brow_raise = brow_raise.x;
  pose.brow_tilt = brow_tilt.x;
  // A spring can swing below its target, and a negative opening has no meaning; the icon, notes
  // and listening values are limited for the same reason.
  pose.mouth_open = std::max(mouth.x, 0.0);
  pose.smile = smile.x;
  pose.gray = gray.x;
  pose.dots = dots.x;
  pose.sparkle = sparkle.x;
  pose.zzz = zzz.x;
  pose.dizzy = dizzy.x;
  pose.wave_marks = wave_marks.x;
  pose.reach = reach.x;
  pose.elbow_r = 1;
  pose.elbow_l = 1;
  pose.mute_icon = std::max(mute_icon.x, 0.0);
  pose.notes = std::max(notes.x, 0.0);
  pose.listen = std::max(listen_fx.x, 0.0);
  pose.time = t;
  // Without the limit an overshooting blend would push the hand beyond the requested place.
  const double b_r = std::clamp(ik_blend_r.x, 0.0, 1.0);
  const double b_l = std::clamp(ik_blend_l.x, 0.0, 1.0);
  // Below this the hand and elbow stay unset, and the pose carries no steering at all.
  if (b_r > 0.004) {
    pose.hand_r = rest_r + (at(h_r) - rest_r) * b_r;
    pose.elbow_pos_r = elbow_r0 + (at(e_r) - elbow_r0) * b_r;
    // The arm changes layer only past the middle of its glide, when it is already well away from
    // its rest place.
    pose.arm_r_front = b_r > 0.55 && front_r;
  }
  if (b_l > 0.004) {
    pose.hand_l = rest_l + (at(h_l) - rest_l) * b_l;
    pose.elbow_pos_l = elbow_l0 + (at(e_l) - elbow_l0) * b_l;
    pose.arm_l_front = b_l > 0.55 && front_l;
  }
  return pose;
}

void MascotBrain::enter(MascotState next) {
  const bool was_idle = state == S::idle;
  state = next;
  state_since = t;
  action.reset();
  // A kick to the velocity, not the position, so the body bounces without a jump: downwards when
  // leaving idle, upwards otherwise.
  squash.v += was_idle ? -0.8 : 0.6;
  next_saccade = t + 0.05;
  next_activity = t + rng.in(0.4, 1.2);
  switch (next) {
    case S::done:
    case S::error:
    case S::offline:
    case S::dizzy:
    case S::listening:
    case S::muted:
      walk_target = 0.0;
      break;
    case S::thinking:
      // Brings the next blink to a quarter of a second after thinking begins, replacing whatever
      // was scheduled.
      next_blink = t + 0.25;
      break;
    case S::idle:
    case S::answering:
      break;
  }
}

Point MascotBrain::pick_look() {
  switch (state) {
    case S::idle: {
      const bool near = rng.unit() < 0.4;
      const double x = near ? rng.in(-0.12, 0.12) : rng.in(-0.9, 0.9);
      const double y = near ? rng.in(-0.05, 0.10) : rng.in(-0.7, 0.5);
      return {x, y};
    }
    case S::thinking: {
      // Drawn even when the near branch ignores it, so a thinking look uses four draws on either
      // path.
      const bool negative = rng.unit() < 0.5;
      const bool near = rng.unit() < 0.2;
      if (near) {
        const double x = rng.in(-0.2, 0.2);
        return {x, rng.in(-0.2, 0.1)};
      }
      const double magnitude = rng.in(0.4, 0.8);
      // With y pointing down, negative values look up; the error state's positive range looks
      // down.
      return {negative ? -magnitude : magnitude, rng.in(-0.95, -0.55)};
    }
    case S::answering: {
      const bool near = rng.unit() < 0.7;
      const double x = near ? rng.in(-0.15, 0.15) : rng.in(-0.6, 0.6);
      const double y = near ? rng.in(-0.05, 0.10) : rng.in(-0.3, 0.2);
      return {x, y};
    }
    case S::error: {
      const double x = rng.in(-0.3, 0.3);
      return {x, rng.in(0.4, 0.7)};
    }
    default: {
      const double x = rng.in(-0.2, 0.2);
      return {x, rng.in(-0.1, 0.1)};
    }
  }
}

double MascotBrain::saccade_interval() {
  switch (state) {
    case S::idle:
      return rng.in(0.6, 2.2);
    case S::thinking:
      return rng.in(0.45, 1.4);
    case S::answering:
      return rng.in(0.9, 2.4);
    default:
      return rng.in(1.2, 3.0);
  }
}

double MascotBrain::blink_interval() {
  switch (state) {
    case S::thinking:
      return rng.in(1.2, 3.0);
    case S::offline:
      return rng.in(3, 6);
    default:
      return rng.in(2.2, 5.5);
  }
}

double MascotBrain::pick_walk_target(double range) {
  double x = 0;
  for (int i = 0; i < 6; ++i) {
    x = rng.in(-range, range);
    // With range 100 and pos_x 60, only draws below 10 are accepted, so a walk is long enough to
    // be seen. The cap on tries bounds the work.
    if (std::fabs(x - pos_x) > range / 2) return x;
  }
  return x;
}

MascotRig MascotBrain::rest(MascotState s) {
  struct Row {
    double lean, thumb, nub, look_x, look_y, eye_open, brow_raise, brow_tilt, mouth_open, smile, dots;
    double happy_and_sparkle, gray_and_zzz, dizzy, mute_and_notes, listen;
  };
  // Indexed by state: idle, thinking, answering, done, error, offline, dizzy, listening, muted.
  static constexpr Row rows[mascot_state_count] = {
      {0, 0, 0, 0, 0, 1, 0, 0, 0.55, 0.6, 0, 0, 0, 0, 0, 0},
      {4, -8, 0, 0.6, -0.8, 1, 7, 0, 0.14, 0.15, 1, 0, 0, 0, 0, 0},
      {0, 0, 10, 0, 0, 1, 0, 0, 0.8, 0.75, 0, 0, 0, 0, 0, 0},
      {0, -14, 55, 0, 0, 1, 0, 0, 0.9, 1, 0, 1, 0, 0, 0, 0},
      {0, 22, 28, 0, 0.5, 1, 0, 9, 0.12, -0.8, 0, 0, 0, 0, 0, 0},
      {5, 24, -14, 0, 0, 0.08, 0, 0, 0.05, 0.1, 0, 0, 1, 0, 0, 0},
      {0, 0, 0, 0, 0, 1, 0, 0, 0.45, 0.2, 0, 0, 0, 1, 0, 0},
      {7, 0, 0, 0, 0, 1, 5, 0, 0.2, 0.55, 0, 0, 0, 0, 0, 0.6},
      {0, 0, 0, 0, 0, 0.08, 0, 0, 0.5, 0.85, 0, 0, 0, 0, 1, 0},
  };
  // The rows must keep the order of index_of. A state added without a row would get zeros
  // throughout, closed eyes included.
  const Row& r = rows[index_of(s)];
  MascotRig pose;  // squash 1, bend factors 1, everything else at rest
  pose.lean = r.lean;
  pose.thumb = r.thumb;
  pose.nub = r.nub;
  pose.look_x = r.look_x;
  pose.look_y = r.look_y;
  pose.eye_open = r.eye_open;
  pose.brow_raise = r.brow_raise;
  pose.brow_tilt = r.brow_tilt;
  pose.mouth_open = r.mouth_open;
  pose.smile = r.smile;
  pose.dots = r.dots;
  pose.happy_eyes = pose.sparkle = r.happy_and_sparkle;
  pose.gray = pose.zzz = r.gray_and_zzz;
  pose.dizzy = r.dizzy;
  pose.mute_icon = pose.notes = r.mute_and_notes;
  pose.listen = r.listen;
  // The arm places aren't in the table, since only listening and muted steer the hands in their
  // still pose.
  if (s == S::listening) {
    pose.hand_r = Point{474, 246};
    pose.elbow_pos_r = Point{522, 356};
  }
  if (s == S::muted) {
    pose.hand_r = Point{432, 250};
    pose.elbow_pos_r = Point{506, 330};
    pose.hand_l = Point{124, 262};
    pose.elbow_pos_l = Point{48, 342};
    pose.arm_r_front = pose.arm_l_front = true;
  }
  return pose;
}

}  // namespace qv::quenzo
