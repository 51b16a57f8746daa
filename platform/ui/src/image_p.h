#pragma once

#include <cairo.h>

#include "qv/ui/image.h"

namespace qv::ui {

// Owns one reference to an ARGB32 image surface whose pixels never change after creation.
struct Image::Impl {
  explicit Impl(cairo_surface_t* s) : surface(s) {}
  ~Impl() { cairo_surface_destroy(surface); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  cairo_surface_t* surface;
};

}  // namespace qv::ui
