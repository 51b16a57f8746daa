// A long list answer in its pieces, in a real GTK window under Xvfb, selected with real X input: a drag
// from one piece into the next, a shift-click further on and a triple click select as the one text the
// pieces show, Ctrl+C copies that text byte for byte and it is the PRIMARY selection. The window is saved
// as answer_prose_gui.png. A selection made in a streamed answer stays, and stays PRIMARY, when the answer is
// handed over to its history line (answer_prose_handover_gui.png).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>

#include "answer_prose.h"
#include "gtk_test_loop.h"
#include "markdown.h"
#include "qv/ui/gtk_host.h"
#include "xtest_pointer.h"

using namespace qv::notch;
using qv::ui::Point;
using qv::ui::Rect;

namespace {

std::string clipboard_text(GdkAtom which) {
  gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(which));
  std::string out = t ? t : "";
  g_free(t);
  return out;
}

}  // namespace

TEST(AnswerProseGui, SelectAndCopyAcrossPiecesWithRealInput) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  std::string answer;
  for (int n = 1; n <= 400; ++n)
    answer += (n > 1 ? "\n* item **" : "* item **") + std::to_string(n) + "** _ok_ `c`";
  const std::string shown = markdown(answer).plain();
  const int lines = int(std::count(shown.begin(), shown.end(), '\n')) + 1;
  ProsePieces prose;
  prose.update(answer);
  ASSERT_GE(prose.pieces().size(), 3u);
  // The first line of the second piece.
  const std::string first = prose.pieces()[0].plain();
  const int cut = int(std::count(first.begin(), first.end(), '\n')) + 1;

  qv::ui::GtkViewWindow win(*sched,
                            [&] {
                              return qv::ui::scroll_view(qv::ui::Axis::vertical,
                                                         prose_view(prose).padding(10).id("content"), true)
                                  .background(qv::ui::Color::black());
                            },
                            {.title = "prose", .size = {400, 300}, .decorated = false, .transparent = false});
  win.move({50, 50});
  win.show();
  win.focus();
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 0; }));
  auto& rt = win.runtime();
  // The cut in the middle of the window.
  const Rect content = rt.frame_of("content").value().inset(10);
  const double line = content.height / lines;
  rt.scroll({200, 150}, 0, content.y + cut * line - 150);
  pump(300);
  const Point origin = origin_of(static_cast<GtkWidget*>(win.native_window()));
  const int ox = int(origin.x), oy = int(origin.y);
  // The start of line `g` on the screen.
  auto line_start = [&](int g) {
    const Rect c = rt.frame_of("content").value().inset(10);
    return Point{ox + c.x + 1, oy + c.y + (g + 0.5) * line};
  };
  auto offset = [&](int g) {
    std::size_t at = 0;
    for (int i = 0; i < g; ++i) at = shown.find('\n', at) + 1;
    return at;
  };
  auto lines_between = [&](int from, int to) {
    return shown.substr(offset(from), offset(to) - offset(from));
  };

  // A drag from three lines before the cut to two lines after it.
  x_drag(line_start(cut - 3), line_start(cut + 2));
  EXPECT_EQ(rt.selected_text(), lines_between(cut - 3, cut + 2));

  // Both pieces draw their part of the highlight.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox, oy, 400, 300);
  ASSERT_NE(shot, nullptr);
  gdk_pixbuf_save(shot, QV_NOTCH_TEST_OUT "/answer_prose_gui.png", "png", nullptr, nullptr);
  // Whether most of the line's first 80 points are the highlight's blue.
  auto highlighted = [&](int g) {
    const Point p = line_start(g);
    int blue = 0, all = 0;
    for (int y = int(p.y - oy - line / 2 + 1); y < int(p.y - oy + line / 2); ++y)
      for (int x = int(p.x - ox); x < int(p.x - ox) + 80; ++x, ++all) {
        const guchar* px = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                           x * gdk_pixbuf_get_n_channels(shot);
        blue += px[2] - px[0] > 60;
      }
    return blue > all / 2;
  };
  EXPECT_FALSE(highlighted(cut - 4));
  EXPECT_TRUE(highlighted(cut - 1)) << "the end of the first piece";
  EXPECT_TRUE(highlighted(cut + 1)) << "the start of the second piece";
  EXPECT_FALSE(highlighted(cut + 3));
  g_object_unref(shot);

  // Shift and a click further on: from the same start.
  xtest_key_state("Shift_L", true);
  pump(30);
  x_click(line_start(cut + 5));
  xtest_key_state("Shift_L", false);
  pump(60);
  EXPECT_EQ(rt.selected_text(), lines_between(cut - 3, cut + 5));
  xtest_chord("Control_L", "c");
  std::string copied;
  EXPECT_TRUE(pump_until([&] {
    return (copied = clipboard_text(GDK_SELECTION_CLIPBOARD)) == rt.selected_text();
  })) << copied;
  EXPECT_EQ(clipboard_text(GDK_SELECTION_PRIMARY), lines_between(cut - 3, cut + 5));

  // A triple click takes the whole answer, which Ctrl+C copies as it shows.
  pump(500);
  for (int i = 0; i < 3; ++i) x_click({line_start(cut).x + 30, line_start(cut).y});
  EXPECT_EQ(rt.selected_text().size(), shown.size());
  xtest_chord("Control_L", "c");
  EXPECT_TRUE(pump_until([&] { return (copied = clipboard_text(GDK_SELECTION_CLIPBOARD)) == shown; }))
      << copied.size() << " bytes of " << shown.size();
  EXPECT_TRUE(clipboard_text(GDK_SELECTION_PRIMARY) == shown);
}

