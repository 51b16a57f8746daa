// Private parts of the canvas shared by the backends and the kit's drawing code. Only files of
// platform/ui include this (and with it cairo).
#pragma once

#include <cairo.h>

#include <memory>
#include <vector>

#include "qv/ui/canvas.h"

namespace qv::ui::detail {

// Integer device rectangle, in pixels of the root surface.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

// A surface a canvas draws on. Owns one reference to `surface` and the cairo context on it. Coordinates
// given to `cr` are device pixels of the root surface (layers carry a device offset).
struct Target {
  Target(cairo_surface_t* surface, PixelRect bounds);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  cairo_surface_t* surface;
  cairo_t* cr;
  PixelRect bounds;
  // The part of a kept frame drawn again (device pixels), when a host clipped its canvas to it: a blur or
  // shadow inside still sees what lies around it within its reach, so the part comes out as in a whole
  // frame.
  Rect redrawn;
};

// Makes an ARGB image target covering `bounds` of the root's device space.
std::shared_ptr<Target> make_image_target(PixelRect bounds);

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// The clip of a canvas: device-space outlines that all intersect, and at most one alpha mask.
struct ClipState {
  struct Entry {
    Path device_path;
    FillRule rule;
  };
  std::vector<Entry> paths;
  std::shared_ptr<cairo_surface_t> mask;  // A8, device offset set; null: no mask
  PixelRect mask_bounds;
};

// Appends `path` to the cairo context as it stands (no transform applied here).
void append_path(cairo_t* cr, const Path& path);
// Appends `path` with every point taken through `t` first.
void append_path(cairo_t* cr, const Path& path, const Transform& t);
// True when every coordinate of the path is finite.
bool path_is_finite(const Path& path);

// Pixel filters on a premultiplied ARGB32 image surface.
void blur_surface(cairo_surface_t* surface, double sigma_pixels);
void saturate_surface(cairo_surface_t* surface, double amount);
void multiply_surface(cairo_surface_t* surface, const Color& color);

}  // namespace qv::ui::detail
