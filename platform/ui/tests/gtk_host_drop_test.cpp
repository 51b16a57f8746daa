// Drops into a GTK host window with real X input: files dragged from another window of this process
// (standing in for a file manager) reach the drop target only where the window's input region lets the
// pointer in, and only drags that carry file URIs target it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>

#include "gtk_test_loop.h"
#include "qv/testing/drag_source.h"
#include "qv/ui/gtk_host.h"
#include "xtest_input.h"

using namespace qv::ui;

namespace {}  // namespace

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

  auto file = qv::testing::DragSourceWindow::uris(100, 100, {"file:///tmp/relat%C3%B3rio.pdf"});
  auto text = qv::testing::DragSourceWindow::text(100, 300, "só um texto");
  ASSERT_TRUE(pump_until(
      [&] { return gtk_widget_get_mapped(file.window()) && gtk_widget_get_mapped(text.window()); }));
  pump(100);

  struct Case {
    const char* what;
    const qv::testing::DragSourceWindow* source;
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
    const int ended = c.source->drags_ended();
    const auto [fx, fy] = c.source->centre();
    const Point from{double(fx), double(fy)};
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
    ASSERT_TRUE(pump_until([&] { return c.source->drags_ended() > ended; }));
    pump(100);
    const std::vector<std::vector<std::string>> expected_drops =
        c.drops ? std::vector<std::vector<std::string>>{{"file:///tmp/relat%C3%B3rio.pdf"}}
                : std::vector<std::vector<std::string>>{};
    EXPECT_EQ(drops, expected_drops);
    EXPECT_FALSE(targeted.get());
  }
}
