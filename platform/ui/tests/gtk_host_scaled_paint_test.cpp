// A display at scale 2 (GDK_SCALE): boxes painted straight onto the window are in device pixels, and the
// window shows what an offscreen render at scale 2 shows.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>

#include "gtk_test_loop.h"
#include "qv/ui/gtk_host.h"
#include "qv/ui/offscreen.h"

using namespace qv::ui;

TEST(GtkHostScaledPaint, AnimationPaintedAtScaleTwoMatchesTheOffscreenRender) {
  // Read when GDK opens the display, which this test does first in its process.
  setenv("GDK_SCALE", "2", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  double wall = 0;
  auto root = [] {
    return zstack(
        Alignment::center(),
        {color(Color::rgb(0.1, 0.3, 0.2)).frame(150, 90),
         timeline_view(1.0 / 60, false, [](const TimelineContext& c) {
           return fill(Shape::circle(), Color::rgb(0.9, std::fmod(0.2 * c.date, 1.0), 0.4)).frame(9.5, 9.5);
         }).offset(-37.25, 21.5)});
  };
  GtkViewWindow win(*sched, root, {.title = "Escala 2", .size = {170, 110}});
  ASSERT_EQ(gtk_widget_get_scale_factor(static_cast<GtkWidget*>(win.native_window())), 2);
  win.runtime().set_wall_clock([&] { return wall; });
  win.move({70, 60});
  win.show();
  // The orb draws anew only when the date moves it: each step below is a frame of its own.
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 0; }));
  const int direct = win.frames_painted_directly();
  for (int step = 1; step <= 8; ++step) {
    wall = step * 0.7;
    pump(80);
  }
  pump(150);
  EXPECT_GE(win.frames_painted_directly() - direct, 5);
  const auto whole = render(win.runtime(), 2, Color::black());
  ASSERT_TRUE(whole);
  EXPECT_EQ(pixels_unlike(static_cast<GtkWidget*>(win.native_window()), *whole), 0);
}
