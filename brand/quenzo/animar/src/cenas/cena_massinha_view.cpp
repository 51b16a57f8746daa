/*
 * Draws one frame of a mascot turning into clay: the points of its skinned shapes are pulled
 * towards a wobbly ellipse, by an amount set by q.c. paint fits the artwork into the frame and
 * hands over to desenhar, which bends the shapes with mapear and esmagar, layers puddle, arms and
 * body, then adds sheen, face and effects. wobble shapes both the bent points and the puddle's
 * outline, so the two ripple together. The methods only read q, px and data, so nothing carries
 * over to the next frame.
 */
#include "cenas/cena_massinha_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace qv::quenzo::animar {
namespace {

using mascot_renderer::ArmPose;
using ui::Canvas;
using ui::FillRule;
using ui::LineCap;
using ui::LineJoin;
using ui::StrokeStyle;
using ui::Transform;

constexpr double pi = std::numbers::pi;
// The blob: a wobbly ellipse of 250 x 222 about this centre, and the point of the figure it grows from.
constexpr Point kBlobCentre{276, 318};
// Angles and distances in esmagar are measured from here, 82 below the centre, then laid off from
// kBlobCentre; a point on this very spot ends at the centre when c is 1.
constexpr Point kBlobFrom{276, 400};
constexpr double kBlobRx = 250;
constexpr double kBlobRy = 222;

double smoothstep(double m) {
  return m * m * (3 - 2 * m);
}

Path ellipse(double x, double y, double w, double h) {
  return Path::ellipse({x, y, w, h});
}

struct Gloss {
  double dx, dy, width, height, opacity;
};
constexpr Gloss kGloss[] = {{-140, -120, 96, 24, 0.5}, {-60, -165, 34, 12, 0.45}, {150, 130, 50, 14, 0.3}};

}  // namespace

void CenaMassinhaView::paint(Canvas& canvas) const {
  Canvas c = canvas;
  // Scaling first puts the offsets below in artwork units: at px 900 the artwork's corner lands at
  // about (142, 214) in the frame.
  c.scale(px / 545);
  c.translate(86.1, 129.456);
  c.scale(0.64);
  desenhar(c);
}

double CenaMassinhaView::wobble(double theta) const {
  return 1 + 0.07 * std::sin(7 * theta + 0.7) + 0.04 * std::sin(4 * theta + 2.1) +
         0.018 * std::sin(5 * theta + 2 * pi * q.tau / 1.4);
}

Point CenaMassinhaView::esmagar(Point p) const {
  const double c = q.c;
  if (c <= 0.001) return p;
  const Point d = p - kBlobFrom;
  const double r = length(d);
  const double theta = std::atan2(d.y, d.x);
  // Distance 250 lands on the wobbling outline and 125 halfway out; the cap stops far points at 8
  // % beyond it.
  const double k = wobble(theta) * std::min(r / kBlobRx, 1.08);
  const Point o = kBlobCentre + k * Point{kBlobRx * std::cos(theta), kBlobRy * std::sin(theta)};
  const double m = std::min(c, 1.0);
  const double beyond = c - m;  // the part of c above 1 swells the blob further
  // With c at 1.2 the blend is complete and the point is pushed out by a further 0.12 of its
  // offset from the centre.
  return p + smoothstep(m) * (o - p) + 0.6 * beyond * (o - kBlobCentre);
}

Path CenaMassinhaView::mapear(const Path& path) const {
  Path out;
  for (const ui::PathElement& e : path.elements()) {
    switch (e.kind) {
      case ui::PathElement::Kind::move:
        out.move_to(esmagar(e.p[0]));
        break;
      case ui::PathElement::Kind::line:
        out.line_to(esmagar(e.p[0]));
        break;
      case ui::PathElement::Kind::quad:
        out.quad_to(esmagar(e.p[0]), esmagar(e.p[1]));
        break;
      case ui::PathElement::Kind::cubic:
        out.cubic_to(esmagar(e.p[0]), esmagar(e.p[1]), esmagar(e.p[2]));
        break;
      case ui::PathElement::Kind::close:
        out.close();
        break;
    }
  }
  return out;
}

// Has the radius that esmagar gives a point at distance 250, but without the swelling above c = 1.
// j = 96 repeats the first angle, so the ring is already shut before close.
Path CenaMassinhaView::poca_path() const {
  const double s = smoothstep(std::min(q.c, 1.0));
  Path path;
  for (int j = 0; j <= 96; ++j) {
    const double theta = 2 * pi * j / 96;
    const double w = wobble(theta) * s;
    const Point p{kBlobCentre.x + kBlobRx * std::cos(theta) * w,
                  kBlobCentre.y + kBlobRy * std::sin(theta) * w};
    if (j == 0)
      path.move_to(p);
    else
      path.line_to(p);
  }
  path.close();
  return path;
}

