// Clicks on an answer's prose in its pieces, in a real GTK window under Xvfb with real X input, read back
// from the PRIMARY selection: a shift-click and a drag beside a one-line paragraph (a narrow piece of its
// own), a drag from just below the last line, a triple click while the answer streams under the pointer,
// and a double click on a word longer than a piece. The window after the shift-click is saved as
// answer_prose_clicks_gui.png, after the drag from below the last line as answer_prose_clicks_below_gui.png.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <deque>
#include <memory>
#include <string>

#include "answer_prose.h"
#include "gtk_test_loop.h"
#include "markdown.h"
#include "qv/clock.h"
#include "qv/ui/gtk_host.h"
#include "xtest_pointer.h"

using namespace qv::notch;
using qv::ui::Point;
using qv::ui::Rect;

namespace {

std::string primary_text() {
  gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY));
  std::string out = t ? t : "";
  g_free(t);
  return out;
}

// An answer's prose, padded 10, in a scroll view of a 400 × 300 window at (50, 50).
class ProseOnScreen {
 public:
  explicit ProseOnScreen(std::string answer) : answer_(std::move(answer)) {
    prose_.update(answer_);
    win_ = std::make_unique<qv::ui::GtkViewWindow>(
        *sched_,
        [this] {
          return qv::ui::scroll_view(qv::ui::Axis::vertical, prose_view(prose_).padding(10).id("content"),
                                     true)
              .background(qv::ui::Color::black());
        },
        qv::ui::GtkWindowOptions{
            .title = "prose", .size = {400, 300}, .decorated = false, .transparent = false});
    win_->move({50, 50});
    win_->show();
    win_->focus();
    EXPECT_TRUE(pump_until([&] { return win_->frames_drawn() > 0; }));
    pump(100);
  }
  qv::ui::ViewRuntime& rt() { return win_->runtime(); }
  std::string shown() const { return markdown(answer_).plain(); }
  // The answer grows at its end, and the view follows it there, as the chat's does.
  void stream(const std::string& more) {
    answer_ += more;
    prose_.update(answer_);
    rt().invalidate();
    settle();
    rt().scroll({200, 150}, 0, 1e7);
    settle();
  }
  // Runs the loop until the window has drawn what changed.
  void settle() {
    EXPECT_TRUE(pump_until([&] { return !rt().needs_frame(); }));
  }
  // A point of the screen, `x`, `y` points from the window's top-left corner.
  Point in_window(double x, double y) {
    const Point o = origin_of(static_cast<GtkWidget*>(win_->native_window()));
    return {o.x + x, o.y + y};
  }
  // A point of the screen, `x` points from the prose's leading edge and `y` from its top as it shows now.
  Point screen(double x, double y) {
    const Point o = origin_of(static_cast<GtkWidget*>(win_->native_window()));
    const Rect c = rt().frame_of("content").value().inset(10);
    return {o.x + c.x + x, o.y + c.y + y};
  }
  void save(const char* name) {
    const Point o = origin_of(static_cast<GtkWidget*>(win_->native_window()));
    if (GdkPixbuf* shot =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), int(o.x), int(o.y), 400, 300)) {
      gdk_pixbuf_save(shot, (std::string(QV_NOTCH_TEST_OUT "/") + name).c_str(), "png", nullptr, nullptr);
      g_object_unref(shot);
    }
  }
  bool primary_is(const std::string& want) {
    std::string got;
    const bool same = pump_until([&] { return (got = primary_text()) == want; }, 3000);
    if (!same)
      ADD_FAILURE() << "PRIMARY holds " << got.size() << " bytes, not " << want.size() << ": \""
                    << got.substr(0, 60) << "\"";
    return same;
  }

 private:
  std::unique_ptr<qv::Scheduler> sched_ = qv::make_glib_scheduler();
  std::string answer_;
  ProsePieces prose_;
  std::unique_ptr<qv::ui::GtkViewWindow> win_;
};

// Holds the button events back, as a window busy with other work would, and hands them to GTK a click at a
// time: their times stay those the X server gave them when the test made them.
class HeldClicks {
 public:
  HeldClicks() { gdk_event_handler_set(&HeldClicks::take, this, nullptr); }
  ~HeldClicks() {
    gdk_event_handler_set(
        +[](GdkEvent* e, gpointer) { gtk_main_do_event(e); }, nullptr, nullptr);
    for (GdkEvent* e : held_) gdk_event_free(e);
  }
  HeldClicks(const HeldClicks&) = delete;
  HeldClicks& operator=(const HeldClicks&) = delete;

