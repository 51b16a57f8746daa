// The panel's gestures on a real X server (Xvfb, 1600 × 1200, no window manager), driven by real X input:
// a right click on the closed notch shows the context menu, and choosing "Esconder por 1 hora" hides the
// notch; files dragged from another window of the test over the closed notch open the drop tab, and
// dropping them there leaves the local file waiting in the store. Screenshots go to build/notch/panel_gui/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "panel_rig.h"
#include "qv/testing/drag_source.h"
#include "xtest_input.h"

// The X headers come last: their macros (Status, None, ...) clash with names in ours.
#include "gui_helpers.h"

#include <X11/extensions/XTest.h>

namespace qv::notch {
namespace {

const std::filesystem::path kOut = std::filesystem::path(QV_NOTCH_TEST_OUT) / "panel_gui";

using gui::spin_for;
using gui::spin_until;
using gui::xdisplay;

GdkPixbuf* screenshot(const std::string& name) {
  return gui::screenshot(kOut, name);
}
bool black_at(GdkPixbuf* p, int x, int y) {
  const guchar* px =
      gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
  return px[0] < 10 && px[1] < 10 && px[2] < 10;
}

void press(unsigned button, bool down) {
  XTestFakeButtonEvent(xdisplay(), button, down ? True : False, 0);
  XFlush(xdisplay());
}

// The item titled `title` of a context menu on screen, if one shows.
GtkWidget* menu_item(const std::string& title) {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !found; l = l->next) {
    GtkWidget* top = GTK_WIDGET(l->data);
    if (!gtk_widget_get_mapped(top)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(top));
    if (!child || !GTK_IS_MENU(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i; i = i->next) {
      if (!GTK_IS_MENU_ITEM(i->data)) continue;
      const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
      if (label && title == label) found = GTK_WIDGET(i->data);
    }
    g_list_free(items);
  }
  g_list_free(tops);
  return found;
}
// The centre of a widget on the screen.
GdkPoint screen_centre(GtkWidget* w) {
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  GtkWidget* top = gtk_widget_get_toplevel(w);
  int x = 0, y = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(w, top, a.width / 2, a.height / 2, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + x, oy + y};
}

class PanelGui : public ::testing::Test {
 protected:
  PanelGui() {
    EXPECT_TRUE(gui::open_notch_display());
    rig = std::make_unique<gui::PanelRig>(gui::PanelRig::Options{.demo = "home"});
  }

  std::unique_ptr<gui::PanelRig> rig;
};

TEST_F(PanelGui, ARightClickShowsTheMenuAndHidingForAnHourTakesTheNotchAway) {
  ASSERT_TRUE(spin_until([&] { return rig->drawn(); }));
  xtest_move(800, 16);
  // Tracking lets the pointer into the notch once it is there.
  ASSERT_TRUE(spin_until([&] { return rig->model->hover(); }, std::chrono::seconds(15)));
  press(3, true);
  press(3, false);
  ASSERT_TRUE(spin_until([&] { return menu_item("Esconder por 1 hora") != nullptr; }));
  EXPECT_FALSE(rig->model->open());  // a right click opens no panel
  EXPECT_TRUE(menu_item("Abrir o notch"));
  spin_for(300);  // the menu draws
  GdkPixbuf* shown = screenshot("menu");
  g_object_unref(shown);

  const GdkPoint item = screen_centre(menu_item("Esconder por 1 hora"));
  const TimePoint before = rig->model->wall().now();
  xtest_move(item.x, item.y);
  spin_for(100);  // the menu sees the pointer arrive
  press(1, true);
  press(1, false);
  ASSERT_TRUE(spin_until([&] { return rig->model->hidden_until().has_value(); }));
  EXPECT_GE(*rig->model->hidden_until(), before + std::chrono::seconds(3600));
  EXPECT_LE(*rig->model->hidden_until(), rig->model->wall().now() + std::chrono::seconds(3600));
  ASSERT_TRUE(spin_until([&] { return !rig->panel().visible(); }));
  EXPECT_FALSE(rig->model->open());
  ASSERT_TRUE(spin_until([&] { return menu_item("Esconder por 1 hora") == nullptr; }));
  GdkPixbuf* hidden = screenshot("hidden");
  EXPECT_FALSE(black_at(hidden, 800, 16));
  g_object_unref(hidden);
}

TEST_F(PanelGui, FilesDraggedOverTheClosedNotchOpenTheDropTabAndTheDropWaitsInTheStore) {
  rig->model->set_tab(NotchTab::home);
  ASSERT_TRUE(spin_until([&] { return rig->panel().visible(); }));
  // Another window (a file manager stands in) offers a file and a web link.
  auto source =
      testing::DragSourceWindow::uris(200, 600, {"file:///tmp/relat%C3%B3rio.pdf", "https://exemplo.com/a"});
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(source.window()); }));
  const auto [sx, sy] = source.centre();
  xtest_move(sx, sy);
  press(1, true);
  for (int i = 1; i <= 20; ++i) {
    xtest_move(sx + (800 - sx) * i / 20, sy + (16 - sy) * i / 20);
    spin_for(20);
  }
  // A few small moves on the notch, as a hand makes: the panel opens on the drop tab before any drop.
  for (int i = 0; i < 10 && !rig->model->open(); ++i) {
    xtest_move(800 + i % 2, 16);
    spin_for(50);
  }
  ASSERT_TRUE(rig->model->open());
  EXPECT_EQ(rig->model->tab(), NotchTab::drop);
  for (int y = 16; y <= 150; y += 15) {
    xtest_move(800, y);
    spin_for(20);
  }
  press(1, false);
  ASSERT_TRUE(spin_until([&] { return source.drags_ended() == 1; }));
  ASSERT_TRUE(spin_until([&] { return !rig->store->dropped_files().empty(); }));
  EXPECT_EQ(rig->store->dropped_files(), std::vector<std::filesystem::path>{"/tmp/relatório.pdf"});
  EXPECT_TRUE(rig->model->open());
  EXPECT_EQ(rig->model->tab(), NotchTab::drop);
  spin_for(300);
  GdkPixbuf* shot = screenshot("dropped");
  g_object_unref(shot);
}

}  // namespace
}  // namespace qv::notch
