// Colours of the view kit: sRGB components in 0…1 with an opacity, not premultiplied.
#pragma once

#include <cstdint>

namespace qv::ui {

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend constexpr bool operator==(const Color&, const Color&) = default;

  static constexpr Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
  // From 8-bit components, as colours are often given.
  static constexpr Color rgb8(int r, int g, int b, double a = 1) {
    return {r / 255.0, g / 255.0, b / 255.0, a};
  }
  static constexpr Color white(double opacity = 1) { return {1, 1, 1, opacity}; }
  static constexpr Color black(double opacity = 1) { return {0, 0, 0, opacity}; }
  static constexpr Color clear() { return {0, 0, 0, 0}; }

  constexpr Color opacity(double k) const { return {red, green, blue, alpha * k}; }
};

}  // namespace qv::ui
