/*
 * Turns a time into a mascot pose, then paints that pose with its cup, heart and sparkle. quadro
 * samples the keyframe tables, adds sines and timed windows to get targets, and runs them through
 * springs whose state lives in the scene, so one CenaEsqueleto must see its frames in order. The
 * resulting Q carries the whole frame, and paint reads it without advancing anything.
 * render_esqueleto joins the two for each frame, and the registration at the end ties the scene to
 * its name.
 */
#include "cenas/esqueleto.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "cenas.h"
#include "mascot_renderer.h"
#include "skinning.h"

namespace qv::quenzo::animar {
namespace {

using ui::Canvas;
using ui::Path;
using ui::Point;
using ui::Transform;

constexpr double pi = std::numbers::pi;

double clamp01(double x) {
  return std::clamp(x, 0.0, 1.0);
}

// The four-pointed star of the sparkle: curves through its centre to each tip.
Path estrela(Point c, double a) {
  Path p;
  p.move_to({c.x, c.y - a});
  // With the centre as control point each side bends inward: halfway between the top and right
  // tips the edge is only a/4 right of and a/4 above c.
  p.quad_to(c, {c.x + a, c.y});
  p.quad_to(c, {c.x, c.y + a});
  p.quad_to(c, {c.x - a, c.y});
  p.quad_to(c, {c.x, c.y - a});
  p.close();
  return p;
}

}  // namespace

CenaEsqueleto::CenaEsqueleto(const MascotRigData& rig) : rig(rig) {}

const std::vector<CenaEsqueleto::Pose>& CenaEsqueleto::poses() {
  using E = Ease;
  // Each row is a time, an ease, then right hand, right elbow, left hand and left elbow in rig
  // space. Two equal rows in succession hold a pose, as from 2.25 to 4.0. The first and last rows
  // match the rest points, so the scene ends where it began.
  static const std::vector<Pose> table = {
      {0, E::io, {467, 432}, {436, 388}, {79, 432}, {110, 388}},
      {1.4, E::io, {467, 432}, {436, 388}, {79, 432}, {110, 388}},
      {1.75, E::io, {470, 448}, {440, 400}, {79, 432}, {110, 388}},
      {2.25, E::back, {482, 250}, {462, 382}, {79, 432}, {110, 388}},
      {4.0, E::io, {482, 250}, {462, 382}, {79, 432}, {110, 388}},
      {4.55, E::io, {467, 432}, {436, 388}, {79, 432}, {110, 388}},
      {4.8, E::io, {467, 432}, {436, 388}, {79, 432}, {110, 388}},
      {5.2, E::io, {467, 432}, {436, 388}, {62, 470}, {104, 410}},
      {5.45, E::io, {467, 432}, {436, 388}, {64, 476}, {104, 414}},
      {5.75, E::io, {467, 432}, {436, 388}, {84, 490}, {70, 452}},
      {6.5, E::back, {467, 432}, {436, 388}, {212, 394}, {66, 480}},
      {7.9, E::io, {467, 432}, {436, 388}, {212, 394}, {66, 480}},
      {8.5, E::io, {467, 432}, {436, 388}, {96, 452}, {104, 410}},
      {8.95, E::io, {467, 432}, {436, 388}, {79, 432}, {110, 388}},
      {9.35, E::io, {467, 432}, {436, 388}, {79, 432}, {110, 388}},
      {9.65, E::io, {476, 446}, {444, 398}, {70, 446}, {102, 398}},
      {10.2, E::back, {334, 430}, {460, 438}, {218, 430}, {86, 438}},
      {11.9, E::io, {334, 430}, {460, 438}, {218, 430}, {86, 438}},
      {12.3, E::io, {470, 420}, {452, 380}, {80, 420}, {96, 380}},
      {12.75, E::back, {458, 238}, {474, 340}, {88, 238}, {72, 340}},
      {14.7, E::io, {458, 238}, {474, 340}, {88, 238}, {72, 340}},
      {15.3, E::io, {467, 432}, {436, 388}, {79, 432}, {110, 388}},
      {16.0, E::io, {467, 432}, {436, 388}, {79, 432}, {110, 388}},
  };
  return table;
}

const Track& CenaEsqueleto::lean() {
  static const Track k{{{0, 0, Ease::io},
                        {1.75, -2, Ease::io},
                        {2.3, 4, Ease::io},
                        {4.0, 4, Ease::io},
                        {4.5, 0, Ease::io},
                        {5.7, 3, Ease::io},
                        {6.45, -6, Ease::back},
                        {7.9, -6, Ease::io},
                        {8.95, 0, Ease::io},
                        {10.1, 0, Ease::io},
                        {11.9, 0, Ease::io},
                        {12.3, 0, Ease::io},
                        {15.3, 0, Ease::io}}};
  return k;
}

const Track& CenaEsqueleto::xicara_tilt() {
  // In degrees. The cup stays tipped at -38 from 6.8 to 7.6, inside the span from 6.5 to 7.9 in
  // which the pose table holds the left hand at (212, 394), so the two tables must be retimed
  // together.
  static const Track k{{{0, 0, Ease::io},
                        {6.45, 0, Ease::io},
                        {6.8, -38, Ease::io},
                        {7.6, -38, Ease::io},
                        {7.95, 0, Ease::io},
                        {16.0, 0, Ease::io}}};
  return k;
}

Bracos CenaEsqueleto::braco(double t) {
  return bracos_em(poses(), t);
}

CenaEsqueleto::Q CenaEsqueleto::quadro(double t, double dt) {
  // The hand springs have no starting position in the class, unlike the elbow springs, so the
  // first call puts them at the rest points. Without this the hands would swing in from elsewhere.
  if (!iniciou) {
    m_rx.x = rest_r.x;
    m_ry.x = rest_r.y;
    m_lx.x = rest_l.x;
    m_ly.x = rest_l.y;
    iniciou = true;
  }

  MascotRig r;
  r.squash = 1;
  r.eye_open = 1;
  r.elbow_r = 1;
  r.elbow_l = 1;
  r.mouth_open = 0.55;
  r.smile = 0.75;
  r.time = t;

  const double b = std::sin(2.2 * t);
  r.look_x = 0.25 * std::sin(0.7 * t);
  r.look_y = 0;

  if (1.5 < t && t < 4.3) {
    r.look_x = 0.15;
    r.mouth_open = 0.8 + 0.1 * std::sin(9 * t);
    r.wave_marks = 2.25 < t && t < 4.0 ? 1 : 0;
  }
  if (5.7 < t && t < 6.5) {
    r.look_x = -0.5;
    r.look_y = 0.2;
  } else if (4.4 < t && t < 5.5) {
    // Looks towards the spot near (64, 468) where the cup fades in from 4.45.
    r.look_x = -0.8;
    r.look_y = 0.55;
  }

  // The expression windows set the eyes and mouth themselves, so blinking is left to the times
  // outside them.
  bool expressao = true;
  if (12.6 < t && t < 14.8) {
    r.mouth_open = 0.9;
    r.smile = 1;
    r.brow_raise = 6;
  } else if (9.9 < t && t < 11.9) {
    r.happy_eyes = 1;
    r.mouth_open = 0.35;
    r.smile = 1;
  } else if (7.9 < t && t < 8.6) {
    r.happy_eyes = 1;
    r.mouth_open = 0.95;
    r.smile = 1;
  } else if (6.5 < t && t < 7.9) {
    r.happy_eyes = 1;
    r.mouth_open = 0.18;
    r.smile = 0.4;
  } else {
    expressao = false;
  }
  if (!expressao) {
    // Closes in 0.07 s and opens in 0.09 s, every 2.6 s.
    const double p = std::fmod(t + 0.4, 2.6);
    // The 0.4 offset puts the first blink at t = 2.2. At 2.235, p is 0.035 and the eye is half
    // closed; from p = 0.16 on blink is left alone until the next cycle.
    if (p < 0.16) r.blink = p < 0.07 ? p / 0.07 : std::max(0.0, 1 - (p - 0.07) / 0.09);
  }

  double alvo_lean = lean().at(t) + 1.5 * std::sin(0.9 * t);
  double alvo_sq = 1 + 0.014 * b;
  if (10.1 < t && t < 11.9) {
    // Counting from the window's start makes both sines begin at zero, so the sway sets in without
    // a jump. The squash runs at twice the sway's rate.
    const double u = t - 10.1;
    alvo_lean += 6 * std::sin(5 * u);
    alvo_sq += 0.015 * std::sin(10 * u);
  }
  double alvo_hop = 0;
  // Crouch, leap, landing, then small bounces. The first three replace the breathing squash, while
  // the bounces add to it and use only the positive half of the sine, leaving a pause between
  // them.
  if (12.3 < t && t < 12.55) {
    alvo_sq = 0.9;
  } else if (12.55 <= t && t < 12.95) {
    alvo_hop = 26;
    alvo_sq = 1.06;
  } else if (12.95 <= t && t < 13.15) {
    alvo_sq = 0.93;
  } else if (13.2 < t && t < 14.7) {
    alvo_sq += 0.03 * std::max(0.0, std::sin(7 * (t - 13.2)));
  }

  r.leg_l = r.leg_r = 2 * std::sin(1.1 * t);
  r.lift_l = r.lift_r = 12.55 <= t && t < 12.95 ? 4 : 0;

  // Targets may jump, as the hop does from 0 to 26 at 12.55, because only the springs' positions
  // reach the rig. All changes to a target must therefore come before its step.
  m_lean.step(alvo_lean, 120, 12, dt);
  m_sq.step(alvo_sq, 320, 16, dt);
  m_hop.step(alvo_hop, 260, 15, dt);
  r.lean = m_lean.x;
  r.squash = m_sq.x;
  r.hop = m_hop.x;

  auto [hr, er, hl, el] = braco(t);
  if (2.25 < t && t < 4.1) {
    // The wave: the hand swings about the elbow, keeping the forearm's length.
    const double A = 0.4 * std::min(1.0, 2 * (4.1 - t) + 0.35);
    const double w = A * std::sin(10.5 * (t - 2.25));
    const Point d = hr - er;
    const double ang = std::atan2(d.y, d.x) + w;
    hr = er + Point{std::cos(ang), std::sin(ang)} * std::hypot(d.x, d.y);
  }
  if (13.2 < t && t < 14.7) {
    // The same pulse as the squash bounce above, so hands and body move together; keep the two
    // expressions in step.
    const double pulo = 8 * std::max(0.0, std::sin(7 * (t - 13.2)));
    hr.y += pulo;
    hl.y += pulo;
  }

  m_rx.step(hr.x, 190, 14, dt);
  m_ry.step(hr.y + 2 * b, 190, 14, dt);
  m_lx.step(hl.x, 150, 13, dt);
  m_ly.step(hl.y + 2 * b, 150, 13, dt);
  m_er[0].step(er.x, 150, 14, dt);
  m_er[1].step(er.y, 150, 14, dt);
  m_el[0].step(el.x, 150, 14, dt);
  m_el[1].step(el.y, 150, 14, dt);
  r.hand_r = Point{m_rx.x, m_ry.x};
  r.hand_l = Point{m_lx.x, m_ly.x};
  r.elbow_pos_r = Point{m_er[0].x, m_er[1].x};
  r.elbow_pos_l = Point{m_el[0].x, m_el[1].x};
  r.arm_r_front = 9.9 < t && t < 12.2;
  r.arm_l_front = (5.9 < t && t < 8.6) || (9.9 < t && t < 12.2);

  Q q{r, std::nullopt, std::nullopt, std::nullopt};
  // The cup first floats at a fixed point, fully opaque from 4.75, while the hand reaches for it.
  // At 5.35 it passes to the hand, which the pose table has brought close to that point by then.
  if (4.45 < t && t < 5.35) {
    q.xicara = Xicara{{64, 468 + 4 * std::sin(5 * t)}, 0, clamp01((t - 4.45) / 0.3)};
    q.brilho = Brilho{{64, 468}, clamp01(2 * (t - 4.45))};
  } else if (5.35 <= t && t < 9.1) {
    Point mao{0, 0};
    // Uses the arm as posed by the springs, not the table's target, so the hand and elbow fields
    // of r must be filled first. The cup then fades over its last 0.25 s, from 8.85.
    if (auto arm = mascot_renderer::arm_pose(r, false, rig)) mao = arm->t;
    q.xicara = Xicara{mao, xicara_tilt().at(t), clamp01(4 * (9.1 - t))};
  }
  if (9.3 < t && t < 12.15) {
    // One factor grows the heart over 0.35 s and the other shrinks it over the last 0.25 s; at t =
    // 12.025 k is 0.5.
    const double k = clamp01((t - 9.3) / 0.35) * clamp01(4 * (12.15 - t));
    q.coracao = Coracao{ease(Ease::back, k), 0.03 * std::sin(6 * t)};
  }
  return q;
}

void CenaEsqueletoView::coracao(Canvas& ctx, double s, double w) {
  if (s <= 0.01) return;
  Canvas c = ctx;
  // Midway between the hands, which the pose table holds at x = 218 and 334.
  c.translate(276, 414);
  c.rotate(w);
  c.scale(0.8 * s);
  Path p;
  p.move_to({0, 46});
  p.cubic_to({-34, 24}, {-62, 6}, {-62, -18});
  p.cubic_to({-62, -52}, {-14, -58}, {0, -30});
  p.cubic_to({14, -58}, {62, -52}, {62, -18});
  p.cubic_to({62, 6}, {34, 24}, {0, 46});
  // Stroked before the fill, which covers the inner half of the line and leaves a white rim 13.5
  // units wide before scaling.
  c.stroke(
      p, branco,
      ui::StrokeStyle{.width = 27, .cap = ui::LineCap::butt, .join = ui::LineJoin::round, .miter_limit = 10});
  c.fill(p, lilas);
  c.fill(Path::ellipse({-44, -34, 18, 12}), branco.opacity(0.8));
}

void CenaEsqueletoView::paint(Canvas& canvas, PropImages& images) const {
  Canvas ctx = canvas;
  // Maps the 545-unit artwork to px. At 90 % it is 490.5 units wide, so the 27.25 shift centres it
  // with equal side margins.
  ctx.scale(px / 545);
  ctx.translate(27.25, 52);
  ctx.scale(0.9);

  const auto heart = [this](Canvas& body) {
    if (q.coracao) coracao(body, q.coracao->escala, q.coracao->oscila);
  };
  const auto cup = [this, &images](Canvas& body) {
    if (!q.xicara || q.xicara->alpha <= 0.01) return;
    const std::optional<ui::Image> img = images.image("caneca");
    // Without the image only the cup is left out; the rest of the frame is still drawn.
    if (!img) return;
    Canvas c = body;
    c.set_opacity(q.xicara->alpha);
    c.translate(q.xicara->p.x, q.xicara->p.y);
    c.rotate(ui::degrees(q.xicara->ang));
    c.scale(-1, 1);
    // The handle, at 86 % of the width and 52 % of the height, is the point held.
    const double h = 86 * img->size().height / std::max(img->size().width, 1.0);
    // 73.96 is 86 % of the 86-unit width, which puts the handle at the origin. Because of the
    // mirroring, most of the cup then lies to the right of the hand.
    c.draw_image(*img, ui::Rect{-73.96, -0.52 * h, 86, h});
  };
  {
    Canvas mascot = ctx;
    mascot_renderer::draw(mascot, q.rig, {}, {545, 580}, heart, cup, MascotRigData::shared(), images);
  }

  if (q.brilho && q.brilho->progresso < 1) {
    const double s = q.brilho->progresso;
    // The sparkle is drawn outside the mascot's own drawing, so its point goes through the body
    // transform to follow the lean and hop.
    const Point c = mascot_renderer::body_transform(q.rig).apply(q.brilho->p);
    // The stars fly outwards as they shrink and fade: at s = 0.5 the ring's radius is 50, each
    // star's arm 5.5 and the opacity a half.
    const double R = 30 + 40 * s;
    const double a = 11 * (1 - s);
    for (int i = 0; i < 5; ++i) {
      const double phi = 0.4 + 2 * pi * i / 5;
      ctx.fill(estrela(c + Point{std::cos(phi), std::sin(phi)} * R, a), lilas.opacity(1 - s));
    }
  }
}

}  // namespace qv::quenzo::animar

namespace qv::quenzo::animar {
namespace {

ui::Size tamanho_esqueleto(double largura) {
  // The size depends on the width alone, so an empty frame will do: 900 gives a height of about
  // 957.8.
  return CenaEsqueletoView{{}, largura}.size();
}

void render_esqueleto(const CenaOpcoes& opcoes, Quadros& quadros) {
  // A fresh scene for each render, so that the springs start from rest.
  CenaEsqueleto cena;
  render_cronometrada(CenaEsqueleto::duracao, tamanho_esqueleto(opcoes.largura), opcoes, quadros,
                      [&](ui::Canvas& canvas, double t, double dt) {
                        CenaEsqueletoView{cena.quadro(t, dt), opcoes.largura}.paint(canvas);
                      });
}

// The name must stay one of those main accepts for --cena, and 900 is the width used when
// --largura is absent.
const RegistroCena registro{"esqueleto", 900, CenaEsqueleto::duracao, tamanho_esqueleto, render_esqueleto};

}  // namespace
}  // namespace qv::quenzo::animar
