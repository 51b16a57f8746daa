// Drops into a GTK host window with real X input: files dragged from another window of this process
// (standing in for a file manager) reach the drop target only where the window's input region lets the
// pointer in, and only drags that carry file URIs target it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>

#include "gtk_test_loop.h"
#include "qv/ui/gtk_host.h"
#include "xtest_input.h"

using namespace qv::ui;

namespace {

// A small window whose whole area starts a drag offering `target` with `payload`.
struct DragSource {
  GtkWidget* window = nullptr;
  std::string payload;
  bool uris = false;
  int ended = 0;

  DragSource(Point at, bool offers_uris, std::string data) : payload(std::move(data)), uris(offers_uris) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 80, 80);
    gtk_window_move(GTK_WINDOW(window), int(at.x), int(at.y));
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    static const GtkTargetEntry uri_target{const_cast<gchar*>("text/uri-list"), 0, 0};
    static const GtkTargetEntry text_target{const_cast<gchar*>("text/plain"), 0, 1};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, uris ? &uri_target : &text_target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get",
                     qv_cb(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* d, guint, guint, gpointer p) {
                       auto* self = static_cast<DragSource*>(p);
                       if (self->uris) {
                         const gchar* list[] = {self->payload.c_str(), nullptr};
                         gtk_selection_data_set_uris(d, const_cast<gchar**>(list));
                       } else {
                         gtk_selection_data_set_text(d, self->payload.c_str(), -1);
                       }
                     }),
                     this);
    g_signal_connect(
        box, "drag-end",
        qv_cb(+[](GtkWidget*, GdkDragContext*, gpointer p) { ++static_cast<DragSource*>(p)->ended; }), this);
    gtk_widget_show_all(window);
  }
  ~DragSource() { gtk_widget_destroy(window); }
};

}  // namespace

TEST(GtkHostDrop, DragsReachTheTargetOnlyThroughTheInputRegionAndOnlyWithFiles) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  std::vector<std::vector<std::string>> drops;
  State<bool> targeted = State<bool>::detached(false);
  bool was_targeted = false;
  auto root = [&] {
    return fill(Shape::rect(), Color::black())
        .on_drop(
            [&](const DropInfo& d) {
              drops.push_back(d.uris);
              return true;
            },
            targeted)
        .frame(300, 200);
  };
  GtkViewWindow win(*sched, root, {.title = "alvo", .size = {300, 200}, .decorated = false});
  win.move({600, 100});
  win.show();
  // Only the top-left 100 × 60 points take the pointer; drags elsewhere pass through to the root window.
  win.set_input_region(Rect{0, 0, 100, 60});
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 0; }));
  const Point at = origin_of(static_cast<GtkWidget*>(win.native_window()));

  DragSource file({100, 100}, true, "file:///tmp/relat%C3%B3rio.pdf");
  DragSource text({100, 300}, false, "só um texto");
  ASSERT_TRUE(
      pump_until([&] { return gtk_widget_get_mapped(file.window) && gtk_widget_get_mapped(text.window); }));
  pump(100);

  struct Case {
    const char* what;
    DragSource* source;
    Point over;  // in the target window's points
    bool targets;
    bool drops;
  };
  const Case cases[] = {
      {"a file outside the input region", &file, {200, 150}, false, false},
      {"a file inside the input region", &file, {50, 30}, true, true},
      {"a text inside the input region", &text, {50, 30}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drops.clear();
    was_targeted = false;
    const int ended = c.source->ended;
    const Point from = origin_of(c.source->window) + Point{40, 40};
    const Point to = at + c.over;
    xtest_move(int(from.x), int(from.y));
    pump(50);
    xtest_button(true);
    pump(50);
    for (int i = 1; i <= 20; ++i) {
      xtest_move(int(from.x + (to.x - from.x) * i / 20), int(from.y + (to.y - from.y) * i / 20));
      pump(20);
      was_targeted = was_targeted || targeted.get();
    }
    // The source learns where it is at its next motion; give the target time to answer.
    pump_until([&] { return was_targeted = was_targeted || targeted.get(); }, c.targets ? 2000 : 300);
    EXPECT_EQ(was_targeted, c.targets);
    xtest_button(false);
    ASSERT_TRUE(pump_until([&] { return c.source->ended > ended; }));
    pump(100);
    EXPECT_EQ(drops.size(), c.drops ? 1u : 0u);
    if (c.drops && !drops.empty())
      EXPECT_EQ(drops[0], (std::vector<std::string>{"file:///tmp/relat%C3%B3rio.pdf"}));
    EXPECT_FALSE(targeted.get());
  }
}
