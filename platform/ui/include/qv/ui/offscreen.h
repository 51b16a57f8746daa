// The offscreen backend: an ARGB image in memory that a canvas draws on, without a display. View tests,
// stills and the animation tool render this way and save PNG files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qv/result.h"
#include "qv/ui/canvas.h"
#include "qv/ui/runtime.h"

namespace qv::ui {

class OffscreenImage;
namespace detail {
// For backends in this library: the image's cairo surface (a cairo_surface_t*), borrowed.
void* offscreen_surface(const OffscreenImage& image);
}  // namespace detail

class OffscreenImage {
 public:
  // An image of `points` × `scale` pixels (rounded up), cleared to `background`. Fails for empty, huge or
  // non-finite sizes.
  static Result<OffscreenImage> create(Size points, double scale = 1, Color background = Color::clear());

  // A canvas on the image whose units are points (the scale is its base transform). The canvas borrows
  // the image: keep the image alive while drawing.
  Canvas canvas() const;

  int pixel_width() const;
  int pixel_height() const;
  double scale() const { return scale_; }
  Size size() const { return size_; }

  // The pixel at (x, y), unpremultiplied; transparent black outside the image.
  Color pixel(int x, int y) const;
  // Premultiplied 0xAARRGGBB pixels, row after row, with no padding.
  std::vector<std::uint32_t> argb() const;
  // The PNG encoding of the image.
  Result<std::string> png() const;
  // Writes the PNG atomically (temporary file, then rename).
  Status write_png(const std::filesystem::path& path) const;
  // A drawable copy of the pixels.
  Image to_image() const;

 private:
  friend void* detail::offscreen_surface(const OffscreenImage& image);
  std::shared_ptr<detail::Target> target_;
  double scale_ = 1;
  Size size_;
};

// Renders a hosted tree at its size (runtime.size()) and `scale`, after bringing it up to date.
Result<OffscreenImage> render(ViewRuntime& runtime, double scale = 1, Color background = Color::clear());
// Renders a view once at `size` points and `scale` (state starts fresh; nothing animates).
Result<OffscreenImage> render_view(const View& view, Size size, double scale = 1,
                                   Color background = Color::clear());

}  // namespace qv::ui
