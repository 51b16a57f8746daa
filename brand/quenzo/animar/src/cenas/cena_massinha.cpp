/*
 * Turns a time into one frame: fixed time windows choose each spring's target, stiffness and
 * damping, the springs advance by dt, and their positions go into the rig and the Q. Position and
 * velocity stay in the object between calls, so motion carries over from one window to the next
 * and a new run needs a new object. Both scenes move the same springs, so one object should play
 * only one of them.
 */
#include "cenas/cena_massinha.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv::quenzo::animar {
namespace {

constexpr double two_pi = 2 * std::numbers::pi;

// The pose both clay scenes share: upright arms at rest, no steered hands, nothing else set.
MascotRig clay_rig() {
  MascotRig r;
  r.smile = 0;
  r.mouth_open = 0;
  r.eye_open = 1;
  r.elbow_r = 1;
  r.elbow_l = 1;
  return r;
}

}  // namespace

CenaMassinha::Q CenaMassinha::quadro(double t, double dt) {
  const bool pressed = t >= 1.9 && t < 6.45;
  const double tau = t - 3.3;

  // The clay and its effects.
  if (pressed)
    m_c.step(1, 900, 24, dt);
  else
    m_c.step(0, 150, 20, dt);
  // Damping 12 is well below critical for stiffness 160 (about 25), so the arm overshoots as it
  // rises. It starts folding at 6.1, ahead of the release at 6.45.
  if (t < 6.1)
    m_arm.step(t >= 2.35 ? 1 : 0, 160, 12, dt);
  else
    m_arm.step(0, 300, 30, dt);
  m_dent.step(t >= 1.95 && t < 6.45 ? 1 : 0, 300, 26, dt);
  const double approach = std::min(1.0, (t - 1.2) / 0.7);
  // Squaring makes the shadow grow slowly at first: at t = 1.55 approach is 0.5 and the target
  // 0.25. Before 1.2 approach is negative and its square would be positive, hence the window.
  const double shadow = t >= 1.2 && t < 1.95 ? approach * approach : 0;
  if (t >= 6.45)
    m_sombra.step(shadow, 500, 45, dt);
  else
    m_sombra.step(shadow, 120, 20, dt);

  // The body: breathing and swaying, trembling before the press, popping and jumping after it.
  double squash = 1 + 0.014 * std::sin(2.2 * t);
  double lean = 1.5 * std::sin(0.9 * t);
  double hop = 0;
  if (t >= 1.3 && t < 1.9) {
    squash = 0.95 + 0.006 * std::sin(40 * t);
    lean = 1.2 * std::sin(38 * t);
  }
  if (pressed) {
    lean = 1.5 * std::sin(two_pi * tau / 1.4);
    squash = 1;
  }
  if (t >= 6.45 && t < 6.7) squash = 1.2;
  if (t >= 6.5 && t < 6.75) hop = 46;
  // A wobble whose amplitude falls linearly from 11 to 0 over 0.85 s, for example 5.5 at t =
  // 7.375.
  if (t >= 6.95 && t < 7.8) lean = 11 * std::sin(34 * (t - 6.95)) * std::max(0.0, 1 - (t - 6.95) / 0.85);
  if (t >= 6.45)
    m_sq.step(squash, 210, 8, dt);  // a bouncy release
  else
    m_sq.step(squash, 320, 16, dt);
  m_lean.step(lean, 260, 12, dt);
  m_hop.step(hop, 240, 14, dt);

  // The face; later rules override earlier ones.
  MascotRig r = clay_rig();
  r.look_x = 0.3 * std::sin(0.7 * t);
  r.look_y = 0;
  r.mouth_open = 0.55;
  r.smile = 0.75;
  r.brow_raise = 0;
  r.happy_eyes = 0;
  const double p = std::fmod(t + 0.3, 2.6);
  // Closes in 0.07 s and reopens in 0.09 s. Blinks start at t = 2.3, 4.9 and 7.5; the first two
  // fall within the press, which zeroes them below.
  r.blink = p < 0.07 ? p / 0.07 : p < 0.16 ? std::max(0.0, 1 - (p - 0.07) / 0.09) : 0;
  if (t >= 1.3 && t < 1.95) {  // surprise, looking up
    r.mouth_open = 0.9;
    r.smile = 0;
    r.brow_raise = 9;
    r.blink = 0;
    r.look_x = 0.1;
    r.look_y = -0.95;
  }
  if (t >= 6.45 && t < 6.95) {  // joy
    r.mouth_open = 1;
    r.smile = 1;
    r.brow_raise = 6;
    r.blink = 0;
  }
  if (pressed) {
    // Shares the phase of the pressed lean, so gaze and body sway together.
    r.look_x = 0.3 * std::sin(two_pi * tau / 1.4);
    if (t >= 2.1) r.blink = 0;
  } else {
    r.leg_l = r.leg_r = 2 * std::sin(1.1 * t);
  }
  if (t >= 6.95 && t < 7.8) {
    r.smile = 1;
    r.mouth_open = 0.7;
    r.happy_eyes = 1;
  }
  r.lean = m_lean.x;
  r.squash = m_sq.x;
  r.hop = m_hop.x;
  r.time = t;

  Q q;
  q.rig = r;
  // The release spring is underdamped and can swing below 0.
  q.c = std::max(0.0, m_c.x);
  q.arm = std::max(0.0, m_arm.x);
  q.dent = m_dent.x;
  q.sombra = std::max(0.0, m_sombra.x);
  q.esforco = t >= 2.02 && t < 6.5;
  q.impacto = t >= 1.95 && t < 2.45 ? 1 - 2 * (t - 1.95) : 0;
  // Holds 1 until 2.6, then fades out over 0.15 s.
  q.espiral = t >= 1.95 && t < 2.75 ? std::min(1.0, (2.75 - t) / 0.15) : 0;
  const double a = q.esforco ? std::clamp((t - 2.1) / 0.3, 0.0, 1.0) : 0;
  // The periods differ, so the offset traces a loop that repeats every 0.35 s, after four and five
  // cycles.
  q.tremor = {a * 1.6 * std::sin(two_pi * tau / 0.0875), a * 1.2 * std::cos(two_pi * tau / 0.07)};
  q.tau = tau;
  return q;
}