void CenaMassinhaView::desenhar(Canvas& ctx) const {
  const MascotRigData& rig = *data;
  const double c = q.c;

  // The ground shadow shrinks from 252 wide at c = 0 to nothing at about c = 0.71. It goes on ctx,
  // not on body, so that leaning does not tilt it.
  const double b = std::max(0.0, 1 - 1.4 * c) * 0.84;
  if (b > 0) ctx.fill(ellipse(272 - 150 * b, 546, 300 * b, 22 * b), Color::black(0.28));

  Canvas body = ctx;
  body.concat(mascot_renderer::body_transform(q.rig));
  body.translate(0.6 * q.tremor.x, 0.6 * q.tremor.y);

  const PoseMap poses = mascot_renderer::bones(q.rig);
  const auto skinned = [&](const std::vector<MascotRigData::Shape>& shapes) {
    std::vector<SkinnedShape> out = rig.deformed(shapes, poses);
    // Skinning has to come first: the morph works on where a point finally stands, not on its rest
    // position.
    for (SkinnedShape& s : out) s.path = mapear(s.path);
    return out;
  };
  const std::vector<SkinnedShape> silhouettes = skinned(rig.silhouettes);
  const std::vector<SkinnedShape> body_shapes =
      rig.body_shape ? skinned({*rig.body_shape}) : std::vector<SkinnedShape>{};
  const std::vector<SkinnedShape> details = skinned(rig.details);

  std::vector<ArmPose> arms;
  if (auto left = mascot_renderer::arm_pose(q.rig, false, rig)) {
    left->s = esmagar(left->s);
    left->c1 = esmagar(left->c1);
    left->c2 = esmagar(left->c2);
    left->t = esmagar(left->t);
    left->front = false;
    arms.push_back(*left);
  }
  const std::optional<ArmPose> mic = braco_microfone();
  if (mic) arms.push_back(*mic);

  // Puddle and arm tubes share one list, so their white bases all lie under their green fills and
  // no outline cuts through where they join.
  std::vector<Path> tubes;
  if (c > 0.04) tubes.push_back(poca_path());
  for (const ArmPose& arm : arms) tubes.push_back(mascot_renderer::tube_path(arm, 0, 1));

  // Doubled because the fill then covers the inner half of the stroke, leaving rig.outline visible
  // outside.
  const StrokeStyle outline{
      .width = 2 * rig.outline, .cap = LineCap::round, .join = LineJoin::round, .miter_limit = 10};
  const bool shows_body = c < 0.55;
  const auto white_base = [&](const Path& p) {
    body.stroke(p, branco, outline);
    body.fill(p, branco);
  };
  for (const Path& t : tubes) white_base(t);
  if (shows_body) {
    for (const SkinnedShape& s : silhouettes) white_base(s.path);
    for (const SkinnedShape& s : body_shapes) white_base(s.path);
  }

  const bool holds_mic = mic && q.arm > 0.02;
  // Handle before the green fill and head after it, so the hand closes over the handle.
  if (holds_mic) microfone(body, *mic, true);
  for (const Path& t : tubes) body.fill(t, verde);
  if (holds_mic) microfone(body, *mic, false);

  if (shows_body) {
    body.draw_layer([&](Canvas& layer) {
      for (const SkinnedShape& s : silhouettes) layer.fill(s.path, s.color);
      const StrokeStyle seam{
          .width = rig.seam, .cap = LineCap::round, .join = LineJoin::round, .miter_limit = 10};
      for (const SkinnedShape& s : body_shapes) {
        layer.stroke(s.path, branco, seam);
        layer.fill(s.path, s.color);
      }
      for (const SkinnedShape& s : details) layer.fill(s.path, s.color, FillRule::even_odd);
    });
  }

  if (c > 0.3) gel(body);

  {
    // The face follows the morph and moves to (280, 410), wider and flatter, as the clay is pressed.
    const Point n = esmagar({283, 300});
    const double k = std::min(c, 1.0);
    Canvas face = body;
    face.translate(n.x + (280 - n.x) * k, n.y + (410 - n.y) * k);
    // At c = 1 this is 1.288 wide and 0.874 high, about the face point (283, 300), which the next
    // translate puts at the origin.
    face.scale((1 + 0.12 * c) * (1 + 0.15 * c), (1 + 0.12 * c) * (1 - 0.22 * c));
    face.translate(-283, -300);
    if (q.espiral > 0.01) {
      rosto_splat(face);
    } else if (q.esforco) {
      rosto_esforco(face);
    } else {
      face.translate(q.rig.look_x * 7, q.rig.look_y * 5);
      mascot_renderer::draw_face(face, q.rig, rig);
    }
  }

  if (mic && q.arm > 0.3) ondas(body, *mic);
  if (q.impacto > 0.01) splat(body);
  gotas(body);
  if (q.sombra > 0.01) sombra_do_dedo(body);
}

