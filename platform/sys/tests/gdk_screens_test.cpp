// The GDK backend on a real X server (Xvfb, 1600 × 1200): the virtual notch on the only monitor, the
// pointer, and presses seen through XInput 2 wherever they land.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <cstdlib>
#include <ostream>

#include "qv/sys/screens.h"

namespace qv::sys {

void PrintTo(const PointerPress& p, std::ostream* os) {
  *os << "{button " << int(p.button) << (p.own_window ? ", ours}" : ", another app's}");
}

namespace {

Display* xdisplay() {
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// Runs the main loop until `done` holds or five seconds pass.
template <class F>
bool spin_until(F done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    XSync(xdisplay(), False);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  return true;
}

class GdkScreensTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("QEL_VESK_SEM_NOTCH");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
};

TEST_F(GdkScreensTest, TheOnlyMonitorHasAVirtualNotchAsDeepAsTheFallbackBar) {
  auto screens = make_gdk_screens();
  ASSERT_TRUE(screens);
  const auto all = screens->screens();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].frame, (ui::Rect{0, 0, 1600, 1200}));
  EXPECT_EQ(all[0].safe_area_top, 32);  // no window manager, so no top panel
  EXPECT_EQ(all[0].status_bar_thickness, 32);
  ASSERT_TRUE(screens->main_screen());
  EXPECT_EQ(*screens->main_screen(), all[0]);
}

TEST_F(GdkScreensTest, SemNotchRemovesTheNotch) {
  setenv("QEL_VESK_SEM_NOTCH", "1", 1);
  auto screens = make_gdk_screens();
  unsetenv("QEL_VESK_SEM_NOTCH");
  ASSERT_TRUE(screens);
  ASSERT_EQ(screens->screens().size(), 1u);
  EXPECT_EQ(screens->screens()[0].safe_area_top, 0);
}

TEST_F(GdkScreensTest, PointerAndPressesAnywhereOnTheDisplay) {
  auto screens = make_gdk_screens();
  ASSERT_TRUE(screens);
  std::vector<PointerPress> presses;
  auto sub = screens->on_button_press([&](const PointerPress& p) { presses.push_back(p); });
  int motions = 0;
  auto moved = screens->on_pointer_motion([&] { ++motions; });

  XTestFakeMotionEvent(xdisplay(), -1, 300, 200, 0);
  EXPECT_TRUE(spin_until([&] { return screens->pointer_location() == ui::Point{300, 200}; }));
  EXPECT_TRUE(spin_until([&] { return motions > 0; }));

  // Right, wheel down, middle, left: the wheel is no press. No window of ours is under the pointer.
  for (unsigned button : {3u, 5u, 2u, 1u}) {
    XTestFakeButtonEvent(xdisplay(), button, True, 0);
    XTestFakeButtonEvent(xdisplay(), button, False, 0);
  }
  EXPECT_TRUE(spin_until([&] { return presses.size() >= 3; }));
  EXPECT_EQ(presses,
            (std::vector<PointerPress>{
                {MouseButton::right, false}, {MouseButton::middle, false}, {MouseButton::left, false}}));

  // A press into a window of this process counts too.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 400);
  gtk_widget_show(window);
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(window); }));
  presses.clear();
  XTestFakeButtonEvent(xdisplay(), 1, True, 0);
  XTestFakeButtonEvent(xdisplay(), 1, False, 0);
  EXPECT_TRUE(spin_until([&] { return !presses.empty(); }));
  ASSERT_FALSE(presses.empty());
  EXPECT_TRUE(presses[0].own_window);
  gtk_widget_destroy(window);

  // After the subscription ends nothing more arrives.
  sub.reset();
  presses.clear();
  XTestFakeButtonEvent(xdisplay(), 1, True, 0);
  XTestFakeButtonEvent(xdisplay(), 1, False, 0);
  XSync(xdisplay(), False);
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(presses.empty());
}

// A popup menu of ours holds a pointer grab while it is shown; a click on one of its items, even far from
// the window that opened it, is a click of ours.
TEST_F(GdkScreensTest, ClicksOnAPopupMenuOfOursAreOurOwn) {
  auto screens = make_gdk_screens();
  ASSERT_TRUE(screens);
  std::vector<PointerPress> presses;
  auto sub = screens->on_button_press([&](const PointerPress& p) { presses.push_back(p); });

  // A small window at the top, like the notch; a right click on it pops up a menu at the pointer.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), 600, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 40);
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
  GtkWidget* menu = gtk_menu_new();
  int chosen = 0;
  for (const char* title : {"Um", "Dois", "Tres", "Quatro"}) {
    GtkWidget* item = gtk_menu_item_new_with_label(title);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer n) { ++*static_cast<int*>(n); }),
                     &chosen);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);
  g_signal_connect(window, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer m) {
                     if (e->button == 3)
                       gtk_menu_popup_at_pointer(GTK_MENU(m), reinterpret_cast<GdkEvent*>(e));
                     return gboolean(TRUE);
                   }),
                   menu);
  gtk_widget_show(window);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(window); }));

  XTestFakeMotionEvent(xdisplay(), -1, 800, 20, 0);
  XTestFakeButtonEvent(xdisplay(), 3, True, 0);
  XTestFakeButtonEvent(xdisplay(), 3, False, 0);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(menu) && !presses.empty(); }));
  // The last item lies well below the window, outside anything but the menu.
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(menu)), &x, &y);
  const int bottom = y + gtk_widget_get_allocated_height(menu);
  ASSERT_GT(bottom - 10, 40 + 20);
  XTestFakeMotionEvent(xdisplay(), -1, x + 20, bottom - 10, 0);
  XTestFakeButtonEvent(xdisplay(), 1, True, 0);
  XTestFakeButtonEvent(xdisplay(), 1, False, 0);
  EXPECT_TRUE(spin_until([&] { return chosen == 1; }));
  // Whatever else arrives by then has arrived too.
  XTestFakeMotionEvent(xdisplay(), -1, 100, 900, 0);
  XTestFakeButtonEvent(xdisplay(), 2, True, 0);
  XTestFakeButtonEvent(xdisplay(), 2, False, 0);
  EXPECT_TRUE(
      spin_until([&] { return presses.size() >= 3 && presses.back().button == MouseButton::middle; }));
  EXPECT_EQ(presses,
            (std::vector<PointerPress>{
                {MouseButton::right, true}, {MouseButton::left, true}, {MouseButton::middle, false}}));
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace qv::sys
