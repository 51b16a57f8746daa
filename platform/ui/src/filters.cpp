// Pixel filters for composited layers: Gaussian blur (three box passes), saturation and colour multiply.
// All work on premultiplied ARGB32, which keeps them linear per pixel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "canvas_p.h"
#include "filters_p.h"

namespace qv::ui::detail {

namespace {

// Box widths whose three passes approximate a Gaussian of `sigma`.
std::vector<int> box_sizes(double sigma) {
  const int n = 3;
  const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
  int wl = int(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double w = wl;
  const double m_ideal = (12 * sigma * sigma - n * w * w - 4 * n * w - 3 * n) / (-4 * w - 4);
  const int m = int(std::round(m_ideal));
  std::vector<int> sizes;
  for (int i = 0; i < n; ++i) sizes.push_back(i < m ? wl : wu);
  return sizes;
}

// One box pass of radius r over `count` pixels spaced `step` apart, from src into dst.
void box_line(const std::uint32_t* src, std::uint32_t* dst, int count, int step, int r) {
  if (r <= 0) {
    for (int i = 0; i < count; ++i) dst[i * step] = src[i * step];
    return;
  }
  const int w = 2 * r + 1;
  std::uint32_t sum[4] = {0, 0, 0, 0};
  auto px = [&](int i) { return src[std::clamp(i, 0, count - 1) * step]; };
  auto add = [&](std::uint32_t v, int sign) {
    for (int c = 0; c < 4; ++c) sum[c] += sign * ((v >> (8 * c)) & 0xff);
  };
  // Pixels beyond the edge count as transparent, so blurred content fades out at the border.
  auto at = [&](int i) -> std::uint32_t { return (i < 0 || i >= count) ? 0u : px(i); };
  for (int i = -r; i <= r; ++i) add(at(i), 1);
  for (int i = 0; i < count; ++i) {
    std::uint32_t out = 0;
    for (int c = 0; c < 4; ++c) out |= ((sum[c] + w / 2) / w) << (8 * c);
    dst[i * step] = out;
    add(at(i + r + 1), 1);
    add(at(i - r), -1);
  }
}

}  // namespace

namespace {
thread_local long blurs = 0;
}  // namespace

long blur_count() {
  return blurs;
}

void blur_surface(cairo_surface_t* surface, double sigma) {
  if (!(sigma >= 0.5) || !std::isfinite(sigma)) return;
  ++blurs;
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface) / 4;
  auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface));
  if (!data || w == 0 || h == 0) return;
  // Beyond the surface's size a wider blur changes nothing that shows; this also keeps the box widths
  // within int.
  sigma = std::min(sigma, double(std::max(w, h)));
  std::vector<std::uint32_t> tmp(std::size_t(stride) * h);
  for (int box : box_sizes(sigma)) {
    const int r = (box - 1) / 2;
    for (int y = 0; y < h; ++y) box_line(data + y * stride, tmp.data() + y * stride, w, 1, r);
    for (int x = 0; x < w; ++x) box_line(tmp.data() + x, data + x, h, stride, r);
  }
  cairo_surface_mark_dirty(surface);
}

void saturate_surface(cairo_surface_t* surface, double amount) {
  if (!std::isfinite(amount) || amount == 1) return;
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = row[x];
      const double a = (v >> 24) & 0xff, r = (v >> 16) & 0xff, g = (v >> 8) & 0xff, b = v & 0xff;
      const double lum = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      auto mix = [&](double c) {
        return std::uint32_t(std::clamp(std::lround(lum + (c - lum) * amount), 0L, std::lround(a)));
      };
      row[x] = (std::uint32_t(a) << 24) | (mix(r) << 16) | (mix(g) << 8) | mix(b);
    }
  }
  cairo_surface_mark_dirty(surface);
}

void multiply_surface(cairo_surface_t* surface, const Color& color) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const double k[4] = {std::clamp(color.blue, 0.0, 1.0), std::clamp(color.green, 0.0, 1.0),
                       std::clamp(color.red, 0.0, 1.0), std::clamp(color.alpha, 0.0, 1.0)};
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      std::uint32_t out = 0;
      // Alpha scales the premultiplied colour channels too.
      for (int c = 0; c < 4; ++c)
        out |= std::uint32_t(std::lround(((row[x] >> (8 * c)) & 0xff) * k[c] * (c < 3 ? k[3] : 1)))
               << (8 * c);
      row[x] = out;
    }
  }
  cairo_surface_mark_dirty(surface);
}

}  // namespace qv::ui::detail
