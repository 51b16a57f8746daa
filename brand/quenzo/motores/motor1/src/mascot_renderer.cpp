#include "mascot_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace qv::quenzo::mascot_renderer {
namespace {

using ui::Canvas;
using ui::FillRule;
using ui::LineCap;
using ui::LineJoin;
using ui::StrokeStyle;
using ui::Transform;

constexpr double pi = std::numbers::pi;
constexpr int kTubeSamples = 45;
constexpr int kCapSegments = 14;
// Half a band at least this many pixels wide holds an edge's antialiasing with room to spare.
constexpr double kCoveringBand = 1.5;

// The length of `p`: the plain formula, as artwork coordinates are far too small for hypot's care for
// overflow.
double norm(Point p) {
  return std::sqrt(p.x * p.x + p.y * p.y);
}

// `p` turned by the angle whose cosine and sine are `c` and `s`.
Point turned(Point p, double c, double s) {
  return {p.x * c - p.y * s, p.x * s + p.y * c};
}

// A unit vector along `p`; along +x when `p` has no direction.
Point direction(Point p) {
  const double n = norm(p);
  return n > 0 ? p / n : Point{1, 0};
}

StrokeStyle round_stroke(double width) {
  return {.width = width, .cap = LineCap::round, .join = LineJoin::round, .miter_limit = 10};
}

Point tangent(const ArmPose& a, double u) {
  const double v = 1 - u;
  const Point d = 3 * v * v * (a.c1 - a.s) + 6 * v * u * (a.c2 - a.c1) + 3 * u * u * (a.t - a.c2);
  return d / std::max(norm(d), 0.0001);
}

// Cosine and sine of -j·π/kCapSegments for the steps j of a round cap.
const std::array<Point, kCapSegments + 1>& cap_turns() {
  static const std::array<Point, kCapSegments + 1> turns = [] {
    std::array<Point, kCapSegments + 1> out{};
    for (int j = 0; j <= kCapSegments; ++j)
      out[std::size_t(j)] = {std::cos(-j * pi / kCapSegments), std::sin(-j * pi / kCapSegments)};
    return out;
  }();
  return turns;
}

Point left_normal(const ArmPose& a, double u) {
  const Point t = tangent(a, u);
  return {-t.y, t.x};
}

// Largest distance, in units of `t`'s source space, that a curve may stray from its segments so that it
// strays at most a tenth of a pixel on the target (cairo's own tolerance).
double flattening_tolerance(const Transform& t) {
  const double norm = std::sqrt(t.a * t.a + t.b * t.b + t.c * t.c + t.d * t.d);
  return 0.1 / std::max(norm, 1e-9);
}

double cross(Point u, Point v) {
  return u.x * v.y - u.y * v.x;
}

// The narrowest a unit of `t`'s source space becomes on the target, in pixels (its smaller singular value).
double narrowest_scale(const Transform& t) {
  const double sum = t.a * t.a + t.b * t.b + t.c * t.c + t.d * t.d;
  const double det = t.determinant();
  return std::sqrt(std::max(sum - std::sqrt(std::max(sum * sum - 4 * det * det, 0.0)), 0.0) / 2);
}

// `path`'s straight-sided sub-paths with the vertices dropped that lie within `tolerance` of the line
// between the vertices kept around them. The arm tubes keep their samples at every size, and at the orb's
// size most of them fall within a tenth of a pixel of each other.
Path simplified(const Path& path, double tolerance) {
  const std::vector<std::vector<Point>> polys = path.flattened(tolerance);
  std::size_t points = 0;
  for (const std::vector<Point>& poly : polys) points += poly.size() + 1;
  Path out;
  out.reserve(points);
  std::vector<bool> keep;
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (const std::vector<Point>& poly : polys) {
    const std::size_t n = poly.size();
    if (n < 4) {
      out.add_lines(poly).close();
      continue;
    }
    keep.assign(n, false);
    // The vertex farthest from the first splits the closed outline into two open runs.
    std::size_t far = 0;
    double farthest = 0;
    for (std::size_t i = 1; i < n; ++i) {
      const double d = norm(poly[i] - poly[0]);
      if (d > farthest) {
        farthest = d;
        far = i;
      }
    }
    keep[0] = keep[far] = true;
    runs.assign({{0, far}, {far, n}});
    while (!runs.empty()) {
      const auto [from, to] = runs.back();
      runs.pop_back();
      const Point a = poly[from], b = poly[to % n];
      const Point ab = b - a;
      const double len = norm(ab);
      double most = 0;
      std::size_t at = from;
      for (std::size_t i = from + 1; i < to; ++i) {
        const double d = len > 1e-12 ? std::fabs(cross(ab, poly[i] - a)) / len : norm(poly[i] - a);
        if (d > most) {
          most = d;
          at = i;
        }
      }
      if (most > tolerance) {
        keep[at] = true;
        runs.push_back({from, at});
        runs.push_back({at, to});
      }
    }
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
      if (!keep[i]) continue;
      first ? out.move_to(poly[i]) : out.line_to(poly[i]);
      first = false;
    }
    out.close();
  }
  return out;
}

