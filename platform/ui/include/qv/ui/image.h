// Bitmap images for drawing: decoded once from encoded bytes (PNG, JPEG, … through gdk-pixbuf) or made
// from pixels. An Image is an immutable shared value.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qv/result.h"
#include "qv/ui/geometry.h"

namespace qv::ui {

// How large an image from outside (a server's bytes) may be. Anything over is refused, never scaled: the
// declared size is checked before a pixel is decoded, and the decoded size again.
struct ImageLimits {
  int max_side = 8192;                           // pixels, for the width and the height each
  std::int64_t max_pixels = 16LL * 1024 * 1024;  // width × height: at most 64 MiB once decoded
};

class Image {
 public:
  Image() = default;
  // Decodes PNG/JPEG/GIF/WebP (whatever the installed loaders read). Fails with a short reason.
  static Result<Image> from_bytes(std::span<const std::uint8_t> bytes);
  // As from_bytes, for bytes from outside: refuses an image over `limits` (see ImageLimits).
  static Result<Image> from_untrusted_bytes(std::span<const std::uint8_t> bytes,
                                            const ImageLimits& limits = {});
  static Result<Image> from_file(const std::string& path);
  // From unpremultiplied RGBA bytes, row by row, width × height × 4 of them.
  static Result<Image> from_rgba(int width, int height, std::span<const std::uint8_t> rgba);

  bool valid() const { return impl_ != nullptr; }
  int pixel_width() const;
  int pixel_height() const;
  Size size() const { return {double(pixel_width()), double(pixel_height())}; }

  struct Impl;
  const Impl* impl() const { return impl_.get(); }

 private:
  static Result<Image> decode(std::span<const std::uint8_t> bytes, const ImageLimits* limits);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace qv::ui
