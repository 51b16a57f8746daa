// The main loop and windows in GUI tests of the GTK host: X round trips take real time, so tests run the
// loop until what they wait for holds.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>

#include "qv/ui/geometry.h"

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
