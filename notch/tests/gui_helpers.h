// For the notch's GUI tests on an X server: the display, running the main loop until something holds,
// and screenshots of the whole screen. Include it after the project's own headers (the X headers' macros
// clash with names in ours).
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace qv::notch::gui {

inline Display* xdisplay() {
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// Opens the display for a test of the notch, whose screen has the virtual notch (whatever the environment
// said); with `white`, the desktop behind the windows is white, so the black notch shows against it.
inline bool open_notch_display(bool white = true) {
  ::unsetenv("QEL_VESK_SEM_NOTCH");
  if (!gtk_init_check(nullptr, nullptr)) return false;
  if (white) {
    Display* d = xdisplay();
    XSetWindowBackground(d, DefaultRootWindow(d), WhitePixel(d, DefaultScreen(d)));
    XClearWindow(d, DefaultRootWindow(d));
  }
  return true;
}

// Runs the main loop until `done` holds; false after `limit` of real time.
template <class F>
bool spin_until(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    XSync(xdisplay(), False);
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}
// Lets the main loop run for `ms` of real time (frames and ticks happen on their own clocks).
inline void spin_for(int ms) {
  spin_until([] { return false; }, std::chrono::milliseconds(ms));
}

// Whether the X server hands `top`'s window a click at screen point (`x`, `y`): outside the window's input
// shape a click falls through to whatever lies below. (Asks the server; link Xext to use it.)
inline bool takes_pointer_at(GtkWidget* top, int x, int y) {
  GdkWindow* gw = gtk_widget_get_window(top);
  if (!gw || !gdk_window_is_viewable(gw)) return false;
  int ox = 0, oy = 0;
  gdk_window_get_origin(gw, &ox, &oy);
  const int scale = gdk_window_get_scale_factor(gw);
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(xdisplay(), GDK_WINDOW_XID(gw), ShapeInput, &count, &ordering);
  bool inside = false;
  for (int i = 0; i < count && !inside; ++i) {
    const int rx = ox + rects[i].x / scale, ry = oy + rects[i].y / scale;
    inside = x >= rx && y >= ry && x < rx + rects[i].width / scale && y < ry + rects[i].height / scale;
  }
  if (rects) XFree(rects);
  return inside;
}

// The first text view inside `w`, if any: a field's hosted widget.
inline GtkWidget* find_text_view(GtkWidget* w) {
  if (GTK_IS_TEXT_VIEW(w)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GtkWidget* found = nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* k = kids; k && !found; k = k->next) found = find_text_view(GTK_WIDGET(k->data));
  g_list_free(kids);
  return found;
}

// The screen's pixels (1600 × 1200), saved as `folder`/`name`.png; the caller unrefs it.
inline GdkPixbuf* screenshot(const std::filesystem::path& folder, const std::string& name) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, 1600, 1200);
  std::filesystem::create_directories(folder);
  gdk_pixbuf_save(shot, (folder / (name + ".png")).c_str(), "png", nullptr, nullptr);
  return shot;
}

}  // namespace qv::notch::gui