// The chat's hand-over: while the answer streams it is the live turn's; when it ends, the history line shows
// the same text in the same place, built anew at its own identity. What was selected with the pointer before
// stays selected, highlighted and PRIMARY.
TEST(AnswerProseGui, ASelectionStaysWhenTheStreamedAnswerJoinsTheHistory) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  std::string answer;
  for (int n = 1; n <= 40; ++n) answer += "Linha " + std::to_string(n) + " da resposta, com **negrito**.\n";
  answer += "\nO fim.";
  StreamedAnswer live;
  live.update(std::string_view(answer).substr(0, answer.size() / 2));
  StreamedAnswer history;
  bool streaming = true;
  qv::ui::GtkViewWindow win(
      *sched,
      [&] {
        const StreamedAnswer& shown = streaming ? live : history;
        const qv::ui::View prose = prose_view(shown.blocks().at(0).prose).padding(10);
        return qv::ui::scroll_view(qv::ui::Axis::vertical,
                                   streaming ? prose.id("chat.live") : prose.id("line-a1"), true)
            .background(qv::ui::Color::black());
      },
      {.title = "handover", .size = {400, 300}, .decorated = false, .transparent = false});
  win.move({50, 50});
  win.show();
  win.focus();
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 0; }));
  auto& rt = win.runtime();
  const Point origin = origin_of(static_cast<GtkWidget*>(win.native_window()));
  // The first piece holds the lines that streamed so far, the last one cut short.
  const std::string half = answer.substr(0, answer.size() / 2);
  const Rect first = rt.frame_of("p-0").value();
  const double line = first.height / double(std::count(half.begin(), half.end(), '\n') + 1);
  std::string expected;
  for (int n = 3; n <= 6; ++n) expected += "Linha " + std::to_string(n) + " da resposta, com negrito.\n";
  // A drag over lines 3 to 6 while the answer streams on.
  const Point from{origin.x + first.x + 1, origin.y + first.y + 2.5 * line},
      to{origin.x + first.x + 1, origin.y + first.y + 6.5 * line};
  xtest_move(int(from.x), int(from.y));
  pump(80);
  xtest_button(true);
  pump(60);
  for (int i = 1; i <= 10; ++i) {
    xtest_move(int(from.x), int(from.y + (to.y - from.y) * i / 10));
    pump(20);
  }
  xtest_button(false);
  pump(100);
  const std::string selected = rt.selected_text();
  ASSERT_EQ(selected, expected);
  live.update(answer);
  rt.invalidate();
  pump(100);
  ASSERT_EQ(rt.selected_text(), selected) << "the answer grew after the selection";
  EXPECT_EQ(clipboard_text(GDK_SELECTION_PRIMARY), selected);

  // "done": the history line takes the answer's place.
  history.update(answer);
  streaming = false;
  rt.invalidate();
  pump(200);
  ASSERT_FALSE(rt.frame_of("chat.live"));
  const Rect placed = rt.frame_of("p-0").value();
  EXPECT_EQ(placed.x, first.x);
  EXPECT_EQ(placed.y, first.y) << "the same text in the same place";
  EXPECT_EQ(rt.selected_text(), selected);
  EXPECT_EQ(clipboard_text(GDK_SELECTION_PRIMARY), selected);

  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), int(origin.x), int(origin.y), 400, 300);
  ASSERT_NE(shot, nullptr);
  gdk_pixbuf_save(shot, QV_NOTCH_TEST_OUT "/answer_prose_handover_gui.png", "png", nullptr, nullptr);
  // Whether most of the first 60 points of line `g` of the answer are the highlight's blue.
  auto highlighted = [&](int g) {
    int blue = 0, all = 0;
    const int top = int(first.y + g * line + 2), bottom = int(first.y + (g + 1) * line - 2);
    for (int y = top; y < bottom; ++y)
      for (int x = int(first.x); x < int(first.x) + 60; ++x, ++all) {
        const guchar* px = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                           x * gdk_pixbuf_get_n_channels(shot);
        blue += px[2] - px[0] > 60;
      }
    return blue > all / 2;
  };
  EXPECT_FALSE(highlighted(1));
  EXPECT_TRUE(highlighted(2));
  EXPECT_TRUE(highlighted(5));
  EXPECT_FALSE(highlighted(7));
  g_object_unref(shot);
}
