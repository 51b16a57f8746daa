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

class Image {
 public:
  Image() = default;
  // Decodes PNG/JPEG/GIF/WebP (whatever the installed loaders read). Fails with a short reason.
  static Result<Image> from_bytes(std::span<const std::uint8_t> bytes);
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
  std::shared_ptr<const Impl> impl_;
};

}  // namespace qv::ui
