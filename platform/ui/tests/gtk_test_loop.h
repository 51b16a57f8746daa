// The main loop and windows in GUI tests of the GTK host: X round trips take real time, so tests run the
// loop until what they wait for holds.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "qv/ui/geometry.h"
#include "qv/ui/offscreen.h"

template <class F>
GCallback qv_cb(F f) {
  return reinterpret_cast<GCallback>(f);
}

// Runs the main loop until `done` or a generous limit.
inline bool pump_until(const std::function<bool()>& done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    g_usleep(2000);
  }
  return done();
}

inline void pump(int ms) {
  pump_until([] { return false; }, ms);
}

// Where a realized window's top-left corner is on the screen.
inline qv::ui::Point origin_of(GtkWidget* window) {
  gint x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
  return {double(x), double(y)};
}

// How many of the window's pixels on the screen differ (by more than 1 in a channel) from `frame`, an
// opaque offscreen render of the same tree at the display's scale; -1 when the screen cannot be read or its
// pixels are not the frame's size.
inline int pixels_unlike(GtkWidget* window, const qv::ui::OffscreenImage& frame) {
  const qv::ui::Point at = origin_of(window);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), int(at.x), int(at.y),
                                               int(frame.size().width), int(frame.size().height));
  if (!shot) return -1;
  const int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
  if (width != frame.pixel_width() || height != frame.pixel_height()) {
    g_object_unref(shot);
    return -1;
  }
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  int differing = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const qv::ui::Color c = frame.pixel(x, y);
      const guchar* p = px + y * stride + x * channels;
      const double want[] = {c.red, c.green, c.blue};
      for (int i = 0; i < 3; ++i)
        if (std::abs(int(p[i]) - int(std::lround(want[i] * 255))) > 1) {
          ++differing;
          break;
        }
    }
  g_object_unref(shot);
  return differing;
}
