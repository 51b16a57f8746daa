// Paths: outlines built of moves, lines, quadratic and cubic curves and closes, in the coordinates of
// whoever draws them. A path is a plain value; visiting its elements gives every point back.
#pragma once

#include <functional>
#include <vector>

#include "qv/ui/geometry.h"

namespace qv::ui {

enum class FillRule { non_zero, even_odd };

// Whether rounded corners are circular arcs or the smoother continuous curve used by the panel.
enum class CornerStyle { circular, continuous };

struct PathElement {
  enum class Kind { move, line, quad, cubic, close };
  Kind kind = Kind::move;
  // move/line: p[0]; quad: control p[0], end p[1]; cubic: controls p[0], p[1], end p[2].
  Point p[3] = {};
  friend bool operator==(const PathElement&, const PathElement&) = default;
};

class Path {
 public:
  Path() = default;

  Path& move_to(Point p);
  Path& line_to(Point p);
  Path& quad_to(Point control, Point end);
  Path& cubic_to(Point c1, Point c2, Point end);
  Path& close();

  // Arc of a circle around `center` from `start` to `end` (radians, 0 along +x, growing towards +y):
  // `clockwise` false runs in the direction of increasing angle. Joins the current point with a line.
  Path& add_arc(Point center, double radius, double start, double end, bool clockwise = false);
  Path& add_rect(const Rect& r);
  Path& add_rounded_rect(const Rect& r, double radius, CornerStyle style = CornerStyle::continuous);
  Path& add_ellipse(const Rect& r);
  Path& add_lines(const std::vector<Point>& points);
  Path& add_path(const Path& other);

  static Path rect(const Rect& r) { return Path().add_rect(r); }
  static Path rounded_rect(const Rect& r, double radius, CornerStyle style = CornerStyle::continuous) {
    return Path().add_rounded_rect(r, radius, style);
  }
  static Path ellipse(const Rect& r) { return Path().add_ellipse(r); }
  static Path capsule(const Rect& r);

  // Room for `count` elements in all, so that building a path of a known size allocates once.
  void reserve(std::size_t count) { elements_.reserve(count); }
  const std::vector<PathElement>& elements() const { return elements_; }
  bool empty() const { return elements_.empty(); }
  // The current point: the end of the last element (after a close, the start of that sub-path).
  Point current_point() const { return current_; }

  // Calls `visit` with every element in order.
  void for_each(const std::function<void(const PathElement&)>& visit) const;
  Path transformed(const Transform& t) const;
  // Bounds of every point, control points included (cheap, never smaller than the outline).
  Rect bounding_rect() const;
  // Whether the point lies inside the filled outline under `rule`.
  bool contains(Point p, FillRule rule = FillRule::non_zero) const;
  // The outline as straight segments, one polygon per sub-path; `tolerance` is the largest distance allowed
  // between a curve and its segments.
  std::vector<std::vector<Point>> flattened(double tolerance = 0.25) const;

  friend bool operator==(const Path&, const Path&) = default;

 private:
  void ensure_start();
  std::vector<PathElement> elements_;
  Point start_{};
  Point current_{};
  bool open_ = false;
};

}  // namespace qv::ui
