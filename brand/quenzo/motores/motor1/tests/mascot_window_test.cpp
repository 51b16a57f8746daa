// The mascot view animating in a real GTK window (under Xvfb): frames keep coming, the picture moves, and
// two screenshots are written into the build folder to be looked at.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "mascot_view.h"
#include "qv/ui/gtk_host.h"

namespace qv::quenzo {
namespace {

const std::filesystem::path out_dir = QV_CONTACT_SHEET_DIR;

// Runs the main loop until `frames` frames were drawn (or a generous guard of iterations ran out).
void run_until(ui::GtkViewWindow& window, int frames) {
  for (int i = 0; i < 200000 && window.frames_drawn() < frames; ++i) g_main_context_iteration(nullptr, TRUE);
}

GdkPixbuf* screenshot(ui::GtkViewWindow& window) {
  GtkWidget* w = static_cast<GtkWidget*>(window.native_window());
  GdkWindow* gw = gtk_widget_get_window(w);
  return gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
}

int green_pixels(GdkPixbuf* pb) {
  const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_get_pixels(pb);
  int count = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(pb); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(pb); ++x) {
      const guchar* p = px + y * stride + x * n;
      if (p[1] > 150 && p[0] < 120 && p[2] < 170) ++count;
    }
  return count;
}

TEST(MascotWindow, AnimatesInARealWindow) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  std::filesystem::create_directories(out_dir);
  auto scheduler = make_glib_scheduler();
  const MascotView mascot(MascotState::thinking, 290, true, 0, 60);
  ui::GtkWindowOptions options;
  options.title = "Quenzo";
  options.size = mascot.frame_size();
  options.transparent = false;
  ui::GtkViewWindow window(
      *scheduler, [mascot] { return mascot.view(); }, options);
  window.show();

  run_until(window, 20);
  ASSERT_GE(window.frames_drawn(), 20);
  GdkPixbuf* first = screenshot(window);
  ASSERT_NE(first, nullptr);
  run_until(window, window.frames_drawn() + 40);
  GdkPixbuf* later = screenshot(window);
  ASSERT_NE(later, nullptr);

  EXPECT_GT(green_pixels(first), 1500);
  const gsize bytes = gsize(gdk_pixbuf_get_rowstride(first)) * gsize(gdk_pixbuf_get_height(first));
  EXPECT_NE(std::string(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(first)), bytes),
            std::string(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(later)), bytes));
  EXPECT_TRUE(gdk_pixbuf_save(first, (out_dir / "window-1.png").c_str(), "png", nullptr, nullptr));
  EXPECT_TRUE(gdk_pixbuf_save(later, (out_dir / "window-2.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(first);
  g_object_unref(later);
}

}  // namespace
}  // namespace qv::quenzo
