// The notch window on a real X server (Xvfb, 1600 × 1200, no window manager): the closed notch is drawn
// at the top centre of the screen, a synthetic click into it opens the panel, and a click elsewhere,
// which the root window receives, closes it. Screenshots are saved in build/notch/notch_gui/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "notch_window.h"
#include "qv/sys/keychain.h"
#include "qv/sys/user_defaults.h"
#include "qv/sys/workspace.h"
#include "qv/web/fake_web_view.h"

// The X headers come last: their macros (Status, None, ...) clash with names in ours.
#include "gui_helpers.h"

#include <X11/extensions/XTest.h>

namespace qv::notch {
namespace {

const std::filesystem::path kOut = std::filesystem::path(QV_NOTCH_TEST_OUT) / "notch_gui";

using gui::spin_for;
using gui::spin_until;
using gui::xdisplay;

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
  spin_for(400);
  EXPECT_EQ(controller.panel().frame(), (ui::Rect{440, 0, 720, 380}));
  EXPECT_EQ(model.notch_width(), 180);
  EXPECT_EQ(model.notch_height(), 32);
  GdkPixbuf* closed = screenshot("closed");
  EXPECT_TRUE(black(pixel(closed, 800, 16)));
  EXPECT_TRUE(black(pixel(closed, 800 - 120, 4)));
  EXPECT_TRUE(white(pixel(closed, 800 - 140, 16)));  // just outside the 256-point shape
  EXPECT_TRUE(white(pixel(closed, 800, 60)));
  EXPECT_TRUE(white(pixel(closed, 100, 100)));
  g_object_unref(closed);

  click(800, 16);
  ASSERT_TRUE(spin_until([&] { return model.open(); }));
  spin_for(800);  // the opening spring settles
  GdkPixbuf* open = screenshot("open");
  EXPECT_TRUE(black(pixel(open, 800, 250)));
  EXPECT_TRUE(black(pixel(open, 800 - 300, 100)));
  EXPECT_TRUE(white(pixel(open, 800 - 345, 100)));  // outside the 660-point panel
  EXPECT_TRUE(white(pixel(open, 800, 330)));
  g_object_unref(open);

  click(200, 700);  // the root window, no window of ours
  ASSERT_TRUE(spin_until([&] { return !model.open(); }));
  spin_for(800);
  GdkPixbuf* again = screenshot("closed_again");
  EXPECT_TRUE(black(pixel(again, 800, 16)));
  EXPECT_TRUE(white(pixel(again, 800, 250)));
  g_object_unref(again);

  // A click that falls through the closed window, away from the notch, changes nothing.
  click(500, 300);
  spin_for(200);
  EXPECT_FALSE(model.open());
}

}  // namespace
}  // namespace qv::notch
