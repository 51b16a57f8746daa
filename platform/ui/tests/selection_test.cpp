// Selecting text with the pointer (drag, double and triple click), what clears a selection, its highlight,
// and clicks on links.
#include <gtest/gtest.h>

#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"
#include "view_host.h"

using namespace qv::ui;
using namespace std::chrono_literals;

namespace {

using qv::ui::testing::Host;

const Font kMono = Font::system(12, FontWeight::regular, FontDesign::monospaced);

// The point of character `i` of a one-line monospaced text with `n` characters, at its left third.
Point char_at(Host& h, const std::string& id, int i, int n) {
  const Rect r = h.frame(id);
  return {r.x + r.width * (i + 0.3) / n, r.mid_y()};
}

void drag(Host& h, Point from, Point to) {
  h.rt.pointer_down(from);
  h.settle();
  h.rt.pointer_move({(from.x + to.x) / 2, (from.y + to.y) / 2});
  h.rt.pointer_move(to);
  h.settle();
  h.rt.pointer_up(to);
  h.settle();
}

}  // namespace

TEST(TextLayoutSelection, OffsetsWordsAndRanges) {
  TextLayout t("olá mundo, tudo bem", TextStyle{.font = kMono});
  const double cw = t.size().width / 19;  // characters, not bytes: "á" is two bytes
  EXPECT_EQ(t.text_length(), 20);
  EXPECT_EQ(t.index_at({-5, -5}), 0) << "above the text";
  EXPECT_EQ(t.index_at({0, t.size().height + 3}), 20) << "below the text";
  EXPECT_EQ(t.index_at({cw * 2.8, 5}), 4) << "past the middle of á: after its two bytes";
  EXPECT_EQ(t.index_at({cw * 2.2, 5}), 2) << "before the middle of á";
  struct Case {
    int index;
    std::pair<int, int> word;
  } cases[] = {{0, {0, 4}},  {3, {0, 4}},    {4, {0, 4}},   {6, {5, 10}},
               {9, {5, 10}}, {18, {17, 20}}, {20, {17, 20}}};
  for (const auto& c : cases) EXPECT_EQ(t.word_at(c.index), c.word) << "at " << c.index;
  EXPECT_EQ(t.word_at(11), (std::pair{10, 11})) << "a blank after a comma picks the comma";
  EXPECT_EQ(t.slice(5, 10), "mundo");
  ASSERT_EQ(t.range_rects(5, 10).size(), 1u);
  EXPECT_NEAR(t.range_rects(5, 10)[0].x, cw * 4, 0.5);
  EXPECT_NEAR(t.range_rects(5, 10)[0].width, cw * 5, 0.5);
  EXPECT_TRUE(t.range_rects(7, 7).empty());

  TextLayout two("um\ndois", TextStyle{.font = kMono});
  EXPECT_EQ(two.range_rects(0, 7).size(), 2u) << "one rectangle per line";
  TextLayout cut("um\ndois\ntres", TextStyle{.font = kMono, .line_limit = 2});
  EXPECT_EQ(cut.slice(0, 100), "um\ndois") << "an ellipsis the layout added is no text";
}

TEST(TextSelection, DragDoubleAndTripleClickSelect) {
  const std::string s = "alpha beta gamma";
  Host h([&] { return text(s).font(kMono).fixed_size().id("t").text_selection(); }, {300, 60});
  drag(h, char_at(h, "t", 0, 16), char_at(h, "t", 7, 16));
  EXPECT_EQ(h.rt.selected_text(), "alpha b");
  drag(h, char_at(h, "t", 9, 16), char_at(h, "t", 2, 16));
  EXPECT_EQ(h.rt.selected_text(), "pha bet") << "backwards";

  h.sched.advance(1s);
  h.click(char_at(h, "t", 7, 16));
  EXPECT_EQ(h.rt.selected_text(), "") << "a click clears";
  h.click(char_at(h, "t", 7, 16));
  EXPECT_EQ(h.rt.selected_text(), "beta") << "a double click picks the word";
  h.click(char_at(h, "t", 7, 16));
  EXPECT_EQ(h.rt.selected_text(), s) << "a triple click picks everything";

  h.sched.advance(1s);
  h.click(char_at(h, "t", 7, 16));
  h.rt.pointer_down(char_at(h, "t", 7, 16));
  h.rt.pointer_move(char_at(h, "t", 12, 16));
  h.rt.pointer_up(char_at(h, "t", 12, 16));
  EXPECT_EQ(h.rt.selected_text(), "beta gamma") << "dragging after a double click grows by words";
}

