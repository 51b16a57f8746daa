// Geometry values of the view kit: points, sizes, rectangles, insets and affine transforms. Coordinates
// are points with y growing downwards; a transform maps points the way the drawing layer does.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <span>

namespace qv::ui {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Point {
  double x = 0;
  double y = 0;
  friend constexpr bool operator==(Point, Point) = default;
  constexpr Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  constexpr Point operator-(Point o) const { return {x - o.x, y - o.y}; }
  constexpr Point operator*(double k) const { return {x * k, y * k}; }
};

inline double distance(Point a, Point b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}
inline Point lerp(Point a, Point b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

struct Size {
  double width = 0;
  double height = 0;
  friend constexpr bool operator==(Size, Size) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend constexpr bool operator==(const Rect&, const Rect&) = default;

  constexpr Point origin() const { return {x, y}; }
  constexpr Size size() const { return {width, height}; }
  constexpr double min_x() const { return x; }
  constexpr double min_y() const { return y; }
  constexpr double max_x() const { return x + width; }
  constexpr double max_y() const { return y + height; }
  constexpr double mid_x() const { return x + width / 2; }
  constexpr double mid_y() const { return y + height / 2; }
  constexpr Point center() const { return {mid_x(), mid_y()}; }
  constexpr bool empty() const { return !(width > 0) || !(height > 0); }
  constexpr bool contains(Point p) const {
    return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height;
  }
  constexpr Rect inset(double d) const { return {x + d, y + d, width - 2 * d, height - 2 * d}; }
  constexpr Rect offset(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
  static constexpr Rect from(Point o, Size s) { return {o.x, o.y, s.width, s.height}; }
};

// The smallest rectangle holding both; an empty rectangle counts as nothing.
inline Rect unite(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  return {x0, y0, std::max(a.max_x(), b.max_x()) - x0, std::max(a.max_y(), b.max_y()) - y0};
}
// The smallest rectangle holding all of them.
inline Rect unite(std::span<const Rect> rects) {
  Rect all;
  for (const Rect& r : rects) all = unite(all, r);
  return all;
}
inline Rect intersect(const Rect& a, const Rect& b) {
  const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const double x1 = std::min(a.max_x(), b.max_x()), y1 = std::min(a.max_y(), b.max_y());
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

// Test output: "(x, y, w × h)".
inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
  os << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
  return os;
}

struct EdgeInsets {
  double top = 0;
  double leading = 0;
  double bottom = 0;
  double trailing = 0;
  friend constexpr bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
  static constexpr EdgeInsets all(double d) { return {d, d, d, d}; }
  static constexpr EdgeInsets horizontal(double d) { return {0, d, 0, d}; }
  static constexpr EdgeInsets vertical(double d) { return {d, 0, d, 0}; }
};

// A point in a unit square: (0, 0) is the top-left corner, (1, 1) the bottom-right. Anchors and
// alignments are given this way.
struct UnitPoint {
  double x = 0.5;
  double y = 0.5;
  friend constexpr bool operator==(UnitPoint, UnitPoint) = default;
  static constexpr UnitPoint center() { return {0.5, 0.5}; }
  static constexpr UnitPoint top_leading() { return {0, 0}; }
  static constexpr UnitPoint top() { return {0.5, 0}; }
  static constexpr UnitPoint top_trailing() { return {1, 0}; }
  static constexpr UnitPoint leading() { return {0, 0.5}; }
  static constexpr UnitPoint trailing() { return {1, 0.5}; }
  static constexpr UnitPoint bottom_leading() { return {0, 1}; }
  static constexpr UnitPoint bottom() { return {0.5, 1}; }
  static constexpr UnitPoint bottom_trailing() { return {1, 1}; }
  // The point of `r` this unit point names.
  constexpr Point in(const Rect& r) const { return {r.x + x * r.width, r.y + y * r.height}; }
};

constexpr double degrees(double deg) {
  return deg * std::numbers::pi / 180.0;
}

// An affine transform: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct Transform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  friend constexpr bool operator==(const Transform&, const Transform&) = default;

  static constexpr Transform identity() { return {}; }
  static constexpr Transform translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
  static constexpr Transform scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Transform rotation(double radians) {
    const double s = std::sin(radians), co = std::cos(radians);
    return {co, s, -s, co, 0, 0};
  }

  constexpr Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // Applies the linear part only (for vectors and lengths).
  constexpr Point apply_vector(Point p) const { return {a * p.x + c * p.y, b * p.x + d * p.y}; }

  // This transform followed by `next`: (this.then(next)).apply(p) == next.apply(this.apply(p)).
  constexpr Transform then(const Transform& n) const {
    return {a * n.a + b * n.c, a * n.b + b * n.d,          c * n.a + d * n.c,
            c * n.b + d * n.d, tx * n.a + ty * n.c + n.tx, tx * n.b + ty * n.d + n.ty};
  }
  // Transforms that add a step before this one, the way a graphics context's translate/scale/rotate do.
  constexpr Transform translated(double dx, double dy) const { return translation(dx, dy).then(*this); }
  constexpr Transform scaled(double sx, double sy) const { return scaling(sx, sy).then(*this); }
  Transform rotated(double radians) const { return rotation(radians).then(*this); }

  constexpr double determinant() const { return a * d - b * c; }
  // False for transforms that collapse the plane (or hold a NaN/infinity): nothing can be drawn through them.
  bool invertible() const {
    const double det = determinant();
    return std::isfinite(det) && std::isfinite(tx) && std::isfinite(ty) && std::fabs(det) > 1e-12;
  }
  Transform inverted() const {
    const double det = determinant();
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
  }
};

}  // namespace qv::ui
