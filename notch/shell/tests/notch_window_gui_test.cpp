// The notch window on a real X server (Xvfb, 1600 × 1200, no window manager): the closed notch is drawn
// at the top centre of the screen, a synthetic click into it opens the panel, and a click elsewhere,
// which the root window receives, closes it. Screenshots are saved in build/notch/notch_gui/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "notch_window.h"
#include "qv/sys/keychain.h"
#include "qv/sys/user_defaults.h"
#include "qv/sys/workspace.h"
#include "qv/web/fake_web_view.h"

// The X headers come last: their macros (Status, None, ...) clash with names in ours.
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace qv::notch {
namespace {

const std::filesystem::path kOut = std::filesystem::path(QV_NOTCH_TEST_OUT) / "notch_gui";

Display* xdisplay() {
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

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
// The screen's pixels.
GdkPixbuf* grab() {
  return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, 1600, 1200);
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

void click(int x, int y) {
  XTestFakeMotionEvent(xdisplay(), -1, x, y, 0);
  XTestFakeButtonEvent(xdisplay(), 1, True, 0);
  XTestFakeButtonEvent(xdisplay(), 1, False, 0);
  XFlush(xdisplay());
}

TEST(NotchWindowGui, ClosedNotchAtTheTopCentreOpensOnAClickAndClosesOnAClickElsewhere) {
  unsetenv("QEL_VESK_SEM_NOTCH");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // A white desktop, so the black notch shows against it.
  Display* d = xdisplay();
  XSetWindowBackground(d, DefaultRootWindow(d), WhitePixel(d, DefaultScreen(d)));
  XClearWindow(d, DefaultRootWindow(d));

  auto scheduler = make_glib_scheduler();
  auto keychain = sys::make_memory_keychain();
  auto defaults = sys::make_memory_defaults();
  sys::RecordingWorkspace workspace;
  VeskStore::Options options;
  options.demo = true;
  VeskStore store(*scheduler, *keychain, *defaults, workspace, options);
  NotchModel model(*scheduler, *defaults);
  web::FakeWebViewFactory views;  // no voice conversation here
  VoiceController voice(*scheduler, store, views);
  auto screens = sys::make_gdk_screens();
  ASSERT_TRUE(screens);
  NotchWindowController controller(*scheduler, model, store, voice, *screens, gtk_panel_factory());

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
  ui::Connection listener = screens->on_button_press([&](const sys::PointerPress& press) {
    if (!press.own_window) heard = true;
  });
  click(500, 300);
  ASSERT_TRUE(spin_until([&] { return heard; }));
  scheduler->post([&] { marked = true; });
  ASSERT_TRUE(spin_until([&] { return marked; }));
  EXPECT_FALSE(model.open());
}

}  // namespace
}  // namespace qv::notch
