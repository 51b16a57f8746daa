/*
 * Turns raw RGBA pixels or encoded image data into an image that shares one cairo surface. Encoded
 * data takes a single path through a gdk-pixbuf loader, with or without size limits, and both
 * sources end in the same copy to premultiplied ARGB32. Failures come back as error results with a
 * message.
 */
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
  // Cairo reports failure through the status of the surface it returns, not by null, and even a
  // failed surface is released.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    // Widened before multiplying, so the offset of a late row in a large image does not overflow
    // an int.
    const std::uint8_t* in = src + std::size_t(y) * src_stride;
    auto* out = reinterpret_cast<std::uint32_t*>(dst + std::size_t(y) * stride);
    for (int x = 0; x < w; ++x, in += channels) {
      const unsigned a = channels == 4 ? in[3] : 255;
      // Adding 127 rounds to the nearest: alpha 128 and colour 200 give (25600 + 127) / 255 = 100,
      // while alpha 255 leaves the colour as it was.
      auto pm = [a](unsigned c) { return (c * a + 127) / 255; };
      out[x] = (a << 24) | (pm(in[0]) << 16) | (pm(in[1]) << 8) | pm(in[2]);
    }
  }
  // Cairo has to be told that the pixels were written directly, or it may go on using what it had
  // cached.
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
  // The signs are checked first, as a negative side would become a huge std::size_t. A 2 × 3 image
  // must bring exactly 24 bytes.
  if (width <= 0 || height <= 0 || rgba.size() != std::size_t(width) * height * 4)
    return fail("ui: image size does not match its pixels");
  cairo_surface_t* s = surface_from_rgba(width, height, rgba.data(), width * 4, 4);
  if (!s) return fail("ui: image too large");
  Image img;
  // The Impl takes over the surface's only reference, so it is not destroyed here.
  img.impl_ = std::make_shared<const Impl>(s);
  return img;
}

namespace {

bool within(const ImageLimits& limits, int w, int h) {
  // Both limits are inclusive. The product is taken in 64 bits because 50000 × 50000 already
  // exceeds an int.
  return w > 0 && h > 0 && w <= limits.max_side && h <= limits.max_side &&
         std::int64_t(w) * h <= limits.max_pixels;
}

// Carries the limits into the loader's callback and the refused size back out for the error
// message.
struct SizeCheck {
  const ImageLimits* limits;
  bool over = false;
  int width = 0, height = 0;
};

}  // namespace

// Feeds `bytes` to a loader; with `limits`, stops as soon as the image declares a size over them.
Result<Image> Image::decode(std::span<const std::uint8_t> bytes, const ImageLimits* limits) {
  if (bytes.empty()) return fail("ui: empty image data");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  SizeCheck check{limits};
  if (limits) {
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer p) {
                       auto* c = static_cast<SizeCheck*>(p);
                       if (within(*c->limits, w, h)) return;
                       c->over = true;
                       c->width = w;
                       c->height = h;
                       // 0 × 0 stops the loader before it allocates the declared pixels (a PNG loader
                       // would otherwise allocate them all, and only then scale).
                       gdk_pixbuf_loader_set_size(l, 0, 0);
                     }),
                     &check);
  }
  GError* err = nullptr;
  bool ok = true;
  // In pieces, so an image that declares too large a size is left before most of it is decoded.
  constexpr std::size_t kPiece = 64 * 1024;
  for (std::size_t at = 0; ok && !check.over && at < bytes.size(); at += kPiece)
    ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(kPiece, bytes.size() - at), &err);
  // The loader is closed even after a failed write, as it must be before its release. The error is
  // passed only while none is set, because GLib does not allow one to be overwritten.
  ok = gdk_pixbuf_loader_close(loader, ok && !check.over ? &err : nullptr) && ok;
  if (check.over) {
    if (err) g_error_free(err);
    g_object_unref(loader);
    return fail("ui: image of " + std::to_string(check.width) + " × " + std::to_string(check.height) +
                " pixels is over the limit");
  }
  GdkPixbuf* pix = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pix) {
    std::string why = err ? err->message : "unreadable image";
    if (err) g_error_free(err);
    g_object_unref(loader);
    return fail("ui: " + why);
  }
  const int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix);
  // Checked again on the decoded picture, whose size need not be the one announced.
  if (limits && !within(*limits, w, h)) {
    g_object_unref(loader);
    return fail("ui: image of " + std::to_string(w) + " × " + std::to_string(h) +
                " pixels is over the limit");
  }
  const int channels = gdk_pixbuf_get_n_channels(pix);
  // The pixbuf belongs to the loader, so its pixels are copied before the loader is released. Rows
  // may be padded, hence the row stride.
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

Result<Image> Image::from_bytes(std::span<const std::uint8_t> bytes) {
  return decode(bytes, nullptr);
}

Result<Image> Image::from_untrusted_bytes(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  return decode(bytes, &limits);
}

Result<Image> Image::from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("ui: cannot open image " + path);
  // Reads the whole file before decoding it without limits; an empty file is refused there.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return from_bytes(bytes);
}

}  // namespace qv::ui
