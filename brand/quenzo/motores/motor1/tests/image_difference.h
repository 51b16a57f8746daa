// How far two pictures of the same size lie apart, channel by channel, and a stored PNG's pixels: for the
// tests that hold the drawing to stored pictures and to the plain way of drawing it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "qv/ui/image.h"
#include "qv/ui/offscreen.h"

namespace qv::quenzo::testing {

// Largest difference of one 8-bit channel between two premultiplied pixels.
inline int channel_difference(std::uint32_t a, std::uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 32; shift += 8)
    most = std::max(most, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
  return most;
}

struct ImageDifference {
  int largest = 0;         // of 255, over all channels of all pixels
  std::size_t over = 0;    // pixels with a channel more than `near` apart
  std::size_t figure = 0;  // pixels that are not the background (the first pixel) in either picture
};

inline ImageDifference image_difference(const std::vector<std::uint32_t>& a,
                                        const std::vector<std::uint32_t>& b, int near) {
  ImageDifference out;
  if (a.empty() || a.size() != b.size()) {
    out.largest = 255;
    return out;
  }
  const std::uint32_t background = a.front();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int d = channel_difference(a[i], b[i]);
    out.largest = std::max(out.largest, d);
    if (d > near) ++out.over;
    if (a[i] != background || b[i] != background) ++out.figure;
  }
  return out;
}

// The premultiplied pixels of a stored PNG, drawn unscaled on a clear image of its size; empty when it
// cannot be read.
inline std::vector<std::uint32_t> stored_pixels(const std::filesystem::path& file) {
  const auto image = ui::Image::from_file(file.string());
  if (!image) return {};
  const double w = image->pixel_width(), h = image->pixel_height();
  auto target = ui::OffscreenImage::create({w, h}, 1);
  if (!target) return {};
  ui::Canvas canvas = target->canvas();
  canvas.draw_image(*image, ui::Rect{0, 0, w, h});
  return target->argb();
}

}  // namespace qv::quenzo::testing
