// Frames that only change a few boxes (an animating orb) are painted from the frame clock straight onto the
// window; everything else goes through GDK's paint cycle. Either way the window on the screen must show
// what an offscreen render of the same tree shows.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <string>

#include "gtk_test_loop.h"
#include "qv/ui/gtk_host.h"
#include "qv/ui/offscreen.h"

using namespace qv::ui;

namespace {

// A wall clock that runs with real time until frozen, so a timeline animates and its last frame can then
// be rendered offscreen as it was shown.
struct Wall {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool frozen = false;
  double at = 0;
  double operator()() {
    if (!frozen) at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return at;
  }
};

View orb(const TimelineContext& c) {
  return fill(Shape::circle(), Color::rgb(0.9, 0.5 + 0.4 * std::sin(c.date * 7), 0.4)).frame(14, 14);
}

GtkWidget* toplevel(GtkViewWindow& win) {
  return static_cast<GtkWidget*>(win.native_window());
}

// Freezes the animation, lets its last frame reach the screen, and counts the pixels that differ from an
// offscreen render of the tree.
int freeze_and_compare(GtkViewWindow& win, Wall& wall) {
  wall.frozen = true;
  pump(200);
  const auto whole = render(win.runtime(), 1, Color::black());
  if (!whole) return -1;
  return pixels_unlike(toplevel(win), *whole);
}

}  // namespace

TEST(GtkHostDirectPaint, AnimatingTimelineIsPaintedStraightOntoTheWindow) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  Wall wall;
  auto root = [] {
    return zstack(Alignment::center(), {color(Color::rgb(0.1, 0.3, 0.2)).frame(200, 140),
                                        text("Orbe").foreground(Color::white(0.8)).offset(30, -40),
                                        timeline_view(1.0 / 60, false, orb).offset(-61.5, 33.25)});
  };
  GtkViewWindow win(*sched, root, {.title = "Orbe", .size = {240, 160}});
  win.runtime().set_wall_clock([&] { return wall(); });
  win.move({90, 110});
  win.show();
  ASSERT_TRUE(pump_until([&] { return win.frames_painted_directly() > 2; }));

  const int draws = win.draw_signals(), direct = win.frames_painted_directly(), frames = win.frames_drawn();
  pump(500);
  const int painted = win.frames_painted_directly() - direct;
  EXPECT_GT(painted, 10);
  EXPECT_EQ(win.frames_drawn() - frames, painted) << "every frame of the animation is painted directly";
  EXPECT_EQ(win.draw_signals(), draws) << "GDK's paint cycle is not run for the animation";
  EXPECT_EQ(freeze_and_compare(win, wall), 0);

  // Shown again, GDK draws the whole window from the frame the animation left.
  win.hide();
  pump(100);
  const int before_map = win.draw_signals();
  win.show();
  ASSERT_TRUE(pump_until([&] { return win.draw_signals() > before_map; }));
  pump(100);
  const auto whole = render(win.runtime(), 1, Color::black());
  ASSERT_TRUE(whole);
  EXPECT_EQ(pixels_unlike(toplevel(win), *whole), 0);
}

// A hosted widget over the animating box would be painted over: such frames go through GDK's cycle, which
// draws the widget above the drawing.
TEST(GtkHostDirectPaint, HostedWidgetOverTheAnimatingBoxKeepsGdksCycle) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  Wall wall;
  auto root = [] {
    return zstack(Alignment::center(),
                  {color(Color::rgb(0.1, 0.3, 0.2)).frame(200, 140),
                   hstack(VAlign::center, 0,
                          {zstack(Alignment::center(), {timeline_view(1.0 / 60, false, orb),
                                                        color(Color::clear()).frame(30, 30).id("cover")}),
                           spacer()})
                       .padding(EdgeInsets::horizontal(40))});
  };
  GtkViewWindow win(*sched, root, {.title = "Coberto", .size = {240, 160}});
  win.runtime().set_wall_clock([&] { return wall(); });
  GtkWidget* cover = gtk_drawing_area_new();
  g_signal_connect(cover, "draw", qv_cb(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgb(cr, 1, 0, 1);
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   nullptr);
  win.host_widget("cover", cover);
  win.move({90, 110});
  win.show();
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(cover) && win.frames_drawn() > 3; }));

  const int draws = win.draw_signals(), direct = win.frames_painted_directly(), frames = win.frames_drawn();
  pump(400);
  EXPECT_GT(win.frames_drawn() - frames, 10);
  EXPECT_EQ(win.frames_painted_directly(), direct);
  EXPECT_GT(win.draw_signals() - draws, 10);

  wall.frozen = true;
  pump(200);
  const auto frame = win.runtime().frame_of("cover");
  ASSERT_TRUE(frame);
  const Point at = origin_of(toplevel(win));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), int(at.x + frame->x),
                                               int(at.y + frame->y), int(frame->width), int(frame->height));
  ASSERT_NE(shot, nullptr);
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* px = gdk_pixbuf_get_pixels(shot);
  int not_widget = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
      const guchar* p = px + y * stride + x * channels;
      if (p[0] != 255 || p[1] != 0 || p[2] != 255) ++not_widget;
    }
  g_object_unref(shot);
  EXPECT_EQ(not_widget, 0) << "the widget's pixels were painted over";
}

// A change that builds the tree again (a text that grows, a view that appears) is drawn by GDK's cycle; a
// change of one component's text, which the runtime gives as boxes, is painted with the animation. The
// window shows the offscreen render after each.
TEST(GtkHostDirectPaint, StructuralChangesLeaveTheWindowAsAWholeFrameDrawsIt) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  Wall wall;
  bool grown = false;
  struct Words : Observable {
    std::string text = "Oi";
  } words;
  auto root = [&] {
    std::vector<View> rows{
        text(grown ? "Um título bem mais comprido" : "Curto").foreground(Color::white(0.9)),
        component([&](Scope& s) {
          s.observe(words);
          return text(words.text).foreground(Color::rgb(0.9, 0.8, 0.3));
        }),
        timeline_view(1.0 / 60, false, orb)};
    if (grown) rows.push_back(color(Color::rgb(0.2, 0.4, 0.9)).frame(60, 16));
    return zstack(Alignment::center(), {color(Color::rgb(0.1, 0.3, 0.2)).frame(220, 150),
                                        vstack(HAlign::center, 6, std::move(rows))});
  };
  GtkViewWindow win(*sched, root, {.title = "Mudanças", .size = {240, 170}});
  win.runtime().set_wall_clock([&] { return wall(); });
  win.move({90, 110});
  win.show();
  ASSERT_TRUE(pump_until([&] { return win.frames_painted_directly() > 2; }));

  const int draws = win.draw_signals(), direct = win.frames_painted_directly();
  grown = true;
  win.runtime().invalidate();
  ASSERT_TRUE(pump_until([&] { return win.draw_signals() > draws; }));
  ASSERT_TRUE(pump_until([&] { return win.frames_painted_directly() > direct + 5; }))
      << "the animation is painted directly again";
  EXPECT_EQ(freeze_and_compare(win, wall), 0);

  wall.frozen = false;
  words.text = "Uma resposta que cresceu";
  words.changed();
  pump(300);
  EXPECT_EQ(freeze_and_compare(win, wall), 0);
}