CenaMassinha::Q CenaMassinha::quadro_toque(double t, double dt) {
  const bool touching = t < 0.15;
  if (touching) {
    m_c.step(0.55, 1500, 32, dt);
    m_sombra.step(0.8, 400, 40, dt);
  } else {
    m_c.step(0, 230, 13, dt);
    m_sombra.step(0, 700, 40, dt);
  }
  // Squashed while touched, stretched past 1 until 0.27, then back to rest.
  m_sq.step(touching ? 0.95 : t < 0.27 ? 1.12 : 1, 330, 14, dt);
  m_hop.step(t >= 0.17 && t < 0.29 ? 14 : 0, 320, 16, dt);
  m_lean.step(0, 260, 12, dt);

  MascotRig r = clay_rig();
  if (t < 0.3) {
    r.mouth_open = 0.9;
    r.smile = 0;
    r.look_x = 0.1;
    r.look_y = -0.95;
    r.brow_raise = 9;
    r.happy_eyes = 0;
  } else {
    r.mouth_open = 0.7;
    r.smile = 1;
    r.look_x = 0;
    r.look_y = 0;
    r.brow_raise = 0;
    r.happy_eyes = t < 0.52 ? 1 : 0;
  }
  r.blink = 0;
  r.lean = m_lean.x;
  r.squash = m_sq.x;
  r.hop = m_hop.x;
  r.time = t + 1.9;

  Q q;
  q.rig = r;
  q.c = std::max(0.0, m_c.x);
  q.sombra = std::max(0.0, m_sombra.x);
  q.tau = -10;
  return q;
}

}  // namespace qv::quenzo::animar