void CenaMassinhaView::gel(Canvas& ctx) const {
  // Zero at c = 0.3, where desenhar starts calling this, and full at 0.8, so the sheen fades in.
  const double g = std::min(1.0, 2 * (q.c - 0.3));
  for (const Gloss& row : kGloss) {
    Canvas c = ctx;
    c.translate(kBlobCentre.x + row.dx, kBlobCentre.y + row.dy);
    c.rotate(ui::degrees(-8));
    c.fill(ellipse(-row.width / 2, -row.height / 2, row.width, row.height), branco.opacity(row.opacity * g));
  }
}

void CenaMassinhaView::splat(Canvas& ctx) const {
  const double a = q.impacto;
  const double u = 1 - a;
  const double r1 = 300 + 40 * u;
  const double r2 = r1 + 42 * (1 - 0.6 * u);
  const StrokeStyle ray{.width = 10, .cap = LineCap::round, .join = LineJoin::miter, .miter_limit = 10};
  for (int i = 0; i < 10; ++i) {
    const double theta = 2 * pi * i / 10 + 0.3;
    const Point dir{0.95 * std::cos(theta), 0.86 * std::sin(theta)};
    Path line;
    line.move_to(kBlobCentre + r1 * dir).line_to(kBlobCentre + r2 * dir);
    ctx.stroke(line, lilas.opacity(a), ray);
  }
}

void CenaMassinhaView::gotas(Canvas& ctx) const {
  const double t = q.tau + 3.3;  // the scene time of "massinha"
  const double a = t - 1.95;
  if (!(a > 0 && t - 6.45 < 0.1)) return;
  const double f = t > 6.45 ? std::max(0.0, 1 - (t - 6.45) / 0.1) : 1;  // gone 0.1 s after the release
  const double out = 1 - std::min(a / 0.22, 1.0);
  const double m = 1 - out * out;  // they fly out in 0.22 s
  // They sink, rest, and sink again.
  const double d = a < 1.35 ? std::max(0.0, a - 0.3) : a < 4.15 ? 1.05 : std::max(0.0, a - 3.1);
  Canvas c = ctx;
  c.set_opacity(f);
  for (int i = 0; i <= 10; ++i) {
    const int k = i % 3;
    const double w = 18 + 10 * k;
    const double h = 9 + 5 * k;
    const double weight = 6 + 5 * k;
    const double theta = 2 * pi * i / 11 + 0.35;
    const double r = 255 + 30 * (i % 4);
    // At rest d is 1.05 from both sides (1.35 - 0.3 and 4.15 - 3.1), so the biggest drops hang
    // 16.8 lower and are stretched by 1.14.
    const double drop = std::min(60.0, weight * d);
    const double x = kBlobCentre.x + std::cos(theta) * r * m;
    const double y = kBlobCentre.y + 0.92 * std::sin(theta) * r * m + drop;
    const double stretch = 1 + drop / 120;
    const Path blob = ellipse(x - h, y - stretch * h, w, stretch * w);
    c.stroke(blob, branco, 7);
    c.fill(blob, verde);
    c.fill(ellipse(x - 0.45 * h, y - 0.55 * h * stretch, 0.5 * h, 0.35 * h), branco.opacity(0.7));
  }
}

void CenaMassinhaView::sombra_do_dedo(Canvas& ctx) const {
  const Point p = esmagar(kBlobCentre);
  const double s = q.sombra;
  // While c is under 0.05 the shadow tightens from 150 to 80 as s grows to 1. The four ellipses
  // overlap in the middle to about 22 % black at s = 1.
  const double r = q.c < 0.05 ? 150 - 70 * s : 92;
  for (double f : {1.0, 0.88, 0.76, 0.64})
    ctx.fill(ellipse(p.x - f * r, p.y - 0.9 * f * r, 2 * f * r, 1.8 * f * r), Color::black(0.06 * s));
}

}  // namespace qv::quenzo::animar
