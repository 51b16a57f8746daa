// Small value types of the mascot engine's artwork space: points, sizes, colours and cubic paths.
// Artwork units: x to the right, y downwards; 580 units are the view's height.
#pragma once

#include <cmath>
#include <vector>

namespace qv::quenzo {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

inline Point operator+(Point a, Point b) {
  return {a.x + b.x, a.y + b.y};
}
inline Point operator-(Point a, Point b) {
  return {a.x - b.x, a.y - b.y};
}
inline Point operator*(double k, Point p) {
  return {k * p.x, k * p.y};
}
inline Point operator*(Point p, double k) {
  return {p.x * k, p.y * k};
}
inline Point operator/(Point p, double k) {
  return {p.x / k, p.y / k};
}
inline double length(Point p) {
  return std::hypot(p.x, p.y);
}

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// sRGB components in 0...1.
struct Color {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;
  bool operator==(const Color&) const = default;
};

// A path of closed cubic sub-paths, as the rig's outlines are built. The drawing layer turns it into its own
// path type; nothing here depends on one.
struct PathElement {
  enum class Kind { move, cubic, close };
  Kind kind = Kind::move;
  Point c1;  // control points, used by cubic only
  Point c2;
  Point to;  // end point (move and cubic)
  bool operator==(const PathElement&) const = default;
};

class Path {
 public:
  void move_to(Point p) { elements_.push_back({PathElement::Kind::move, {}, {}, p}); }
  void curve_to(Point c1, Point c2, Point to) { elements_.push_back({PathElement::Kind::cubic, c1, c2, to}); }
  void close() { elements_.push_back({PathElement::Kind::close, {}, {}, {}}); }
  void add_path(const Path& other) {
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
  }
  void reserve(std::size_t n) { elements_.reserve(n); }

  const std::vector<PathElement>& elements() const { return elements_; }
  bool empty() const { return elements_.empty(); }
  bool operator==(const Path&) const = default;

 private:
  std::vector<PathElement> elements_;
};

}  // namespace qv::quenzo
