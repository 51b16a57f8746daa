// The clay scene's microphone arm, its microphone and sound waves, and the two faces of the pressed clay:
// the dizzy face right after the impact and the effort face while it struggles.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "cenas/cena_massinha_view.h"

namespace qv::quenzo::animar {
namespace {

using mascot_renderer::ArmPose;
using ui::Canvas;
using ui::FillRule;
using ui::LineCap;
using ui::LineJoin;
using ui::StrokeStyle;

constexpr double pi = std::numbers::pi;
constexpr Color kGrid = Color::rgb(0.26, 0.27, 0.31);
constexpr Color kSweat = Color::rgb(0.8, 0.9, 1.0);
// Where the raised hand goes, and where the bend of the arm is pulled.
constexpr Point kMicHand{590, 40};
constexpr Point kMicBend{660, 250};

struct Brow {
  std::string_view name;
  Point pivot;
  double sign;
};
constexpr Brow kEffortBrows[] = {{"sobrancelha-e", {206, 232.5}, +1}, {"sobrancelha-d", {330, 208.5}, -1}};

StrokeStyle line(double width, LineCap cap, LineJoin join) {
  return {.width = width, .cap = cap, .join = join, .miter_limit = 10};
}

// The microphone's size factor: it grows as the arm rises.
double mic_scale(double arm) {
  return 0.75 + 0.6 * arm;
}

}  // namespace

std::optional<ArmPose> CenaMassinhaView::braco_microfone() const {
  if (!data->arm_r) return std::nullopt;
  const std::optional<ArmPose> pose = mascot_renderer::arm_pose(q.rig, true, *data);
  if (!pose) return std::nullopt;
  const double k = std::clamp(q.arm, 0.0, 1.0);
  const Point a = esmagar(pose->c1);
  const Point b = esmagar(pose->c2);
  const Point t = esmagar(pose->t);
  ArmPose out;
  if (k > 0.001) {
    // The hand travels to the upper right, trembling with the body; the bend is pulled out to the right.
    const Point s = esmagar(data->arm_r->shoulder);
    const Point tip = t + k * (kMicHand + q.tremor - t);
    const Point m = a + 0.5 * (b - a);
    const Point p = m + k * (kMicBend - m);
    out = {s,    s + 0.82 * (p - s), tip + 0.82 * (p - tip), tip, data->arm_r->r_base, data->arm_r->r_tip, 0,
           false};
  } else {
    out = {esmagar(pose->s), a, b, t, pose->r0, pose->r1, pose->turn, false};
  }
  return out;
}

void CenaMassinhaView::microfone(Canvas& ctx, const ArmPose& arm, bool cabo) const {
  Canvas c = ctx;
  c.translate(arm.t.x, arm.t.y);
  c.scale(mic_scale(q.arm));
  c.rotate(ui::degrees(-14));
  if (cabo) {
    const Path handle = Path::rounded_rect({-15, -52, 30, 74}, 14);
    c.stroke(handle, branco, line(16, LineCap::butt, LineJoin::round));
    c.fill(handle, lilas);
    return;
  }
  const Path collar = Path::rounded_rect({-26, -50, 52, 16}, 7);
  c.stroke(collar, branco, line(14, LineCap::butt, LineJoin::round));
  c.fill(collar, tinta);
  const Path ball = Path::ellipse({-40, -118, 80, 80});
  c.stroke(ball, branco, line(16, LineCap::butt, LineJoin::miter));
  c.fill(ball, tinta);
  {
    Canvas grid = c;
    grid.clip(Path::ellipse({-33, -111, 66, 66}));
    for (double u = -40; u <= 40; u += 11) {
      Path lines;
      lines.move_to({u, -118}).line_to({u, -38});
      lines.move_to({-40, u - 78}).line_to({40, u - 78});
      grid.stroke(lines, kGrid, 3.5);
    }
  }
  Path highlight;
  highlight.add_arc({0, -78}, 28, ui::degrees(200), ui::degrees(250));
  c.stroke(highlight, branco.opacity(0.9), line(7, LineCap::round, LineJoin::miter));
}

void CenaMassinhaView::ondas(Canvas& ctx, const ArmPose& arm) const {
  const double g = mic_scale(q.arm);
  const double a14 = ui::degrees(14);
  const Point centre = arm.t + g * Point{78 * std::sin(a14), -78 * std::cos(a14)};
  const double k = std::min(1.0, (q.arm - 0.3) / 0.4);
  // While tau is negative the remainders are negative and the waves do not show.
  const double r = std::fmod(q.tau / 0.7, 1.0);
  for (int i = 0; i < 3; ++i) {
    const double e = std::fmod(r + i / 3.0, 1.0);
    const double alpha = 4 * e < 1 ? 4 * e * (1 - e) : 1 - e;
    const double opacity = alpha * k;
    if (!(opacity > 0)) continue;
    Path wave;
    wave.add_arc(centre, (150 - 90 * e) * g, ui::degrees(-165), ui::degrees(-115));
    ctx.stroke(wave, lilas.opacity(std::min(opacity, 1.0)), line(9, LineCap::round, LineJoin::miter));
  }
}

void CenaMassinhaView::rosto_splat(Canvas& ctx) const {
  bool first = true;
  for (const MascotRigData::Eye& eye : data->eyes) {
    const double x = eye.c.x;
    const double y = eye.c.y;
    const double rx = eye.r.width;
    const double ry = eye.r.height;
    ctx.fill(Path::ellipse({x - rx, y - 0.9 * ry, 2 * rx, 1.8 * ry}), branco);
    // The two spirals turn in opposite directions.
    const double radius = std::min(rx, ry);
    const double phi = first ? 9 * q.tau : -9 * q.tau;
    first = false;
    Path spiral;
    for (int n = 0; n <= 48; ++n) {
      const double rho = 0.85 * radius * n / 48;
      const double alpha = phi + 4.2 * pi * n / 48;
      const Point p{x + rho * std::cos(alpha), y + 1.15 * rho * std::sin(alpha)};
      if (n == 0)
        spiral.move_to(p);
      else
        spiral.line_to(p);
    }
    ctx.stroke(spiral, tinta, line(6.5, LineCap::round, LineJoin::miter));
  }

  Path mouth;
  mouth.move_to({262, 340}).quad_to({296, 332}, {330, 348}).quad_to({300, 392}, {262, 340});
  ctx.fill(mouth, tinta);
  Path tongue;
  tongue.move_to({290, 362})
      .quad_to({304, 356}, {318, 360})
      .quad_to({326, 386}, {312, 398})
      .quad_to({292, 396}, {290, 362});
  ctx.stroke(tongue, tinta, 4);
  ctx.fill(tongue, lilas);
}

void CenaMassinhaView::rosto_esforco(Canvas& ctx) const {
  // Squinting eyes: ">" for the first, "<" for the others.
  bool first = true;
  for (const MascotRigData::Eye& eye : data->eyes) {
    const double x = eye.c.x;
    const double y = eye.c.y;
    const double s = first ? 1 : -1;
    first = false;
    Path squint;
    squint.move_to({x - s * 24, y - 20}).line_to({x + s * 16, y + 2}).line_to({x - s * 24, y + 22});
    ctx.stroke(squint, tinta, line(11, LineCap::round, LineJoin::round));
  }

  // Furrowed brows: lowered by 10 and turned inwards.
  for (const Brow& brow : kEffortBrows) {
    const auto part = data->face.find(brow.name);
    if (part == data->face.end()) continue;
    Canvas c = ctx;
    c.translate(brow.pivot.x, brow.pivot.y + 10);
    c.rotate(brow.sign * 0.32);
    c.translate(-brow.pivot.x, -brow.pivot.y);
    for (const MascotRigData::RigidPart& entry : part->second) {
      Path path;
      for (const std::vector<double>& sub : entry.subs) path.add_path(MascotRigData::path(sub));
      c.fill(path, entry.color, FillRule::even_odd);
    }
  }

  // A clenched, trembling mouth.
  const double phi = 2 * pi * q.tau / 0.35;
  Path mouth;
  for (int i = 0; i <= 24; ++i) {
    const Point p{262 + 66.0 * i / 24, 352 + 4 * std::sin(4 * pi * i / 24 + phi)};
    if (i == 0)
      mouth.move_to(p);
    else
      mouth.line_to(p);
  }
  ctx.stroke(mouth, tinta, line(8, LineCap::round, LineJoin::miter));

  // A drop of sweat slides down 30 units every 1.4 s, fading in over the first 15 % and out over the last
  // 20 % of its run.
  const double p = std::fmod(q.tau / 1.4, 1.0) + (q.tau < 0 ? 1 : 0);
  const double y = 250 + 30 * p;
  const double o = std::min(p / 0.15, 1.0) * std::min((1 - p) / 0.2, 1.0);
  if (!(o > 0)) return;
  Path drop;
  drop.move_to({372, y - 20}).quad_to({383, y - 6}, {383, y + 6});
  drop.add_arc({372, y + 6}, 11, 0, pi);
  drop.quad_to({361, y - 6}, {372, y - 20});
  ctx.stroke(drop, tinta.opacity(o), 3);
  ctx.fill(drop, kSweat.opacity(o));
}

}  // namespace qv::quenzo::animar