// Appends to `out` the outline of `polygon` pushed outwards by `r`, with round corners where it turns
// outwards and passing through the corner where it turns inwards. Filled non-zero it covers what a
// round-joined stroke of width 2r and a fill of the polygon cover: the loops its sides make where they cross
// wind the polygon's way or lie within r of a corner. Returns false when the polygon has no area.
// `pts` is working storage, reused from one polygon to the next.
bool append_grown_polygon(Path& out, const std::vector<Point>& poly, double r, double tolerance,
                          std::vector<Point>& pts) {
  pts.clear();
  for (const Point& q : poly)
    if (pts.empty() || norm(q - pts.back()) > 1e-9) pts.push_back(q);
  while (pts.size() > 1 && norm(pts.front() - pts.back()) <= 1e-9) pts.pop_back();
  const std::size_t n = pts.size();
  if (n < 3) return false;
  double area = 0;
  for (std::size_t i = 0; i < n; ++i) area += cross(pts[i], pts[(i + 1) % n]);
  if (!(std::fabs(area) > 1e-12)) return false;
  const double s = area > 0 ? 1 : -1;
  const auto outward = [&](std::size_t i) {
    const Point d = pts[(i + 1) % n] - pts[i];
    const double len = std::max(norm(d), 1e-12);
    return Point{s * d.y / len, -s * d.x / len};
  };
  // Angle step of an arc of radius r whose chords stray at most `tolerance`.
  const double step = r > tolerance ? 2 * std::acos(1 - tolerance / r) : pi / 2;
  bool first = true;
  const auto emit = [&](Point q) {
    if (first)
      out.move_to(q);
    else
      out.line_to(q);
    first = false;
  };
  Point n0 = outward(n - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const Point v = pts[i];
    const Point n1 = outward(i);
    emit(v + r * n0);
    const double turn = std::atan2(cross(n0, n1), n0.x * n1.x + n0.y * n1.y);
    if (s * turn < 0) {
      emit(v);
    } else {
      // The arc from n0 to n1 in equal turns of the unit normal.
      const int segments = static_cast<int>(std::ceil(std::fabs(turn) / step));
      if (segments > 1) {
        const double c = std::cos(turn / segments), sn = std::sin(turn / segments);
        Point u = n0;
        for (int k = 1; k < segments; ++k) {
          u = turned(u, c, sn);
          emit(v + r * u);
        }
      }
    }
    emit(v + r * n1);
    n0 = n1;
  }
  out.close();
  return true;
}

}  // namespace

