/*
 * Computes a timed scene: for a time t it returns the mascot's rig, its origin and two lists of
 * draw commands, one behind the mascot and one in front. quadro samples the keyed tables, adds
 * small sine movements, passes lean, hands, elbows, fingers and gaze through springs, then hangs
 * the props on the resulting arm positions. foguete moves the rocket and pes the jump onto it. The
 * springs and the thrown mug keep state in CenaDesafio, so frames must be asked for in rising time
 * order with the matching dt.
 */
#include "cenas/desafio.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "cenas.h"
#include "mascot_renderer.h"
#include "skinning.h"

namespace qv::quenzo::animar {
namespace {

using ui::Point;
using ui::Rect;
using ui::Transform;

constexpr double pi = std::numbers::pi;

double clamp01(double x) {
  return std::clamp(x, 0.0, 1.0);
}
double io(double x) {
  return ease(Ease::io, x);
}
double sin_deg(double a) {
  return std::sin(ui::degrees(a));
}
double cos_deg(double a) {
  return std::cos(ui::degrees(a));
}

Track track(std::vector<Key> keys) {
  return Track{std::move(keys)};
}

// Keys of the face tracks all ease in and out, except `happy`, which switches linearly.
Track io_track(std::initializer_list<std::pair<double, double>> keys) {
  std::vector<Key> k;
  for (const auto& [t, v] : keys) k.push_back({t, v, Ease::io});
  return track(std::move(k));
}

constexpr double blink_starts[] = {0.9, 6.3, 10.9, 12.3, 14.6, 17.0};

// The pose the scene builds on: everything still, eyes open, arms straight.
MascotRig base_rig(double t, double squash) {
  MascotRig r;
  r.squash = squash;
  r.eye_open = 1;
  r.elbow_r = 1;
  r.elbow_l = 1;
  r.mouth_open = 0;
  r.smile = 0;
  r.time = t;
  return r;
}

}  // namespace

CenaDesafio::CenaDesafio(const MascotRigData& rig) : rig(rig) {}

// Rows run in time order: time, ease, right hand, right elbow, left hand, left elbow. Two rows
// with equal poses hold it, as from 5.2 to 5.6, and the last row repeats the one at 13.3 so the
// pose lasts to the end.
const std::vector<CenaDesafio::PoseB>& CenaDesafio::poses_b() {
  using E = Ease;
  static const std::vector<PoseB> table = {
      {0, E::io, {467, 432}, {436, 388}, {79, 432}, {110, 388}},
      {1.4, E::io, {467, 432}, {436, 388}, {79, 432}, {110, 388}},
      {1.8, E::io, {467, 432}, {436, 388}, {64, 446}, {104, 398}},
      {2, E::io, {467, 432}, {436, 388}, {66, 440}, {104, 398}},
      {2.5, E::io, {467, 432}, {436, 388}, {90, 452}, {100, 404}},
      {3, E::io, {467, 432}, {436, 388}, {84, 472}, {80, 440}},
      {3.5, E::back, {467, 432}, {436, 388}, {212, 394}, {66, 480}},
      {4.75, E::io, {467, 432}, {436, 388}, {212, 394}, {66, 480}},
      {5.2, E::io, {467, 432}, {436, 388}, {90, 452}, {100, 404}},
      {5.6, E::io, {467, 432}, {436, 388}, {90, 452}, {100, 404}},
      {6, E::back, {486, 300}, {462, 382}, {90, 452}, {100, 404}},
      {6.6, E::io, {480, 330}, {456, 386}, {90, 452}, {100, 404}},
      {6.85, E::io, {500, 372}, {462, 358}, {76, 440}, {96, 398}},
      {7.45, E::io, {500, 372}, {462, 358}, {76, 440}, {96, 398}},
      {7.9, E::io, {467, 432}, {436, 388}, {90, 452}, {100, 404}},
      {8.85, E::io, {467, 432}, {436, 388}, {86, 474}, {92, 432}},
      {9.25, E::out, {467, 432}, {436, 388}, {78, 248}, {62, 342}},
      {9.65, E::io, {467, 432}, {436, 388}, {79, 432}, {110, 388}},
      {10.05, E::io, {467, 432}, {436, 388}, {196, 334}, {118, 376}},
      {10.45, E::io, {467, 432}, {436, 388}, {196, 334}, {118, 376}},
      {10.95, E::io, {467, 432}, {436, 388}, {200, 452}, {98, 482}},
      {11.35, E::io, {467, 432}, {436, 388}, {214, 444}, {100, 484}},
      {11.8, E::io, {467, 432}, {436, 388}, {214, 444}, {100, 484}},
      {12.15, E::io, {334, 262}, {432, 362}, {214, 444}, {100, 484}},
      {12.55, E::io, {420, 178}, {484, 300}, {214, 444}, {100, 484}},
      {12.8, E::io, {430, 196}, {486, 306}, {214, 444}, {100, 484}},
      {13.3, E::io, {306, 444}, {446, 484}, {214, 444}, {100, 484}},
      {18, E::io, {306, 444}, {446, 484}, {214, 444}, {100, 484}},
  };
  return table;
}

const Track& CenaDesafio::lean() {
  static const Track k = track({{0, 0, Ease::io},
                                {1.2, -3, Ease::io},
                                {2.9, -2, Ease::io},
                                {3.45, -5, Ease::io},
                                {5, -5, Ease::io},
                                {5.5, -2, Ease::io},
                                {5.9, 7, Ease::back},
                                {6.5, 3, Ease::io},
                                {6.8, -2, Ease::io},
                                {7.6, 0, Ease::io},
                                {9.05, 5, Ease::io},
                                {9.35, -7, Ease::out},
                                {9.9, -3, Ease::io},
                                {10.4, -6, Ease::io},
                                {11, 0, Ease::io},
                                {15.6, 0, Ease::io},
                                {16.3, 8, Ease::io},
                                {18, 8, Ease::io}});
  return k;
}

// Used without a spring, so the keys show directly. 0.8 at 6.8 is the crouch as pes starts the
// jump, 0.84 at 7.45 the landing; these times have to move together with those in pes and foguete.
const Track& CenaDesafio::squash() {
  static const Track k =
      track({{0, 1, Ease::io},        {1.3, 1, Ease::io},    {1.45, 0.94, Ease::io}, {1.7, 1.03, Ease::io},
             {1.9, 1, Ease::io},      {3.5, 1, Ease::io},    {3.8, 0.97, Ease::io},  {4.1, 1, Ease::io},
             {4.4, 0.97, Ease::io},   {4.7, 1, Ease::io},    {6.45, 1, Ease::io},    {6.8, 0.8, Ease::io},
             {6.95, 1.14, Ease::out}, {7.3, 1.02, Ease::io}, {7.45, 0.84, Ease::io}, {7.7, 1.04, Ease::out},
             {7.9, 1, Ease::io},      {12.7, 1, Ease::io},   {12.8, 0.9, Ease::io},  {13, 1.02, Ease::out},
             {13.2, 1, Ease::io},     {18, 1, Ease::io}});
  return k;
}

const Track& CenaDesafio::look_x() {
  static const Track k =
      io_track({{0, 0},      {1.3, 0},    {1.6, -0.75}, {2.9, -0.6},  {3.3, -0.3},  {5.1, -0.2}, {5.35, 0},
                {5.7, -0.9}, {6.5, -0.7}, {6.8, 0.1},   {8.9, 0},     {9.3, -0.9},  {9.9, -0.7}, {10.3, -0.8},
                {11, 0.1},   {11.8, 0.6}, {12.6, 0},    {13.2, 0.05}, {15.6, 0.05}, {16.2, 0.6}, {18, 0.6}});
  return k;
}

const Track& CenaDesafio::look_y() {
  static const Track k = io_track({{0, 0},
                                   {1.6, 0.25},
                                   {2.9, 0.35},
                                   {3.3, 0.1},
                                   {5.3, 0},
                                   {6.9, -0.6},
                                   {7.5, 0.2},
                                   {9.3, -0.5},
                                   {10.3, -0.3},
                                   {11, 0.6},
                                   {11.8, -0.7},
                                   {12.6, 0.3},
                                   {13.3, 0.6},
                                   {15.4, 0.6},
                                   {15.8, 0},
                                   {18, 0}});
  return k;
}

const Track& CenaDesafio::mouth() {
  static const Track k = track({{0, 0.55, Ease::io},
                                {1.5, 0.95, Ease::out},
                                {2.2, 0.55, Ease::io},
                                {3.3, 0.1, Ease::io},
                                {5, 0.1, Ease::io},
                                {5.25, 0.85, Ease::out},
                                {5.55, 0.6, Ease::io},
                                {5.8, 0.95, Ease::out},
                                {6.6, 0.5, Ease::io},
                                {7.5, 0.95, Ease::io},
                                {8.2, 0.55, Ease::io},
                                {9.3, 0.9, Ease::io},
                                {9.9, 0.6, Ease::io},
                                {13, 0.6, Ease::io},
                                {18, 0.6, Ease::io}});
  return k;
}

// Key pairs 0.05 s apart act as switches: 0 at 3.45, 1 at 3.5, then 1 until 5.2.
const Track& CenaDesafio::happy() {
  static const Track k = [] {
    std::vector<Key> keys;
    for (const auto& [t, v] : std::initializer_list<std::pair<double, double>>{{0, 0},
                                                                               {3.45, 0},
                                                                               {3.5, 1},
                                                                               {5.2, 1},
                                                                               {5.25, 0},
                                                                               {7.75, 0},
                                                                               {7.8, 1},
                                                                               {8.4, 1},
                                                                               {8.45, 0},
                                                                               {12.95, 0},
                                                                               {13, 1},
                                                                               {13.9, 1},
                                                                               {13.95, 0},
                                                                               {16.2, 0},
                                                                               {16.25, 1},
                                                                               {18, 1}})
      keys.push_back({t, v, Ease::lin});
    return track(std::move(keys));
  }();
  return k;
}

const Track& CenaDesafio::brow() {
  static const Track k = track({{0, 0, Ease::io},
                                {1.4, 6, Ease::out},
                                {2.2, 2, Ease::io},
                                {5.7, 9, Ease::out},
                                {6.6, 4, Ease::io},
                                {7.6, 0, Ease::io},
                                {18, 0, Ease::io}});
  return k;
}

Bracos CenaDesafio::bracos(double t) {
  return bracos_em(poses_b(), t);
}

Point CenaDesafio::foguete(double t) {
  if (t < 5.2) return {-500, 550};
  if (t < 6.2) {
    const double u = t - 5.2;
    // b runs from 0 to 1 in one second with an overshoot, so the rocket slides past x = 450 and
    // settles back; the bobbing and the height offset fade with 1 - b.
    const double b = ease(Ease::back, u);
    return {-500 + 950 * b, 640 - 90 * (1 - b) + 6 * std::sin(6 * u) * (1 - b)};
  }
  if (t < 7.45) return {450, 640 + 3 * std::sin(5 * t)};
  const double a = t - 7.45;
  // Landing kick, climb and hover added up. 0.1 s after landing the kick is about 15.8 down, then
  // it dies out; the climb lifts 60 between 7.9 and 9.1. io gets arguments below 0 and above 1
  // here, so it must hold its end values.
  double y = 640 + 26 * std::sin(16 * a) * std::exp(-5 * a) - 60 * io((t - 7.9) / 1.2) +
             6 * std::sin(2.4 * t) * clamp01(t - 8.6);
  double x = 450;
  if (t > 15.6) {
    const double z = clamp01((t - 15.6) / 1.8);
    x += 1500 * z * z;
    y -= 90 * z * z;
  }
  return {x, y};
}

double CenaDesafio::inclinacao_foguete(double t) {
  const double a = t - 7.45;
  // The test on 7.45 is needed: before it a is negative and exp(-5a) would grow huge, about 77,000
  // at 5.2. The hover sway fades in over the second after 8.6.
  return 1.5 * std::sin(2.4 * t) * clamp01(t - 8.6) +
         (t > 7.45 ? 3 * std::sin(16 * a) * std::exp(-5 * a) : 0) -
         (t > 15.6 ? 5 * clamp01((t - 15.6) / 0.4) : 0);
}

std::pair<Point, bool> CenaDesafio::pes(double t) {
  if (t < 6.8) return {G0, false};
  const Point f = foguete(t);
  // On the rocket's back: its top edge (half of its drawn height), then down into the seat.
  const Point q{f.x + 26.4, f.y - 102.31952662721893 + 6 + 82.026};
  if (t >= 7.45) return {q, true};
  const double s = io((t - 6.8) / 0.65);
  // q is recomputed from the moving rocket each frame, so the jump ends on the seat wherever it
  // is. With the rocket at 640 the seat is at 625.7 and this control point at 385.7: y grows
  // downwards, so min picks the higher end.
  const Point c{(470 + q.x) / 2, std::min(q.y, 770.0) - 240};
  // Nested lerps give a quadratic curve from G0 by way of c to q; at s = 1 it is exactly q, which
  // is what the seated branch returns.
  return {ui::lerp(ui::lerp(G0, c, s), ui::lerp(c, q, s), s), false};
}

// Order matters: lean is stepped before the fingers use it, and the whole rig, hop included, is
// finished before T and the arm positions are taken from it for the props.
Quadro CenaDesafio::quadro(double t, double dt) {
  MascotRig r = base_rig(t, squash().at(t) + 0.012 * std::sin(2.2 * t));

  // Lean, with a quick shake while the music plays.
  const bool musica = 13.2 < t && t < 15.6;
  m_lean.step(lean().at(t) + 1.5 * std::sin(0.9 * t) + (musica ? 3 * std::sin(7.5 * t) : 0), 120, 12, dt);
  r.lean = m_lean.x;

  // Arms: the keyed poses, the hands tapping, the mug hand trembling a little while it drinks.
  auto [hr, er, hl, el] = bracos(t);
  // max keeps the half of each wave that lifts the hand, by up to 7, as y grows downwards. The
  // phase of 1.6 keeps the hands from tapping together. It is applied before the springs, which
  // round it off.
  if ((11.35 < t && t < 11.8) || (13.3 < t && t < 15.6)) {
    hr.y -= 7 * std::max(std::sin(13 * t + 1.6), 0.0);
    hl.y -= 7 * std::max(std::sin(13 * t), 0.0);
  }
  if (3.55 < t && t < 4.7) hl.y += 2 * std::sin(9 * t);
  m_h[0].step(hr.x, 180, 14, dt);
  m_h[1].step(hr.y, 180, 14, dt);
  m_h[2].step(hl.x, 170, 14, dt);
  m_h[3].step(hl.y, 170, 14, dt);
  const double cotovelos[4] = {er.x, er.y, el.x, el.y};
  for (int i = 0; i < 4; ++i) m_e[i].step(cotovelos[i], 150, 14, dt);
  r.hand_r = Point{m_h[0].x, m_h[1].x};
  r.hand_l = Point{m_h[2].x, m_h[3].x};
  r.elbow_pos_r = Point{m_e[0].x, m_e[1].x};
  r.elbow_pos_l = Point{m_e[2].x, m_e[3].x};
  // Tied to the closed notebook moving to the front list at 10.8: the arm has to change sides at
  // the same moment. The earlier span covers the drinking.
  r.arm_l_front = t > 10.8 || (3 < t && t < 5.1);
  r.arm_r_front = t > 12.95;

  for (int i = 0; i < 3; ++i) {
    // Fingers trail against the lean: at lean 8 finger 0 is pulled by -3.6 and finger 2 by -1.2.
    const double target = 3 * std::sin(1.7 * i + 1.1 * t) - (3 - i) * 0.15 * r.lean;
    dedos[i].step(target, 140 + 12 * i, 8, dt);
    r.fingers[i] = dedos[i].x;
  }

  m_look_x.step(look_x().at(t), 500, 40, dt);
  m_look_y.step(look_y().at(t), 500, 40, dt);
  r.look_x = m_look_x.x;
  r.look_y = m_look_y.x;

  r.mouth_open = mouth().at(t) + (musica ? 0.25 * std::max(std::sin(7.5 * t), 0.0) : 0);
  r.smile = 3.3 < t && t < 5 ? 0.25 : 0.85;
  r.happy_eyes = happy().at(t);
  r.brow_raise = brow().at(t);

  for (double s : blink_starts) {
    if (s <= t && t < s + 0.22) {
      const double w = (t - s) / 0.22;
      r.blink = w < 0.35 ? w / 0.35 : w < 0.5 ? 1 : 1 - 2 * (w - 0.5);
    }
  }

  const auto [p, montado] = pes(t);
  if (6.3 < t && t < 6.8) r.lift_l = 6 * std::sin(2 * pi * (t - 6.3));
  if (6.8 < t && t < 7.45) {
    r.lift_l = r.lift_r = 12;
    r.leg_l = -6;
    r.leg_r = 6;
  }
  if (montado) {
    r.leg_l = 5 * std::sin(3 * t) - 4;
    r.leg_r = 5 * std::sin(3 * t + 1.2) + 4;
    r.lift_l = 3;
    r.lift_r = 1;
  }

  // The drawing origin keeps the ground height during the jump; the body rises by `hop` instead.
  Point origem{p.x - 285.6, p.y - 575.4};
  if (t >= 6.8) {
    // Whatever hop is, the origin moves down by the same 1.05 * hop, so the body stays at p. With
    // p.y at 625.7 in the jump, hop is 137.4 and origem.y is 194.6, its value for feet at 770.
    r.hop = montado ? 420 : (770 - p.y) / 1.05;
    origem.y += 1.05 * r.hop;
  }

  Quadro q{r, origem, {}, {}};

  if (t >= 5.2) {
    const Point f = foguete(t);
    const bool empuxo = t < 6.2 || t > 15.6;
    // About 229 long when idling and 339 under thrust, flickering by 26 either way; the climb from
    // 7.9 to 9 adds 66.
    const double L =
        440 * (0.52 + 0.06 * std::sin(31 * t) + (empuxo ? 0.25 : 0) + (7.9 < t && t < 9 ? 0.15 : 0));
    const double tilt = inclinacao_foguete(t);
    if (empuxo) q.atras.push_back(cmd::Vento{{f.x - 220 - L, f.y}, 1});
    q.atras.push_back(
        cmd::Img{"chama", {f.x - 220 - L / 2 + 36, f.y + 4}, L, 2 * std::sin(23 * t) + tilt, 1, 1});
    q.atras.push_back(cmd::Img{"foguete", f, RW, tilt, 1, 1});
    if (montado) {
      const Rect sombra{p.x - 150, p.y - 98.026, 300, 150};
      const Rect frente{p.x + 6, p.y - 78.026, 220, 300};
      q.atras.push_back(cmd::Sombra{sombra, 0.32, std::nullopt});
      // The rocket's hull beside the seat is painted again over the mascot, which so sits inside it.
      q.frente = {cmd::ImgRecorte{"foguete", f, RW, tilt, frente}, cmd::Sombra{sombra, 0.32, frente}};
    }
  }

  // From mascot space to the scene: body pose first, then scale, then position. NoCorpo props are
  // given in mascot space, while effects such as Brilho and Fumaca get points already passed
  // through T.
  const Transform T = mascot_renderer::body_transform(r)
                          .then(Transform::scaling(S, S))
                          .then(Transform::translation(origem.x, origem.y));

  Point ponta_l{0, 0};
  if (auto arm = mascot_renderer::arm_pose(r, false, rig)) ponta_l = arm->t;
  Point desvio_r{-262, -30};
  if (auto arm = mascot_renderer::arm_pose(r, true, rig)) desvio_r = arm->t - Point{262, 30};

  if (1.35 <= t && t < 9.28) {
    const double g = ease(Ease::back, (t - 1.35) / 0.35);
    // The mug floats at m0 until 1.85, then glides to the hand by 2.05; its sway fades by the same
    // measure, leaving the tilt of -30 * d for drinking.
    const double ergue = io((t - 1.85) / 0.2);
    const double d = io((t - 3.5) / 0.3) * (1 - io((t - 4.7) / 0.3));
    const double a = ergue < 1 ? (1 - ergue) * 6 * std::sin(3 * t) : -30 * d;
    const double ca = cos_deg(a), sa = sin_deg(a);
    // The fixed offset (31.2, -1.3325) turned by a, so the mug tilts about the hand rather than
    // about its own centre.
    const Point m1 = ponta_l + Point{31.2 * ca + 1.3325 * sa, 31.2 * sa - 1.3325 * ca};
    const Point m0{97.2 + 3 * std::sin(4 * t), 440 + 5 * std::sin(4 * t)};
    const Point m = ergue < 1 ? m0 + (m1 - m0) * ergue : m1;
    q.frente.push_back(cmd::NoCorpo{T, corpo::ImgF{"caneca", m, 78 * g, a, true}});
    if (t < 1.95) q.frente.push_back(cmd::Brilho{T.apply(m), clamp01((t - 1.3) / 0.6)});
    if (d < 0.3) {
      const Point boca = m + Point{4.68 * ca + 30.6475 * sa, 4.68 * sa - 30.6475 * ca};
      q.frente.push_back(cmd::Fumaca{T.apply(boca), t, clamp01((t - 1.6) * 2) * (1 - 3.3 * d)});
    }
    // Set once and not cleared here, so each playback needs its own CenaDesafio. A frame must fall
    // between 9.2 and 9.28, or the throw never starts.
    if (t >= 9.2 && !caneca_solta) caneca_solta = CanecaSolta{T.apply(m), {-620, -820}, a, t};
  }

  if (caneca_solta) {
    const double dt0 = t - caneca_solta->t0;
    // Rises for 0.41 s to about 168 above the release, then falls. Inserted at the start of atras,
    // the mug passes behind the rocket.
    const double y = caneca_solta->p.y + caneca_solta->v.y * dt0 + 1000 * dt0 * dt0;
    const double x = caneca_solta->p.x + caneca_solta->v.x * dt0;
    // 68.796 is the held mug's size in the scene: 78 × 0.84 × 1.05.
    if (y < 1000 && x > -200)
      q.atras.insert(q.atras.begin(),
                     cmd::ImgMundo{"caneca", {x, y}, 68.796, caneca_solta->ang - 600 * dt0, true});
  }

  if (t >= 10) {
    const double o = io((t - 10.55) / 0.45);
    const Point base = ponta_l + Point{40, -6};
    const Point c = t >= 10.3 ? base + (Point{258, 476} - base) * (o * o) : base;
    if (t < 11.05) {
      Cmd fechado = cmd::NoCorpo{T, corpo::Img{"notebook-fechado", c, 137.76, 0}};
      (t < 10.8 ? q.atras : q.frente).push_back(std::move(fechado));
    } else {
      // A single pulse: 1.08 at 11.2, back to 1 from 11.35. The y offset below is scaled too,
      // which keeps the line y = 484 fixed, as if the notebook stood on it.
      const double s = 1 + 0.08 * std::sin(std::min((t - 11.05) / 0.3, 1.0) * pi);
      q.frente.push_back(
          cmd::NoCorpo{T, corpo::Img{"notebook-aberto", {268, 484 - 58.12395929694727 * s}, 168 * s, 0}});
    }
  }

  if (t >= 12.15) {
    const double w = io((t - 12.55) / 0.4);
    const double k = 1 - w;
    const double sq = t > 12.75 ? 1 + 0.07 * std::sin(-pi * std::min((t - 12.75) * 4, 1.0)) : 1;
    const double dx = desvio_r.x * k;
    // w * k peaks at 0.25, so the headphones swing up to 120 above the straight way from hand to
    // head and come down onto it.
    const double dy = desvio_r.y * k - 480 * w * k;
    // Turn about (262, 30), follow the hand, then squash about (262, 300). Once k is 0 and sq is 1
    // the result is the identity, so the headphones sit where they are drawn.
    const Transform H = Transform::translation(-262, -30)
                            .then(Transform::rotation(ui::degrees(-35 * k)))
                            .then(Transform::translation(262 + dx, 30 + dy))
                            .then(Transform::translation(-262, -300))
                            .then(Transform::scaling(1, sq))
                            .then(Transform::translation(262, 300));
    // The back half stays in the list behind the mascot throughout; the front half comes forward
    // once w passes 0.92, when it is almost in place.
    q.atras.push_back(cmd::NoCorpo{T, corpo::FoneAtras{H}});
    (w > 0.92 ? q.frente : q.atras).push_back(cmd::NoCorpo{T, corpo::FoneFrente{H}});
  }

  if (t > 13.2) q.frente.push_back(cmd::Notas{T.apply({470, 250}), t, clamp01((t - 13.2) / 0.4)});
  return q;
}

}  // namespace qv::quenzo::animar

namespace qv::quenzo::animar {
namespace {

// An empty CenaView gives the size, with the same largura / 1000 scale that render_desafio paints
// with; the two must agree.
ui::Size tamanho_desafio(double largura) {
  return CenaView{{}, largura / 1000}.size();
}

void render_desafio(const CenaOpcoes& opcoes, Quadros& quadros) {
  // A new scene for each render, so the springs and the thrown mug carry nothing over from an
  // earlier one.
  CenaDesafio cena;
  const double escala = opcoes.largura / 1000;
  render_cronometrada(CenaDesafio::duracao, tamanho_desafio(opcoes.largura), opcoes, quadros,
                      [&](ui::Canvas& canvas, double t, double dt) {
                        CenaView{cena.quadro(t, dt), escala}.paint(canvas);
                      });
}

const RegistroCena registro{"desafio", 1120, CenaDesafio::duracao, tamanho_desafio, render_desafio};

}  // namespace
}  // namespace qv::quenzo::animar
