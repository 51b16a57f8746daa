// The notch window on a real X server (Xvfb, 1600 × 1200, no window manager, no compositor): the closed
// notch is drawn at the top centre of the screen in its own outline, a synthetic click into it opens the
// panel, and a click elsewhere, which the root window receives, closes it; a click on the panel's own
// popup menu, below the panel, leaves it open; files dragged from another window over the closed notch
// reach the panel's drop target. Screenshots are saved in build/notch/notch_gui/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "panel_rig.h"
#include "qv/testing/drag_source.h"

// The X headers come last: their macros (Status, None, ...) clash with names in ours.
#include "gui_helpers.h"

#include <X11/extensions/XTest.h>

namespace qv::notch {
namespace {

const std::filesystem::path kOut = std::filesystem::path(QV_NOTCH_TEST_OUT) / "notch_gui";

using gui::spin_for;
using gui::spin_until;
using gui::xdisplay;

GdkPixbuf* grab() {
  return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, 1600, 1200);
}
// The screen's pixels, saved as `name`.png.
GdkPixbuf* screenshot(const std::string& name) {
  return gui::screenshot(kOut, name);
}
struct Rgb {
  int r, g, b;
};
Rgb pixel(GdkPixbuf* p, int x, int y) {
  const guchar* px =
      gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
  return {px[0], px[1], px[2]};
}
bool black(Rgb c) {
  return c.r < 10 && c.g < 10 && c.b < 10;
}
bool white(Rgb c) {
  return c.r > 245 && c.g > 245 && c.b > 245;
}

// A point of the screen and what it must show: black (the notch or the panel), white (the desktop) or the
// orb's green.
enum class Shade { black, white, green };
struct Probe {
  int x, y;
  Shade shade;
  const char* what;
};
bool is(Rgb c, Shade shade) {
  switch (shade) {
    case Shade::black:
      return black(c);
    case Shade::white:
      return white(c);
    case Shade::green:
      return c.g > 150 && c.r < 100;
  }
  return false;
}
bool shows(GdkPixbuf* p, const std::vector<Probe>& probes) {
  for (const Probe& probe : probes) {
    if (!is(pixel(p, probe.x, probe.y), probe.shade)) return false;
  }
  return true;
}

// Grabs the screen until it shows the probes (the animations run on their own clocks), at most 5 s; saves
// the last grab as `name`.png and checks each probe on it.
void expect_screen(const std::string& name, const std::vector<Probe>& probes) {
  GdkPixbuf* shot = nullptr;
  spin_until([&] {
    // The loop runs dry before each grab: where a grab outlasts a frame (a sanitizer's build), the frame
    // clock would be due at every turn, and the posts that a frame which outlasted its period waits for
    // (at a lower priority) would never run.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (shot) g_object_unref(shot);
    shot = grab();
    return shows(shot, probes);
  });
  std::filesystem::create_directories(kOut);
  gdk_pixbuf_save(shot, (kOut / (name + ".png")).c_str(), "png", nullptr, nullptr);
  for (const Probe& probe : probes) {
    EXPECT_TRUE(is(pixel(shot, probe.x, probe.y), probe.shade)) << name << ": " << probe.what;
  }
  g_object_unref(shot);
}

void click(int x, int y, unsigned button = 1) {
  XTestFakeMotionEvent(xdisplay(), -1, x, y, 0);
  XTestFakeButtonEvent(xdisplay(), button, True, 0);
  XTestFakeButtonEvent(xdisplay(), button, False, 0);
  XFlush(xdisplay());
}

// Whether a window takes the pointer at (x, y): input shapes let it through everywhere else.
bool window_takes_pointer_at(int x, int y) {
  Display* d = xdisplay();
  Window child = 0;
  int cx = 0, cy = 0;
  XTranslateCoordinates(d, DefaultRootWindow(d), DefaultRootWindow(d), x, y, &cx, &cy, &child);
  return child != 0;
}

// The notch app's shared objects and its window on the real display; `parts` stand in for the panel's.
struct NotchOnScreen : gui::PanelRig {
  explicit NotchOnScreen(NotchRootView::Parts parts = {}) : PanelRig(Options{.parts = std::move(parts)}) {}