std::optional<Path> grown_outline(const Path& path, double r, double tolerance) {
  const std::vector<std::vector<Point>> polys = path.flattened(tolerance);
  // Sub-paths that wind both ways make holes, which grow inwards: not handled here.
  double sign = 0;
  for (const std::vector<Point>& poly : polys) {
    double area = 0;
    for (std::size_t i = 0; i < poly.size(); ++i) area += cross(poly[i], poly[(i + 1) % poly.size()]);
    if (area == 0) continue;
    if (sign != 0 && (area > 0) != (sign > 0)) return std::nullopt;
    sign = area;
  }
  // Each vertex gives a point on either side, and the round corners a few more.
  std::size_t points = 0;
  for (const std::vector<Point>& poly : polys) points += 3 * poly.size() + 2;
  Path out;
  out.reserve(points);
  std::vector<Point> pts;
  for (const std::vector<Point>& poly : polys) append_grown_polygon(out, poly, r, tolerance, pts);
  return out;
}

namespace {

// Covers `path` and a band of width `r` around it, as a round-joined stroke of width 2r and a fill would.
// The plain way strokes; the fast way fills the pushed-out outline, which cairo draws for a fraction of a
// wide round-joined stroke's cost.
// With `covered_later`, the caller fills the same path opaquely before anything else shows through it: then
// the stroke alone does where it is wide enough to hold every antialiased pixel of that fill's edge. (Where
// the bands of sub-paths wound opposite ways cross, the stroke has gaps of its own, in which such an edge
// pixel shows a little of what lies beneath instead of white; the border test holds this to the plain way.)
void fill_with_border(Canvas& ctx, const Path& path, double r, const Color& color, bool plain,
                      bool covered_later = false) {
  if (!plain) {
    if (const std::optional<Path> grown = grown_outline(path, r, flattening_tolerance(ctx.transform()))) {
      ctx.fill(*grown, color);
      return;
    }
    if (covered_later && r * narrowest_scale(ctx.transform()) >= kCoveringBand) {
      ctx.stroke(path, color, round_stroke(2 * r));
      return;
    }
  }
  ctx.stroke(path, color, round_stroke(2 * r));
  ctx.fill(path, color);
}

// The forearm drawn again over the body, clipped to the grown upper arm and the grown body so that it
// covers the body where they overlap but never spills past the white border.
void draw_front_arm(Canvas body, const ArmPose& arm, const std::optional<Path>& body_path, double outline,
                    double seam, bool plain) {
  const Path forearm = tube_path(arm, 0.5, 1);
  // Masks and layers are as large as the clip: bound them by the forearm, its line and a pixel or two of
  // antialiasing, so that a large frame does not pay for whole-frame layers.
  const double pixel = 1 / std::sqrt(std::max(std::fabs(body.transform().determinant()), 1e-12));
  body.clip(Path::rect(forearm.bounding_rect().inset(-(seam + 2 + 2 * pixel))));
  if (body_path) {
    const Path upper = tube_path(arm, 0, 0.5);
    // The two unions are drawn as one coverage mask instead of being computed as paths.
    body.clip_to_layer([&](Canvas& mask) {
      const Color solid = Color::black();
      fill_with_border(mask, upper, outline + 1, solid, plain);
      fill_with_border(mask, *body_path, outline + 3, solid, plain);
    });
  }
  // One layer for the forearm and its line: under a mask clip every operation would be composited alone.
  body.draw_layer([&](Canvas& layer) {
    layer.fill(forearm, green);
    separacao(layer, arm, seam * 0.6);
  });
}

void fill_wave(Canvas ctx, const ArmPose& right, const MascotRig& rig, const MascotRigData& data) {
  ctx.set_opacity(std::min(rig.wave_marks, 1.0));
  const Point d = right.t - right.c2;
  ctx.concat(Transform::translation(-458, -227)
                 .then(Transform::rotation(std::atan2(d.y, d.x) + 1.1649075318670834))
                 .then(Transform::translation(right.t.x, right.t.y)));
  for (const MascotRigData::RigidPart& part : data.wave)
    for (const std::vector<double>& sub : part.subs) ctx.fill(MascotRigData::path(sub), part.color);
}

}  // namespace

