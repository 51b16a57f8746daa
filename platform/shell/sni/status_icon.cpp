// The status item's icon as plain pixels: the checks and the template look, without the toolkit.
#include <algorithm>

#include "qv/shell/status_item.h"

namespace qv::shell {

namespace {
constexpr int kEdge = 2;  // width of the dark ring, in pixels
}  // namespace

bool valid_status_icon(const std::vector<StatusPixmap>& icon) {
  if (icon.empty()) return false;
  for (const StatusPixmap& p : icon) {
    if (p.width <= 0 || p.height <= 0 ||
        p.rgba.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4)
      return false;
  }
  return true;
}

StatusPixmap template_pixmap(const StatusPixmap& icon) {
  if (!valid_status_icon({icon})) return icon;
  const int w = icon.width;
  const int h = icon.height;
  auto alpha = [&](int x, int y) -> std::uint8_t {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return icon.rgba[(static_cast<std::size_t>(y) * w + x) * 4 + 3];
  };
  StatusPixmap out{w, h, std::vector<std::uint8_t>(icon.rgba.size())};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The ring: the strongest shape alpha within kEdge pixels.
      std::uint8_t ring = 0;
      for (int dy = -kEdge; dy <= kEdge; ++dy) {
        for (int dx = -kEdge; dx <= kEdge; ++dx) {
          if (dx * dx + dy * dy <= kEdge * kEdge) ring = std::max(ring, alpha(x + dx, y + dy));
        }
      }
      const std::uint8_t a = alpha(x, y);
      // White shape over a dark ring: the shape's own alpha decides how much white shows.
      const auto grey = static_cast<std::uint8_t>(0x20 + (0xff - 0x20) * a / 255);
      std::uint8_t* p = &out.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = p[1] = p[2] = grey;
      p[3] = std::max(a, ring);
    }
  }
  return out;
}

}  // namespace qv::shell