  // Waits until every press already made has been reported and what the controller posted for it ran.
  void settle_presses() {
    bool marked = false;
    auto sub = screens->on_button_press([&](const sys::PointerPress& p) {
      if (p.button == sys::MouseButton::middle) marked = true;
    });
    click(5, 1195, 2);  // a middle click, which the controller ignores, behind every earlier press
    ASSERT_TRUE(spin_until([&] { return marked; }));
    bool ran = false;
    scheduler->post([&] { ran = true; });
    ASSERT_TRUE(spin_until([&] { return ran; }));
  }
};

class NotchWindowGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A white desktop, so the black notch shows against it.
    ASSERT_TRUE(gui::open_notch_display());
  }
};

TEST_F(NotchWindowGui, ClosedNotchAtTheTopCentreOpensOnAClickAndClosesOnAClickElsewhere) {
  NotchOnScreen app;
  ASSERT_TRUE(app.screens);
  NotchModel& model = *app.model;
  NotchWindowController& controller = *app.controller;

  // The first tick shows the closed notch: 180 + 76 wide and 32 high at the top centre (x 800).
  ASSERT_TRUE(spin_until([&] { return controller.panel().visible(); }));
  EXPECT_EQ(controller.panel().frame(), (ui::Rect{440, 0, 720, 380}));
  EXPECT_EQ(model.notch_width(), 180);
  EXPECT_EQ(model.notch_height(), 32);
  constexpr Shade B = Shade::black, W = Shade::white;
  expect_screen("closed", {{800, 16, B, "the notch's middle"},
                           {800 - 120, 4, B, "the notch's left ear"},
                           {800 - 110, 18, Shade::green, "the orb on the left ear"},
                           {800 - 140, 16, W, "just outside the 256-point shape"},
                           {800 - 128 + 7, 31, W, "the shape's rounded lower corner"},
                           {800, 60, W, "below the notch"},
                           {100, 100, W, "the desktop"}});

  click(800, 16);
  ASSERT_TRUE(spin_until([&] { return model.open(); }));
  // Once the closed notch's orb and glow have faded out, the opening has settled.
  expect_screen("open", {{800, 250, B, "the panel's lower middle"},
                         {800 - 300, 100, B, "the panel's left side"},
                         {800 - 110, 18, B, "where the closed notch's orb was"},
                         {800, 36, B, "where the closed notch's glow was"},
                         {800 - 345, 100, W, "outside the 660-point panel"},
                         {800, 330, W, "below the panel"}});

  click(200, 700);  // the root window, no window of ours
  ASSERT_TRUE(spin_until([&] { return !model.open(); }));
  expect_screen("closed_again", {{800, 16, B, "the notch's middle"},
                                 {800 - 110, 18, Shade::green, "the orb on the left ear"},
                                 {800, 250, W, "where the panel was"}});

  // A click that falls through the closed window, away from the notch, changes nothing. The controller
  // heard of it before this listener did, and its work was posted before the marker.
  bool heard = false;
  bool marked = false;
  ui::Connection listener = app.screens->on_button_press([&](const sys::PointerPress& press) {
    if (!press.own_window) heard = true;
  });
  click(500, 300);
  ASSERT_TRUE(spin_until([&] { return heard; }));
  app.scheduler->post([&] { marked = true; });
  ASSERT_TRUE(spin_until([&] { return marked; }));
  EXPECT_FALSE(model.open());
}

// The popup menu shown now, if any.
GtkWidget* shown_menu() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    GtkWidget* child = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) found = child;
  }
  g_list_free(all);
  return found;
}

// The centre of a menu's item on the screen.
std::pair<int, int> item_centre(GtkWidget* menu, int index) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget* item = GTK_WIDGET(g_list_nth_data(items, guint(index)));
  g_list_free(items);
  GtkWidget* top = gtk_widget_get_toplevel(item);
  int x = 0, y = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(item, top, gtk_widget_get_allocated_width(item) / 2,
                                   gtk_widget_get_allocated_height(item) / 2, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + x, oy + y};
}

