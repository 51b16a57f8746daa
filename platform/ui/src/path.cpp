/*
 * Builds vector paths from moves, lines and curves, makes ready shapes out of those same steps,
 * and answers where a path lies and what is inside it. Each step appends to one element list and
 * keeps the current point, the start of the subpath and whether one is open. A segment drawn with
 * none open begins one first, so flattening finds a polygon to add its points to. The inside test
 * then works on those flattened polygons, not on the curves.
 */
#include "qv/ui/path.h"

#include <algorithm>
#include <cmath>

namespace qv::ui {

namespace {

using Kind = PathElement::Kind;
constexpr double kPi = std::numbers::pi;

// Control-point distance of a cubic that follows a circular arc of `sweep` radians.
double arc_handle(double sweep) {
  // About 0.5523 for a quarter turn, in units of the radius. A negative sweep gives a negative
  // distance, which lets arcs in both directions share one formula.
  return 4.0 / 3.0 * std::tan(sweep / 4);
}

// How many segments a curve needs, from its largest second difference `dd` and the factor of its degree:
// at least 1, at most 256 (also for a huge or not-a-number measure).
int segments_for(double dd, double factor, double tol) {
  // Cut into n equal steps, a curve strays from its chords by at most factor · dd / (4n²); this
  // solves for n at the tolerance. With dd = 18, factor 1 and tolerance 0.5 it is √9 = 3 segments.
  const double n = std::ceil(std::sqrt(factor * dd / (4 * tol)));
  // Not-a-number fails the comparison and gives 1. The cap comes before the cast, since converting
  // infinity to int is undefined.
  return n >= 1 ? static_cast<int>(std::min(n, 256.0)) : 1;
}

// The length of (x, y) for coordinates of a path: the plain formula, without hypot's care for overflow,
// which only coordinates beyond 1e150 would need (and they come out as the largest count of segments).
double norm(double x, double y) {
  return std::sqrt(x * x + y * y);
}

// Appends only the points after `p0`, which the caller has already put in `out`; the last one, at
// t = 1, is `p1`.
void flatten_quad(Point p0, Point c, Point p1, double tol, std::vector<Point>& out) {
  const double dd = norm(p0.x - 2 * c.x + p1.x, p0.y - 2 * c.y + p1.y);
  const int n = segments_for(dd, 1, tol);
  for (int i = 1; i <= n; ++i) {
    const double t = double(i) / n, u = 1 - t;
    out.push_back(
        {u * u * p0.x + 2 * u * t * c.x + t * t * p1.x, u * u * p0.y + 2 * u * t * c.y + t * t * p1.y});
  }
}

void flatten_cubic(Point p0, Point c1, Point c2, Point p1, double tol, std::vector<Point>& out) {
  const double d1 = norm(p0.x - 2 * c1.x + c2.x, p0.y - 2 * c1.y + c2.y);
  const double d2 = norm(c1.x - 2 * c2.x + p1.x, c1.y - 2 * c2.y + p1.y);
  // The second derivative of a cubic runs linearly from one difference to the other, so the larger
  // bounds it everywhere.
  const double dd = std::max(d1, d2);
  const int n = segments_for(dd, 3, tol);
  for (int i = 1; i <= n; ++i) {
    const double t = double(i) / n, u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, cc = 3 * u * t * t, d = t * t * t;
    out.push_back({a * p0.x + b * c1.x + cc * c2.x + d * p1.x, a * p0.y + b * c1.y + cc * c2.y + d * p1.y});
  }
}

}  // namespace

void Path::ensure_start() {
  // After close() the current point is the closed subpath's start, so the next segment sets out
  // from there.
  if (!open_) move_to(current_);
}

Path& Path::move_to(Point p) {
  elements_.push_back({Kind::move, {p}});
  start_ = current_ = p;
  open_ = true;
  return *this;
}

Path& Path::line_to(Point p) {
  ensure_start();
  elements_.push_back({Kind::line, {p}});
  current_ = p;
  return *this;
}

Path& Path::quad_to(Point control, Point end) {
  ensure_start();
  elements_.push_back({Kind::quad, {control, end}});
  current_ = end;
  return *this;
}

Path& Path::cubic_to(Point c1, Point c2, Point end) {
  ensure_start();
  elements_.push_back({Kind::cubic, {c1, c2, end}});
  current_ = end;
  return *this;
}

Path& Path::close() {
  // With no subpath open nothing is added, so closing twice leaves one close element.
  if (open_) {
    elements_.push_back({Kind::close, {}});
    current_ = start_;
    open_ = false;
  }
  return *this;
}

Path& Path::add_arc(Point center, double radius, double start, double end, bool clockwise) {
  // Sweep in the direction asked for, at most one full turn, like the usual graphics-context arc.
  double sweep = end - start;
  if (!clockwise) {
    // Without `clockwise` the angle must grow: from 0 to −π/2 the sweep becomes −π/2 + 2π = 3π/2.
    // The other branch mirrors this. Equal angles keep a sweep of zero.
    if (sweep < 0) sweep = std::fmod(sweep, 2 * kPi) + 2 * kPi;
    if (end - start >= 2 * kPi) sweep = 2 * kPi;
  } else {
    if (sweep > 0) sweep = std::fmod(sweep, 2 * kPi) - 2 * kPi;
    if (start - end >= 2 * kPi) sweep = -2 * kPi;
  }
  const Point first{center.x + radius * std::cos(start), center.y + radius * std::sin(start)};
  // An arc added to an open subpath is joined to it by a straight line.
  if (open_)
    line_to(first);
  else
    move_to(first);
  // Each cubic covers a quarter turn at most. The small subtraction keeps rounding from adding
  // one, so a sweep a hair over π still takes 2.
  const int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
  const double step = sweep / segments;
  const double k = arc_handle(step);
  double a0 = start;
  for (int i = 0; i < segments; ++i) {
    const double a1 = a0 + step;
    const double c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
    // The control points lie on the tangents at both ends of the piece, and the sign of `k`
    // carries the direction.
    cubic_to({center.x + radius * (c0 - k * s0), center.y + radius * (s0 + k * c0)},
             {center.x + radius * (c1 + k * s1), center.y + radius * (s1 - k * c1)},
             {center.x + radius * c1, center.y + radius * s1});
    a0 = a1;
  }
  return *this;
}

Path& Path::add_rect(const Rect& r) {
  move_to({r.x, r.y});
  line_to({r.max_x(), r.y});
  line_to({r.max_x(), r.max_y()});
  line_to({r.x, r.max_y()});
  return close();
}

Path& Path::add_rounded_rect(const Rect& r, double radius, CornerStyle style) {
  const double half = std::min(r.width, r.height) / 2;
  // The inner max keeps the clamp's bounds in order when a side is negative, as std::clamp
  // requires.
  radius = std::clamp(radius, 0.0, std::max(half, 0.0));
  if (radius <= 0) return add_rect(r);
  // The continuous corner starts 1.528665·r from the corner and eases into the curve; where the rectangle
  // is too small for that run-in it falls back to a circular corner, as a capsule would have.
  constexpr double kRun = 1.528665;
  // In a 100 × 40 rectangle `half` is 20: radius 10 needs 15.29 and gets the continuous corner,
  // radius 15 needs 22.93 and gets the circular one.
  if (style == CornerStyle::continuous && radius * kRun <= half) {
    const double x0 = r.x, y0 = r.y, x1 = r.max_x(), y1 = r.max_y(), q = radius;
    move_to({x0 + kRun * q, y0});
    line_to({x1 - kRun * q, y0});
    // Each corner takes three cubics, with distances from that corner in units of the radius. The
    // third mirrors the first across the corner's diagonal and the four corners mirror each other,
    // so a number changed here must change everywhere it appears.
    cubic_to({x1 - 1.08849 * q, y0}, {x1 - 0.86840 * q, y0}, {x1 - 0.63149 * q, y0 + 0.07491 * q});
    cubic_to({x1 - 0.37282 * q, y0 + 0.16906 * q}, {x1 - 0.16906 * q, y0 + 0.37282 * q},
             {x1 - 0.07491 * q, y0 + 0.63149 * q});
    cubic_to({x1, y0 + 0.86840 * q}, {x1, y0 + 1.08849 * q}, {x1, y0 + kRun * q});
    line_to({x1, y1 - kRun * q});
    cubic_to({x1, y1 - 1.08849 * q}, {x1, y1 - 0.86840 * q}, {x1 - 0.07491 * q, y1 - 0.63149 * q});
    cubic_to({x1 - 0.16906 * q, y1 - 0.37282 * q}, {x1 - 0.37282 * q, y1 - 0.16906 * q},
             {x1 - 0.63149 * q, y1 - 0.07491 * q});
    cubic_to({x1 - 0.86840 * q, y1}, {x1 - 1.08849 * q, y1}, {x1 - kRun * q, y1});
    line_to({x0 + kRun * q, y1});
    cubic_to({x0 + 1.08849 * q, y1}, {x0 + 0.86840 * q, y1}, {x0 + 0.63149 * q, y1 - 0.07491 * q});
    cubic_to({x0 + 0.37282 * q, y1 - 0.16906 * q}, {x0 + 0.16906 * q, y1 - 0.37282 * q},
             {x0 + 0.07491 * q, y1 - 0.63149 * q});
    cubic_to({x0, y1 - 0.86840 * q}, {x0, y1 - 1.08849 * q}, {x0, y1 - kRun * q});
    line_to({x0, y0 + kRun * q});
    cubic_to({x0, y0 + 1.08849 * q}, {x0, y0 + 0.86840 * q}, {x0 + 0.07491 * q, y0 + 0.63149 * q});
    cubic_to({x0 + 0.16906 * q, y0 + 0.37282 * q}, {x0 + 0.37282 * q, y0 + 0.16906 * q},
             {x0 + 0.63149 * q, y0 + 0.07491 * q});
    cubic_to({x0 + 0.86840 * q, y0}, {x0 + 1.08849 * q, y0}, {x0 + kRun * q, y0});
    return close();
  }
  // Measured from the corner, not from the end of the arc: radius 10 gives 10 · (1 − 0.5523) ≈
  // 4.48.
  const double k = radius * (1 - arc_handle(kPi / 2));
  const double x0 = r.x, y0 = r.y, x1 = r.max_x(), y1 = r.max_y();
  move_to({x0 + radius, y0});
  line_to({x1 - radius, y0});
  cubic_to({x1 - k, y0}, {x1, y0 + k}, {x1, y0 + radius});
  line_to({x1, y1 - radius});
  cubic_to({x1, y1 - k}, {x1 - k, y1}, {x1 - radius, y1});
  line_to({x0 + radius, y1});
  cubic_to({x0 + k, y1}, {x0, y1 - k}, {x0, y1 - radius});
  line_to({x0, y0 + radius});
  cubic_to({x0, y0 + k}, {x0 + k, y0}, {x0 + radius, y0});
  return close();
}

Path Path::capsule(const Rect& r) {
  return rounded_rect(r, std::min(r.width, r.height) / 2, CornerStyle::circular);
}

Path& Path::add_ellipse(const Rect& r) {
  const double k = arc_handle(kPi / 2);
  const double cx = r.mid_x(), cy = r.mid_y(), rx = r.width / 2, ry = r.height / 2;
  move_to({r.max_x(), cy});
  // Scaling the circle's handle by each half-axis separately turns a quarter circle into a quarter
  // of the ellipse.
  cubic_to({r.max_x(), cy + k * ry}, {cx + k * rx, r.max_y()}, {cx, r.max_y()});
  cubic_to({cx - k * rx, r.max_y()}, {r.x, cy + k * ry}, {r.x, cy});
  cubic_to({r.x, cy - k * ry}, {cx - k * rx, r.y}, {cx, r.y});
  cubic_to({cx + k * rx, r.y}, {r.max_x(), cy - k * ry}, {r.max_x(), cy});
  return close();
}

Path& Path::add_lines(const std::vector<Point>& points) {
  for (std::size_t i = 0; i < points.size(); ++i) i == 0 ? move_to(points[i]) : line_to(points[i]);
  return *this;
}

Path& Path::add_path(const Path& other) {
  // Replayed through the building calls, not copied into the list, so that the start, current
  // point and open state follow along.
  for (const auto& e : other.elements_) {
    switch (e.kind) {
      case Kind::move:
        move_to(e.p[0]);
        break;
      case Kind::line:
        line_to(e.p[0]);
        break;
      case Kind::quad:
        quad_to(e.p[0], e.p[1]);
        break;
      case Kind::cubic:
        cubic_to(e.p[0], e.p[1], e.p[2]);
        break;
      case Kind::close:
        close();
        break;
    }
  }
  return *this;
}

void Path::for_each(const std::function<void(const PathElement&)>& visit) const {
  for (const auto& e : elements_) visit(e);
}

Path Path::transformed(const Transform& t) const {
  Path out = *this;
  for (auto& e : out.elements_)
    for (auto& p : e.p) p = t.apply(p);
  // The pen moves too, so a path continued after the transform goes on from the right place.
  out.start_ = t.apply(start_);
  out.current_ = t.apply(current_);
  return out;
}

Rect Path::bounding_rect() const {
  if (elements_.empty()) return {};
  double x0 = kInfinity, y0 = kInfinity, x1 = -kInfinity, y1 = -kInfinity;
  auto take = [&](Point p) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  };
  for (const auto& e : elements_) {
    const int n = e.kind == Kind::close ? 0 : e.kind == Kind::quad ? 2 : e.kind == Kind::cubic ? 3 : 1;
    // Control points count, so the box holds the curve but may be larger: a quad from (0, 0) by
    // (5, 10) to (10, 0) gets height 10 though it reaches only 5.
    for (int i = 0; i < n; ++i) take(e.p[i]);
  }
  if (x0 > x1) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

// Makes one polygon per move. Closing adds no point, so a caller has to join the last point to the
// first itself.
std::vector<std::vector<Point>> Path::flattened(double tolerance) const {
  std::vector<std::vector<Point>> polys;
  Point cur{};
  for (const auto& e : elements_) {
    switch (e.kind) {
      case Kind::move:
        polys.push_back({e.p[0]});
        cur = e.p[0];
        break;
      case Kind::line:
        polys.back().push_back(e.p[0]);
        cur = e.p[0];
        break;
      case Kind::quad:
        flatten_quad(cur, e.p[0], e.p[1], tolerance, polys.back());
        cur = e.p[1];
        break;
      case Kind::cubic:
        flatten_cubic(cur, e.p[0], e.p[1], e.p[2], tolerance, polys.back());
        cur = e.p[2];
        break;
      case Kind::close:
        cur = polys.back().front();
        break;
    }
  }
  return polys;
}

bool Path::contains(Point p, FillRule rule) const {
  int winding = 0, crossings = 0;
  for (const auto& poly : flattened()) {
    const std::size_t n = poly.size();
    for (std::size_t i = 0; i < n; ++i) {
      // The wrap to the first point treats open subpaths as closed.
      const Point a = poly[i], b = poly[(i + 1) % n];
      // Counts edges that cross the horizontal line through `p`. An end exactly at that height
      // belongs to one side only, so a shared corner is not counted twice, and level edges drop
      // out before the division by their height.
      if ((a.y <= p.y) != (b.y <= p.y)) {
        const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
        if (x > p.x) {
          winding += b.y > a.y ? 1 : -1;
          ++crossings;
        }
      }
    }
  }
  // Inside two nested squares drawn the same way, winding is 2 and crossings are 2: inside by
  // winding, outside by even-odd.
  return rule == FillRule::even_odd ? (crossings % 2) == 1 : winding != 0;
}

}  // namespace qv::ui
