#include "qv/ui/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fstream>
#include <iterator>

#include "image_p.h"

namespace qv::ui {

namespace {

// Copies unpremultiplied RGBA rows (with `has_alpha`, else RGB) into a new premultiplied ARGB32 surface.
cairo_surface_t* surface_from_rgba(int w, int h, const std::uint8_t* src, int src_stride, int channels) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* in = src + std::size_t(y) * src_stride;
    auto* out = reinterpret_cast<std::uint32_t*>(dst + std::size_t(y) * stride);
    for (int x = 0; x < w; ++x, in += channels) {
      const unsigned a = channels == 4 ? in[3] : 255;
      auto pm = [a](unsigned c) { return (c * a + 127) / 255; };
      out[x] = (a << 24) | (pm(in[0]) << 16) | (pm(in[1]) << 8) | pm(in[2]);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace

int Image::pixel_width() const {
  return impl_ ? cairo_image_surface_get_width(impl_->surface) : 0;
}
int Image::pixel_height() const {
  return impl_ ? cairo_image_surface_get_height(impl_->surface) : 0;
}

Result<Image> Image::from_rgba(int width, int height, std::span<const std::uint8_t> rgba) {
  if (width <= 0 || height <= 0 || rgba.size() != std::size_t(width) * height * 4)
    return fail("ui: image size does not match its pixels");
  cairo_surface_t* s = surface_from_rgba(width, height, rgba.data(), width * 4, 4);
  if (!s) return fail("ui: image too large");
  Image img;
  img.impl_ = std::make_shared<const Impl>(s);
  return img;
}

Result<Image> Image::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail("ui: empty image data");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* err = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err);
  ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok;
  GdkPixbuf* pix = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pix) {
    std::string why = err ? err->message : "unreadable image";
    if (err) g_error_free(err);
    g_object_unref(loader);
    return fail("ui: " + why);
  }
  const int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix);
  const int channels = gdk_pixbuf_get_n_channels(pix);
  cairo_surface_t* s =
      (gdk_pixbuf_get_bits_per_sample(pix) == 8 && (channels == 3 || channels == 4))
          ? surface_from_rgba(w, h, gdk_pixbuf_read_pixels(pix), gdk_pixbuf_get_rowstride(pix), channels)
          : nullptr;
  g_object_unref(loader);
  if (!s) return fail("ui: unsupported image layout");
  Image img;
  img.impl_ = std::make_shared<const Impl>(s);
  return img;
}

Result<Image> Image::from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("ui: cannot open image " + path);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return from_bytes(bytes);
}

}  // namespace qv::ui