ui::Rect shadow_rect(const MascotRig& rig) {
  const double k = std::max(1 - rig.hop / 90, 0.55) * 0.84;
  return {rig.walk_x + 272 - 150 * k, 546, 300 * k, 22 * k};
}

Transform body_transform(const MascotRig& rig) {
  return Transform::translation(-272, -548)
      .then(Transform::scaling(0.84 / std::max(rig.squash, 0.6), 0.84 * rig.squash))
      .then(Transform::rotation(ui::degrees(rig.lean * 0.8)))
      .then(Transform::translation(rig.walk_x + 272, 548 - rig.hop));
}

double arm_radius(const ArmPose& arm, double u) {
  const double g = std::clamp((u - 0.72) / 0.28, 0.0, 1.0);
  return arm.r0 + (arm.r1 - arm.r0) * u + 0.07 * arm.r1 * g * g * (3 - 2 * g);
}

Path tube_path(const ArmPose& arm, double a, double b) {
  Point left[kTubeSamples];
  Point right[kTubeSamples];
  for (int i = 0; i < kTubeSamples; ++i) {
    const double u = a + i * (b - a) / (kTubeSamples - 1);
    const Point p = arm_point(arm, u);
    const Point n = left_normal(arm, u);
    const double r = arm_radius(arm, u);
    left[i] = p + r * n;
    right[i] = p - r * n;
  }
  // A half circle from the unit vector `start`, turning the negative way.
  const auto cap = [&](Path& path, double u, Point start) {
    const Point c = arm_point(arm, u);
    const double r = arm_radius(arm, u);
    for (int j = 1; j <= kCapSegments; ++j) {
      const Point t = cap_turns()[std::size_t(j)];
      const Point q = turned(start, t.x, t.y);
      path.line_to({c.x + r * q.x, c.y + r * q.y});
    }
  };
  Path path;
  path.reserve(2 * (kTubeSamples + kCapSegments) + 1);
  path.move_to(left[0]);
  for (int i = 1; i < kTubeSamples; ++i) path.line_to(left[i]);
  cap(path, b, direction(left_normal(arm, b)));
  for (int i = kTubeSamples - 2; i >= 0; --i) path.line_to(right[i]);
  cap(path, a, -1 * direction(left_normal(arm, a)));
  path.close();
  return path;
}

void separacao(Canvas& ctx, const ArmPose& arm, double largura) {
  const Point p8 = arm_point(arm, 0.8);
  const Point n8 = left_normal(arm, 0.8);
  const double r8 = arm_radius(arm, 0.8);
  const double sigma = distance(p8 + r8 * n8, arm.s) < distance(p8 - r8 * n8, arm.s) ? 1 : -1;

  std::vector<Point> points;
  points.reserve(53);
  for (int j = 0; j <= 40; ++j) {
    const double u = 0.4 + 0.6 * j / 40;
    points.push_back(arm_point(arm, u) + sigma * (arm_radius(arm, u) - 1) * left_normal(arm, u));
  }
  const Point n1 = direction(sigma * left_normal(arm, 1));
  const double radius = 1.07 * arm.r1 - 1;
  // A quarter turn in twelve steps of π/24, the negative way for sigma 1.
  const double step_c = std::cos(pi / 24), step_s = -sigma * std::sin(pi / 24);
  Point u = n1;
  for (int m = 1; m <= 12; ++m) {
    u = turned(u, step_c, step_s);
    points.push_back(arm.t + radius * u);
  }

  const double n = static_cast<double>(points.size() - 1);
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const double f = static_cast<double>(i) / n;
    double w = 1;
    if (f / 0.22 < 1)
      w = std::min(f / 0.22, (1 - f) / 0.18);
    else if ((1 - f) / 0.18 < 1)
      w = (1 - f) / 0.18;
    w = std::max(w, 0.05);
    Path seg;
    seg.move_to(points[i]).line_to(points[i + 1]);
    ctx.stroke(
        seg, white,
        StrokeStyle{.width = largura * w, .cap = LineCap::round, .join = LineJoin::miter, .miter_limit = 10});
  }
}