// While a popup menu of ours holds the pointer, the server reports its press twice; neither copy is a
// click into another app, so choosing an item that lies below the open panel's hot area leaves it open.
TEST_F(NotchWindowGui, AClickOnTheContextMenuBelowThePanelLeavesItOpen) {
  std::string chosen;
  NotchRootView::Parts parts;
  parts.context_menu = [&](const NotchRootView::Context&) {
    std::vector<ui::MenuItem> items;
    for (const char* title : {"Um", "Dois", "Três", "Quatro", "Cinco", "Seis", "Sete", "Oito"})
      items.push_back({title, [&chosen, title] { chosen = title; }});
    return items;
  };
  NotchOnScreen app(std::move(parts));
  ASSERT_TRUE(app.screens);
  NotchModel& model = *app.model;
  ASSERT_TRUE(spin_until([&] { return app.controller->panel().visible(); }));

  click(800, 16);
  ASSERT_TRUE(spin_until([&] { return model.open(); }));
  // A secondary click low in the open panel, once tracking lets the pointer in there and the opening
  // panel has grown to it: the menu hangs below the hot area's 308 points.
  XTestFakeMotionEvent(xdisplay(), -1, 800, 280, 0);
  ASSERT_TRUE(spin_until([&] { return window_takes_pointer_at(800, 280); }));
  ASSERT_TRUE(spin_until([&] {
    return !app.controller->panel().runtime().context_menu_at({360, 280}).empty();
  }));
  click(800, 280, 3);
  ASSERT_TRUE(spin_until([&] { return shown_menu() != nullptr; }));
  GtkWidget* menu = shown_menu();
  ASSERT_NE(menu, nullptr);
  const auto [x, y] = item_centre(menu, 7);
  ASSERT_GT(y, 308 + 20);
  // The menu as drawn: the last item's title shows on its row once GTK has painted it.
  EXPECT_TRUE(spin_until([&, x = x, y = y] {
    GdkPixbuf* shot = screenshot("context_menu");
    bool drawn = false;
    for (int dx = -50; dx <= 50 && !drawn; ++dx) drawn = !white(pixel(shot, x + dx, y));
    g_object_unref(shot);
    return drawn;
  }));
  click(x, y);
  ASSERT_TRUE(spin_until([&] { return chosen == "Oito"; }));
  app.settle_presses();
  EXPECT_TRUE(model.open());
  EXPECT_EQ(shown_menu(), nullptr);

  // A click into another app still closes it.
  click(200, 700);
  EXPECT_TRUE(spin_until([&] { return !model.open(); }));
}

// Drops reach the notch window only where its input shape lets the pointer in: the hot area, which
// tracking opens as soon as the pointer, dragging, comes over the closed notch.
TEST_F(NotchWindowGui, FilesDraggedOverTheClosedNotchReachItsDropTarget) {
  std::vector<std::string> dropped;
  int drags_over = 0;
  NotchModel* shared_model = nullptr;
  NotchRootView::Parts parts;
  // As the panel does: a drag over the closed notch opens it on the drop tab.
  parts.gestures = [&](ui::View root, const NotchRootView::Context&) {
    return root.on_drop(
        [&](const ui::DropInfo& drop) {
          dropped = drop.uris;
          return true;
        },
        [&](bool over) {
          if (!over) return;
          ++drags_over;
          if (shared_model->open()) return;
          shared_model->set_tab(NotchTab::drop);
          shared_model->set_open(true);
        });
  };
  NotchOnScreen app(std::move(parts));
  ASSERT_TRUE(app.screens);
  shared_model = app.model.get();
  ASSERT_TRUE(spin_until([&] { return app.controller->panel().visible(); }));

  // Another window (a file manager stands in) offers a file and a link.
  auto source = testing::DragSourceWindow::uris(
      200, 600, {"file:///tmp/relat%C3%B3rio%20final.pdf", "https://exemplo.com/a"});
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(source.window()); }));
  const auto [sx, sy] = source.centre();
  XTestFakeMotionEvent(xdisplay(), -1, sx, sy, 0);
  XTestFakeButtonEvent(xdisplay(), 1, True, 0);
  // Over to the closed notch, then a few small moves on it as a hand makes.
  for (int i = 1; i <= 20; ++i) {
    XTestFakeMotionEvent(xdisplay(), -1, sx + (800 - sx) * i / 20, sy + (16 - sy) * i / 20, 0);
    spin_for(20);
  }
  for (int i = 0; i < 60 && !app.model->open(); ++i) {
    XTestFakeMotionEvent(xdisplay(), -1, 800 + i % 2, 16, 0);
    spin_for(50);
  }
  EXPECT_TRUE(app.model->open());
  EXPECT_EQ(app.model->tab(), NotchTab::drop);
  EXPECT_EQ(drags_over, 1);
  XTestFakeButtonEvent(xdisplay(), 1, False, 0);
  ASSERT_TRUE(spin_until([&] { return source.drags_ended() == 1; }));
  EXPECT_TRUE(spin_until([&] { return !dropped.empty(); }));
  EXPECT_EQ(dropped, source.payload());
  EXPECT_TRUE(app.model->open());
}

}  // namespace
}  // namespace qv::notch