TEST(TextSelection, OnlySelectableTextAndNeverInsideAButton) {
  int taps = 0, presses = 0;
  Host h(
      [&] {
        return vstack(HAlign::leading, 4,
                      {text("plain words").font(kMono).fixed_size().id("plain"),
                       button(text("button words").font(kMono).fixed_size().id("b"), [&] { ++presses; }),
                       text("tap words").font(kMono).fixed_size().id("tap").on_tap([&] { ++taps; })})
            .text_selection();
      },
      {300, 100});
  h.rt.clear_selection();
  drag(h, char_at(h, "b", 0, 12), char_at(h, "b", 6, 12));
  EXPECT_EQ(h.rt.selected_text(), "");
  drag(h, char_at(h, "tap", 0, 9), char_at(h, "tap", 5, 9));
  EXPECT_EQ(h.rt.selected_text(), "tap w");
  EXPECT_EQ(taps, 0) << "a drag that selects is no tap";
  h.sched.advance(1s);
  h.click(char_at(h, "tap", 2, 9));
  EXPECT_EQ(taps, 1) << "a click still taps";

  Host off([&] { return text("not selectable").font(kMono).fixed_size().id("t"); }, {300, 60});
  drag(off, char_at(off, "t", 0, 14), char_at(off, "t", 8, 14));
  EXPECT_EQ(off.rt.selected_text(), "");
}

TEST(TextSelection, ClearedWhenTheTextChangesButNotWhenItGrows) {
  State<std::string> s = State<std::string>::detached("first answer");
  State<bool> shown = State<bool>::detached(true);
  int hooks = 0;
  Host h(
      [&] {
        return vstack(HAlign::leading, 0, {*shown ? text(*s).font(kMono).fixed_size().id("t") : View()})
            .text_selection();
      },
      {300, 60});
  h.rt.set_selection_hook([&] { ++hooks; });
  drag(h, char_at(h, "t", 0, 12), char_at(h, "t", 5, 12));
  ASSERT_EQ(h.rt.selected_text(), "first");
  EXPECT_GE(hooks, 1);
  s.set("first answer, streamed further");
  h.rt.invalidate();
  h.settle();
  EXPECT_EQ(h.rt.selected_text(), "first") << "text added after the selection keeps it";
  s.set("fist answer");
  h.rt.invalidate();
  h.settle();
  EXPECT_EQ(h.rt.selected_text(), "") << "different text under the selection clears it";

  drag(h, char_at(h, "t", 0, 11), char_at(h, "t", 4, 11));
  ASSERT_EQ(h.rt.selected_text(), "fist");
  hooks = 0;
  shown.set(false);
  h.rt.invalidate();
  h.settle();
  EXPECT_EQ(h.rt.selected_text(), "") << "the view went";
  EXPECT_EQ(hooks, 1);
}

TEST(TextSelection, HighlightIsDrawnBehindTheSelectedCharactersOnly) {
  Host h([&] { return text("alpha beta").font(kMono).fixed_size().id("t").text_selection(); }, {200, 40});
  drag(h, char_at(h, "t", 0, 10), char_at(h, "t", 5, 10));
  ASSERT_EQ(h.rt.selected_text(), "alpha");
  auto img = render(h.rt, 1);
  ASSERT_TRUE(img);
  const Rect r = h.frame("t");
  const Color in = img->pixel(int(r.x + r.width * 0.05), int(r.y + 2));
  const Color out = img->pixel(int(r.x + r.width * 0.85), int(r.y + 2));
  EXPECT_GT(in.blue - in.red, 0.3) << "highlight at the first character";
  EXPECT_LT(std::abs(out.blue - out.red), 0.1) << "nothing behind the unselected word";
}

TEST(TextLinks, OnlyWebLinksOpenAndOnlyOnAClick) {
  std::vector<std::string> opened;
  AttributedString s;
  s.runs = {{.text = "see "}, {.text = "https", .link = "https://example.com/a?b=1"},
            {.text = " or "}, {.text = "file!", .link = "file:///etc/passwd"},
            {.text = " or "}, {.text = "shell", .link = "x-custom:run"}};
  int taps = 0;
  Host h([&] { return text(s).font(kMono).fixed_size().id("t").on_tap([&] { ++taps; }); }, {400, 60});
  h.rt.set_link_handler([&](const std::string& u) { opened.push_back(u); });
  const int n = int(s.plain().size());
  h.click(char_at(h, "t", 6, n));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/a?b=1"});
  EXPECT_EQ(taps, 0) << "the click was the link's";
  h.sched.advance(1s);
  h.click(char_at(h, "t", 15, n));
  h.sched.advance(1s);
  h.click(char_at(h, "t", 25, n));
  EXPECT_EQ(opened.size(), 1u) << "file: and other schemes open nothing";
  h.sched.advance(1s);
  drag(h, char_at(h, "t", 5, n), char_at(h, "t", 0, n));
  EXPECT_EQ(opened.size(), 1u) << "a press that moves off the link is no click";
  h.sched.advance(1s);
  h.click(char_at(h, "t", 1, n));
  EXPECT_EQ(taps, 1) << "outside links the tap is the view's";
}
