#include "qv/ui/offscreen.h"

#include <cairo.h>

#include <cmath>

#include "../src/canvas_p.h"
#include "../src/image_p.h"
#include "qv/atomic_file.h"
#include "qv/manual_scheduler.h"

namespace qv::ui {

Result<OffscreenImage> OffscreenImage::create(Size points, double scale, Color background) {
  const double w = points.width * scale, h = points.height * scale;
  if (!std::isfinite(w) || !std::isfinite(h) || !(scale > 0) || w < 1 || h < 1 || w > 16384 || h > 16384)
    return fail("ui: image size out of range");
  OffscreenImage img;
  img.target_ = detail::make_image_target({0, 0, int(std::ceil(w - 1e-9)), int(std::ceil(h - 1e-9))});
  if (cairo_surface_status(img.target_->surface) != CAIRO_STATUS_SUCCESS)
    return fail("ui: cannot allocate image");
  img.scale_ = scale;
  img.size_ = points;
  if (background.alpha > 0) {
    cairo_set_source_rgba(img.target_->cr, background.red, background.green, background.blue,
                          background.alpha);
    cairo_paint(img.target_->cr);
  }
  return img;
}

void* detail::offscreen_surface(const OffscreenImage& image) {
  cairo_surface_flush(image.target_->surface);
  return image.target_->surface;
}

Canvas OffscreenImage::canvas() const {
  target_->redrawn = {};
  return Canvas(target_, Transform::scaling(scale_, scale_));
}

Canvas OffscreenImage::canvas_redrawing(const Rect& area) const {
  const Transform base = Transform::scaling(scale_, scale_);
  Canvas c(target_, base);
  c.clip(Path::rect(area));
  target_->redrawn = Path::rect(area).transformed(base).bounding_rect();
  return c;
}

int OffscreenImage::pixel_width() const {
  return target_->bounds.width;
}
int OffscreenImage::pixel_height() const {
  return target_->bounds.height;
}

Color OffscreenImage::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= pixel_width() || y >= pixel_height()) return Color::clear();
  cairo_surface_flush(target_->surface);
  const unsigned char* data = cairo_image_surface_get_data(target_->surface);
  const int stride = cairo_image_surface_get_stride(target_->surface);
  const std::uint32_t v = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
  const double a = ((v >> 24) & 0xff) / 255.0;
  if (a == 0) return Color::clear();
  auto ch = [&](int shift) { return ((v >> shift) & 0xff) / 255.0 / a; };
  return {ch(16), ch(8), ch(0), a};
}

std::vector<std::uint32_t> OffscreenImage::argb() const {
  cairo_surface_flush(target_->surface);
  const unsigned char* data = cairo_image_surface_get_data(target_->surface);
  const int stride = cairo_image_surface_get_stride(target_->surface);
  std::vector<std::uint32_t> out;
  out.reserve(std::size_t(pixel_width()) * pixel_height());
  for (int y = 0; y < pixel_height(); ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    out.insert(out.end(), row, row + pixel_width());
  }
  return out;
}

Result<std::string> OffscreenImage::png() const {
  cairo_surface_flush(target_->surface);
  std::string bytes;
  auto sink = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  if (cairo_surface_write_to_png_stream(target_->surface, sink, &bytes) != CAIRO_STATUS_SUCCESS)
    return fail("ui: PNG encoding failed");
  return bytes;
}

Status OffscreenImage::write_png(const std::filesystem::path& path) const {
  auto bytes = png();
  if (!bytes) return fail(bytes.error());
  return write_file_atomically(path, *bytes);
}

Image OffscreenImage::to_image() const {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(std::size_t(pixel_width()) * pixel_height() * 4);
  for (int y = 0; y < pixel_height(); ++y)
    for (int x = 0; x < pixel_width(); ++x) {
      const Color c = pixel(x, y);
      for (double v : {c.red, c.green, c.blue, c.alpha}) rgba.push_back(std::uint8_t(std::lround(v * 255)));
    }
  auto img = Image::from_rgba(pixel_width(), pixel_height(), rgba);
  return img ? *img : Image();
}

Result<OffscreenImage> render(ViewRuntime& runtime, double scale, Color background) {
  auto img = OffscreenImage::create(runtime.size(), scale, background);
  if (!img) return img;
  runtime.update();
  Canvas c = img->canvas();
  runtime.draw(c);
  return img;
}

std::optional<Rect> repaint(ViewRuntime& runtime, OffscreenImage& picture, std::optional<Rect> area,
                            Color background) {
  const double s = picture.scale();
  if (area) {
    const double x0 = std::floor(area->x * s) / s, y0 = std::floor(area->y * s) / s;
    const double x1 = std::ceil(area->max_x() * s) / s, y1 = std::ceil(area->max_y() * s) / s;
    area = Rect{x0, y0, x1 - x0, y1 - y0};
  }
  cairo_t* cr = cairo_create(static_cast<cairo_surface_t*>(detail::offscreen_surface(picture)));
  cairo_scale(cr, s, s);
  if (area) {
    cairo_rectangle(cr, area->x, area->y, area->width, area->height);
    cairo_clip(cr);
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, background.red, background.green, background.blue, background.alpha);
  cairo_paint(cr);
  cairo_destroy(cr);
  Canvas c = area ? picture.canvas_redrawing(*area) : picture.canvas();
  runtime.draw(c);
  return area;
}

std::optional<Rect> render_changes(ViewRuntime& runtime, OffscreenImage& picture, Color background) {
  runtime.update();
  std::optional<Rect> area = runtime.take_damage();
  if (picture.size() != runtime.size()) area.reset();
  if (area && area->empty()) return area;
  return repaint(runtime, picture, area, background);
}

Result<OffscreenImage> render_view(const View& view, Size size, double scale, Color background) {
  ManualScheduler sched;
  ViewRuntime rt(sched, [view] { return view; });
  rt.set_size(size);
  return render(rt, scale, background);
}

}  // namespace qv::ui
