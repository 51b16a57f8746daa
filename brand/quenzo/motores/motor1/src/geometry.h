// The mascot engine works in the view kit's geometry: points, sizes, colours and paths. Artwork units: x to
// the right, y downwards; 580 units are the view's height.
#pragma once

#include <cmath>

#include "qv/ui/color.h"
#include "qv/ui/geometry.h"
#include "qv/ui/path.h"

namespace qv::quenzo {

using ui::Color;
using ui::Path;
using ui::PathElement;
using ui::Point;
using ui::Size;

inline Point operator*(double k, Point p) {
  return {k * p.x, k * p.y};
}
inline Point operator/(Point p, double k) {
  return {p.x / k, p.y / k};
}
inline double length(Point p) {
  return std::hypot(p.x, p.y);
}

}  // namespace qv::quenzo