namespace {

void draw_frame(Canvas& ctx, const MascotRig& rig, const std::vector<MascotProp>& props, Size size,
                const Hook& entre_corpo_e_bracos, const Hook& por_cima, const MascotRigData& data,
                PropImages& images, bool plain) {
  ctx.scale(size.height / 580);
  ctx.fill(Path::ellipse(shadow_rect(rig)), Color::black(0.28));

  const PoseMap poses = bones(rig);
  Canvas body = ctx;
  body.concat(body_transform(rig));

  std::vector<MascotProp> behind;
  std::vector<MascotProp> in_front;
  for (const MascotProp& p : props) (p.in_front ? in_front : behind).push_back(p);
  draw_props(body, behind, poses, rig, data, images);

  const std::vector<SkinnedShape> silhouettes = data.deformed(data.silhouettes, poses);
  std::vector<SkinnedShape> body_paths;
  if (data.body_shape) body_paths = data.deformed(std::span(&*data.body_shape, 1), poses);

  std::vector<ArmPose> arms;
  std::vector<Path> tubes;
  // Each tube is drawn twice: vertices within a twentieth of a pixel of the outline they leave are dropped.
  const double fine = flattening_tolerance(body.transform()) / 2;
  for (bool right : {true, false}) {
    if (auto arm = arm_pose(rig, right, data)) {
      arms.push_back(*arm);
      tubes.push_back(plain ? tube_path(*arm, 0, 1) : simplified(tube_path(*arm, 0, 1), fine));
    }
  }

  // The white under an opaque silhouette is covered by its own fill below.
  const auto outline = [&](const Path& p) { fill_with_border(body, p, data.outline, white, plain); };
  for (const Path& t : tubes) outline(t);
  for (const SkinnedShape& s : silhouettes)
    fill_with_border(body, s.path, data.outline, white, plain, s.color.alpha >= 1);
  for (const SkinnedShape& s : body_paths) outline(s.path);

  for (const Path& t : tubes) body.fill(t, green);
  for (const SkinnedShape& s : silhouettes) body.fill(s.path, s.color);
  for (const SkinnedShape& s : body_paths) {
    fill_with_border(body, s.path, data.seam / 2, white, plain);
    body.fill(s.path, s.color);
  }
  for (const SkinnedShape& s : data.deformed(data.details, poses))
    body.fill(s.path, s.color, FillRule::even_odd);

  if (rig.wave_marks > 0.02 && data.arm_r) fill_wave(body, arms.front(), rig, data);

  {
    Canvas face = body;
    face.translate(rig.look_x * 7, rig.look_y * 5);
    draw_face(face, rig, data);
  }

  if (entre_corpo_e_bracos) {
    Canvas hook = body;
    entre_corpo_e_bracos(hook);
  }

  std::optional<Path> body_path;
  if (!body_paths.empty()) body_path = body_paths.front().path;
  for (const ArmPose& arm : arms)
    if (arm.front) draw_front_arm(body, arm, body_path, data.outline, data.seam, plain);

  draw_props(body, in_front, poses, rig, data, images);

  if (por_cima) {
    Canvas hook = body;
    por_cima(hook);
  }

  draw_extras(ctx, rig, data);
}

}  // namespace

void draw(Canvas& ctx, const MascotRig& rig, const std::vector<MascotProp>& props, Size size,
          const Hook& entre_corpo_e_bracos, const Hook& por_cima, const MascotRigData& data,
          PropImages& images) {
  draw_frame(ctx, rig, props, size, entre_corpo_e_bracos, por_cima, data, images, false);
}

void draw_plain(Canvas& ctx, const MascotRig& rig, const std::vector<MascotProp>& props, Size size,
                const Hook& entre_corpo_e_bracos, const Hook& por_cima, const MascotRigData& data,
                PropImages& images) {
  draw_frame(ctx, rig, props, size, entre_corpo_e_bracos, por_cima, data, images, true);
}

}  // namespace qv::quenzo::mascot_renderer