  int releases() const {
    int n = 0;
    for (const GdkEvent* e : held_) n += e->type == GDK_BUTTON_RELEASE;
    return n;
  }
  // Hands GTK the held events up to and including the next release.
  void let_one_go() {
    while (!held_.empty()) {
      GdkEvent* e = held_.front();
      held_.pop_front();
      gtk_main_do_event(e);
      const bool released = e->type == GDK_BUTTON_RELEASE;
      gdk_event_free(e);
      if (released) return;
    }
  }

 private:
  static void take(GdkEvent* e, gpointer self) {
    switch (e->type) {
      case GDK_BUTTON_PRESS:
      case GDK_2BUTTON_PRESS:
      case GDK_3BUTTON_PRESS:
      case GDK_BUTTON_RELEASE:
        static_cast<HeldClicks*>(self)->held_.push_back(gdk_event_copy(e));
        return;
      default:
        gtk_main_do_event(e);
    }
  }
  std::deque<GdkEvent*> held_;
};

std::string item_lines(int from, int to) {
  std::string s;
  for (int n = from; n < to; ++n)
    s += (n > 1 ? "\n* item **" : "* item **") + std::to_string(n) + "** _ok_ `c`";
  return s;
}

}  // namespace

// Each paragraph is a piece, as narrow as its one line: beside "Curta" and "Fim" the prose is still hit.
TEST(AnswerProseClicksGui, BesideAShortLineAloneInItsPiece) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const std::string wide = "Uma linha mais larga que as outras";
  ProseOnScreen win(wide + "\n\nCurta\n\n" + wide + " de novo\n\nFim");
  const double line = win.rt().frame_of("content").value().inset(10).height / 7;
  auto at = [&](int g, double x) { return win.screen(x, (g + 0.5) * line); };

  x_click(at(0, 1));
  xtest_key_state("Shift_L", true);
  pump(30);
  x_click(at(2, 200));
  xtest_key_state("Shift_L", false);
  pump(60);
  EXPECT_TRUE(win.primary_is(wide + "\n\nCurta")) << "a shift-click beside the short line: to its end";
  win.save("answer_prose_clicks_gui.png");

  pump(500);
  x_drag(at(6, 200), at(4, 1));
  EXPECT_TRUE(win.primary_is(wide + " de novo\n\nFim")) << "a drag that starts beside the last line";

  pump(500);
  x_drag(win.screen(30, 7 * line + 6), at(4, 1));
  EXPECT_TRUE(win.primary_is(wide + " de novo\n\nFim")) << "a drag that starts 6 points below the last line";
  win.save("answer_prose_clicks_below_gui.png");
}

// About 150 lines arrive between the presses of a triple click, each press on another piece: the three
// count together and select the whole prose as it is at the third. The three clicks are made about 100 ms
// apart and held while the lines are laid out, however long that takes here (a sanitizer's build).
TEST(AnswerProseClicksGui, TripleClickWhileTheAnswerStreams) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ProseOnScreen win(item_lines(1, 560));
  win.stream("");
  // 30 points into the prose, half way down the window.
  const Point pointer{win.screen(30, 0).x, win.in_window(0, 150).y};
  x_move(pointer);
  pump(500);
  {
    HeldClicks held;
    for (int i = 0; i < 3; ++i) x_click(pointer);
    ASSERT_TRUE(pump_until([&] { return held.releases() == 3; }));
    for (int i = 0; i < 3; ++i) {
      if (i) win.stream(item_lines(560 + 150 * (i - 1), 560 + 150 * i));
      held.let_one_go();
    }
  }
  EXPECT_TRUE(win.primary_is(win.shown()));
}

// A word of 20,000 characters is laid out in blocks of about 4 KB and cut into pieces at 16 KB: a double
// click in either piece picks all of it.
TEST(AnswerProseClicksGui, DoubleClickOnAWordLongerThanAPiece) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  std::string word;
  for (int i = 0; i < 2500; ++i) word += "palavrão";  // 20,000 characters, 22,500 bytes
  ProseOnScreen win("antes " + word + " depois");
  const Point p = win.screen(40, 60);
  x_click(p);
  x_click(p);
  EXPECT_TRUE(win.primary_is(word)) << "in the first piece";
  pump(500);
  x_click(p);
  EXPECT_TRUE(win.primary_is("")) << "a click clears it";
  win.rt().scroll({200, 150}, 0, 1e7);
  win.settle();
  const Point end = win.in_window(40, 250);
  x_click(end);
  x_click(end);
  EXPECT_TRUE(win.primary_is(word)) << "in the last piece";
}
