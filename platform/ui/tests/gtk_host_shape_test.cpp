// The shape of a GTK host window without a compositing manager (Xvfb has none): where the window draws
// nothing a transparent window would show black, so only the inside of the opaque outline is shown —
// rounded corners and all — and the desktop shows through everywhere else. Screenshots are saved as
// gtk_host_shape_*.png.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>

#include "gtk_test_loop.h"
#include "qv/ui/gtk_host.h"

// The X headers come last: their macros clash with names in ours.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

using namespace qv::ui;

namespace {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The screen's pixel at (x, y).
Rgb pixel_at(GdkPixbuf* shot, int x, int y) {
  const guchar* p =
      gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
  return {p[0], p[1], p[2]};
}
bool is_white(Rgb c) {
  return c.r > 245 && c.g > 245 && c.b > 245;
}
bool is_black(Rgb c) {
  return c.r < 10 && c.g < 10 && c.b < 10;
}

GdkPixbuf* screenshot() {
  return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, 800, 400);
}

}  // namespace

TEST(GtkHostShape, WithoutACompositorOnlyTheOutlineIsShown) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
  // A white desktop.
  Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XSetWindowBackground(d, DefaultRootWindow(d), WhitePixel(d, DefaultScreen(d)));
  XClearWindow(d, DefaultRootWindow(d));

  // The view draws a dark grey pill inside a 400 × 200 window and nothing elsewhere.
  auto sched = qv::make_glib_scheduler();
  auto root = [] { return fill(Shape::rounded_rect(40, CornerStyle::circular), Color::rgb(0.3, 0.3, 0.3)); };
  GtkViewWindow win(*sched, root, {.title = "forma", .size = {400, 200}, .decorated = false});
  win.move({200, 100});
  win.show();
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 0; }));

  struct Case {
    const char* name;
    std::optional<Path> outline;
    bool corners_show_desktop;
  };
  // Without a shape, or with a rectangle, the transparent corners show black; with the pill's own outline
  // the desktop shows there.
  const Case cases[] = {
      {"outline", Path::rounded_rect({0, 0, 400, 200}, 40, CornerStyle::circular), true},
      {"rectangle", Path::rect({0, 0, 400, 200}), false},
      {"outline_again", Path::rounded_rect({0, 0, 400, 200}, 40, CornerStyle::circular), true},
      {"none", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win.set_opaque_shape(c.outline);
    // A corner 3 points in from the window's top-left and bottom-right corners.
    const auto corners_white = [](GdkPixbuf* shot) {
      return is_white(pixel_at(shot, 203, 103)) && is_white(pixel_at(shot, 596, 296));
    };
    GdkPixbuf* shot = nullptr;
    pump_until(
        [&] {
          if (shot) g_object_unref(shot);
          shot = screenshot();
          return corners_white(shot) == c.corners_show_desktop;
        },
        2000);
    gdk_pixbuf_save(shot, (std::string(QV_UI_TEST_OUT) + "/gtk_host_shape_" + c.name + ".png").c_str(), "png",
                    nullptr, nullptr);
    EXPECT_EQ(corners_white(shot), c.corners_show_desktop);
    if (!c.corners_show_desktop) {
      EXPECT_TRUE(is_black(pixel_at(shot, 203, 103)));
    }
    // The pill itself, up to the middle of every edge, is shown either way; outside the window the desktop.
    for (auto [x, y] : {std::pair{400, 200}, {201, 200}, {598, 200}, {400, 101}, {400, 298}}) {
      const Rgb p = pixel_at(shot, x, y);
      EXPECT_TRUE(p.r > 60 && p.r < 90 && p.g == p.r) << x << "," << y << ": " << p.r;
    }
    EXPECT_TRUE(is_white(pixel_at(shot, 195, 200)));
    g_object_unref(shot);
  }
}
