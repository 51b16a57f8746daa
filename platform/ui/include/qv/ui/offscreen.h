// The offscreen backend: an ARGB image in memory that a canvas draws on, without a display. View tests,
// stills and the animation tool render this way and save PNG files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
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
  // A canvas that draws `area` (in points) of the picture again, clipped to it: a blur or shadow inside
  // still sees what lies around the area, so it comes out as in a whole picture.
  Canvas canvas_redrawing(const Rect& area) const;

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
// Draws the tree again over `area` of `picture` (all of it when none), cleared to `background` first; the
// area is widened to whole pixels. Returns the area drawn.
std::optional<Rect> repaint(ViewRuntime& runtime, OffscreenImage& picture, std::optional<Rect> area,
                            Color background = Color::clear());
// Brings the tree up to date and draws again, over `picture` (its last frame at the runtime's size), only
// what changed since the runtime's damage was last taken. Returns the area drawn again (none: all of it).
std::optional<Rect> render_changes(ViewRuntime& runtime, OffscreenImage& picture,
                                   Color background = Color::clear());
// Renders a view once at `size` points and `scale` (state starts fresh; nothing animates).
Result<OffscreenImage> render_view(const View& view, Size size, double scale = 1,
                                   Color background = Color::clear());

}  // namespace qv::ui
