// Selecting text with the pointer (drag, shift-click, double and triple click), in one text and in the texts
// of a selection group, what clears a selection, its highlight, and clicks on links.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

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

// A text is laid out in blocks of a few kilobytes; a word longer than a block (a long link or hash without
// blanks) is still one word, found whole from any of its characters, however the lines wrap.
TEST(TextLayoutSelection, AWordLongerThanABlockIsFoundWhole) {
  auto word_of = [](int chars) {
    std::string w;
    for (int i = 0; i < chars / 8; ++i) w += "palavrão";  // eight characters, nine bytes
    return w;
  };
  struct Case {
    const char* name;
    int chars;
    double width;
  } cases[] = {
      {"6,000 characters in lines of 300 points", 6000, 300},
      {"20,000 characters in lines of 300 points", 20000, 300},
      {"20,000 characters unwrapped", 20000, kInfinity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string word = word_of(c.chars);
    const std::string before = "antes, ", after = " depois\nfim";
    TextLayout t(before + word + after, TextStyle{.font = Font::system(12)}, c.width);
    const int start = int(before.size()), end = start + int(word.size());
    const int middle = start + int(word.size()) / 18 * 9;
    for (int at : {start, start + 1, middle, end - 9, end})
      EXPECT_EQ(t.word_at(at), (std::pair{start, end})) << "at " << at;
    EXPECT_EQ(t.word_at(2), (std::pair{0, 5})) << "the word before it";
    EXPECT_EQ(t.word_at(end + 2), (std::pair{end + 1, end + 7})) << "the word after it";
  }
  // Text without blanks is first read only so far either way of the click, and read on only when the word
  // goes on past that: a word longer than it is still found whole.
  const std::string huge = word_of(60000);
  TextLayout t("antes " + huge + " depois", TextStyle{.font = Font::system(12)}, 120);
  const int end = 6 + int(huge.size());
  for (int at : {6, 6 + int(huge.size()) / 18 * 9, end - 1})
    EXPECT_EQ(t.word_at(at), (std::pair{6, end})) << "at " << at;
  std::string dotted;
  for (int i = 0; i < 8000; ++i) dotted += "palavra.";  // 64,000 bytes without a blank, short words
  TextLayout d(dotted, TextStyle{.font = Font::system(12)}, 120);
  EXPECT_EQ(d.word_at(32001), (std::pair{32000, 32007}));
  // A NUL is a character between words, as the layout reads it.
  TextLayout odd(std::string("um\0dois tres", 12), TextStyle{.font = kMono});
  EXPECT_EQ(odd.word_at(4), (std::pair{3, 7}));
  EXPECT_EQ(odd.word_at(1), (std::pair{0, 2}));
  EXPECT_EQ(odd.word_at(9), (std::pair{8, 12}));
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

// A window system gives each press its own time: two presses count as a double click (for the selection and
// for taps) by those times, however late a busy main loop handled them, and X time wraps at 32 bits.
TEST(TextSelection, PressesCountTogetherByTheirOwnTimes) {
  std::vector<std::string> taps;
  Host h(
      [&] {
        return text("alpha beta gamma")
            .font(kMono)
            .fixed_size()
            .id("t")
            .text_selection()
            .on_tap([&] { taps.push_back("one"); })
            .on_tap([&] { taps.push_back("two"); }, 2);
      },
      {300, 60});
  struct Case {
    const char* name;
    std::optional<std::uint32_t> first, second;  // the events' own times, in milliseconds
    std::chrono::milliseconds handled_apart;
    bool counted_together;
  } cases[] = {
      {"90 ms apart, handled 400 ms apart", 5000, 5090, 400ms, true},
      {"90 ms apart over the clock's wrap", 0xFFFFFFD0u, 0x2Au, 400ms, true},
      {"400 ms apart, handled together", 5000, 5400, 0ms, false},
      {"without times of their own: as handled", std::nullopt, std::nullopt, 90ms, true},
  };
  const Point p = char_at(h, "t", 7, 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    taps.clear();
    h.advance(1s);
    for (auto [at, wait] : {std::pair{c.first, 0ms}, std::pair{c.second, c.handled_apart}}) {
      h.advance(wait);
      h.rt.pointer_down(p, PointerButton::primary, false, at);
      h.rt.pointer_up(p, PointerButton::primary, at ? std::optional(*at + 20) : std::nullopt);
      h.settle();
    }
    EXPECT_EQ(h.rt.selected_text(), c.counted_together ? "beta" : "");
    EXPECT_EQ(taps, (std::vector<std::string>{"one", c.counted_together ? "two" : "one"}));
  }
}

// A press on no text, below a text or a group, belongs to the last line above it, as a press beside a line
// belongs to that line: a drag from there selects up to that text's end, and a click there only clears. A
// text that reaches down beside the press has it beside, not below; a press below (or beside) a clipped area
// (a code block's lines) is below no text beyond it.
TEST(TextSelection, APressBelowATextBelongsToItsLastLine) {
  State<std::string> field = State<std::string>::detached("");
  Host h(
      [&] {
        return scroll_view(Axis::vertical,
                           vstack(HAlign::leading, 20,
                                  {text("title words").font(kMono).fixed_size().id("title"),
                                   vstack(HAlign::leading, 0,
                                          {text("alpha beta").font(kMono).fixed_size().id("t0"),
                                           text("gamma").font(kMono).fixed_size().id("t1")})
                                       .selection_group({"\n"}),
                                   text("delta").font(kMono).fixed_size().id("lone"),
                                   button(text("botão").font(kMono), [] {}).id("button"),
                                   text_field(field, {.placeholder = "Pergunte"}).frame(200, 20).id("field"),
                                   // A code block's lines, in a clip of their own.
                                   scroll_view(Axis::horizontal, text("print(1)").font(kMono).fixed_size())
                                       .frame(200, 20)
                                       .id("clip"),
                                   color(Color::clear()).frame(10, 200)}))
            .text_selection();
      },
      {300, 260});
  h.rt.scroll({150, 75}, 0, 20);
  h.settle();
  const Rect group = unite(h.frame("t0"), h.frame("t1")), lone = h.frame("lone");
  struct Case {
    const char* name;
    Point from, to;
    std::string selected;
  } cases[] = {
      {"from just below the group, upwards",
       {group.x + 20, group.max_y() + 6},
       char_at(h, "t0", 6, 10),
       "beta\ngamma"},
      {"from below a text, left of its end",
       {lone.x + 10, lone.max_y() + 6},
       char_at(h, "lone", 1, 5),
       "elta"},
      {"from beside a text that reaches below the press",
       {lone.max_x() + 20, lone.y + 5},
       char_at(h, "t1", 1, 5),
       ""},
      {"from below everything, a button and a field between",
       {lone.x + 30, h.frame("field").max_y() + 15},
       char_at(h, "lone", 2, 5),
       "lta"},
      {"from a text field below a text", h.frame("field").center(), char_at(h, "lone", 2, 5), ""},
      {"from just below a clipped area, upwards: no text beyond it",
       {h.frame("clip").x + 30, h.frame("clip").max_y() + 6},
       char_at(h, "lone", 2, 5),
       ""},
      {"from beside a clipped area",
       {h.frame("clip").max_x() + 20, h.frame("clip").mid_y()},
       char_at(h, "lone", 2, 5),
       ""},
  };
  for (const Case& c : cases) {
    h.advance(1s);
    drag(h, c.from, c.to);
    EXPECT_EQ(h.rt.selected_text(), c.selected) << c.name;
  }
  drag(h, char_at(h, "t0", 1, 10), char_at(h, "t1", 3, 5));
  ASSERT_EQ(h.rt.selected_text(), "lpha beta\ngam");
  h.advance(1s);
  h.click({group.x + 20, group.max_y() + 6});
  EXPECT_EQ(h.rt.selected_text(), "") << "a click below the group only clears";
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

// A selection whose text is built again at another identity (a streamed answer replaced by its history
// line) passes to the text that takes its place: one showing the same characters up to the selection's end,
// the nearest to where the first lay, whether a group or a text alone. With no such text it is dropped.
TEST(TextSelection, PassesToTheTextBuiltInItsPlace) {
  // A text of the tree: a group of pieces (separated by line breaks), or with one piece and `alone`, a
  // selectable text of its own; `id` is its identity, its pieces are "<id>.<n>".
  struct Unit {
    std::string id;
    std::vector<std::string> pieces;
    bool alone = false;
  };
  const std::vector<std::string> answer{"alpha beta", "gamma delta"};
  struct Case {
    const char* name;
    std::vector<Unit> before;  // the selection is dragged in the last one
    std::vector<Unit> after;
    std::string selected;
    std::string lit;  // the unit that draws the highlight afterwards
  } cases[] = {
      {"the same text at a new identity", {{"live", answer}}, {{"line-1", answer}}, "beta\ngamma", "line-1"},
      {"grown at its end",
       {{"live", answer}},
       {{"line-1", {"alpha beta", "gamma delta epsilon"}}},
       "beta\ngamma",
       "line-1"},
      {"an earlier answer with the same text keeps its place",
       {{"old", answer}, {"live", answer}},
       {{"old", answer}, {"line-1", answer}},
       "beta\ngamma",
       "line-1"},
      {"a text alone",
       {{"live", {"alpha beta"}, true}},
       {{"line-1", {"alpha beta"}, true}},
       "beta",
       "line-1"},
      {"other characters before the selection's end",
       {{"live", answer}},
       {{"line-1", {"alpha beat", "gamma"}}},
       "",
       ""},
      {"nothing in its place", {{"live", answer}}, {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Unit>* units = &c.before;
    Host h(
        [&] {
          std::vector<View> views{text("title").font(kMono).fixed_size().id("title")};
          for (const Unit& u : *units) {
            std::vector<View> pieces;
            for (std::size_t i = 0; i < u.pieces.size(); ++i)
              pieces.push_back(text(u.pieces[i]).font(kMono).fixed_size().id(u.id + "." + std::to_string(i)));
            views.push_back(u.alone ? pieces.front()
                                    : vstack(HAlign::leading, 0, std::move(pieces))
                                          .selection_group(std::vector<std::string>(u.pieces.size(), "\n"))
                                          .id(u.id));
          }
          return vstack(HAlign::leading, 0, std::move(views)).text_selection();
        },
        {300, 200});
    const std::string live = c.before.back().id;
    const bool alone = c.before.back().alone;
    drag(h, char_at(h, live + ".0", 6, 10),
         alone ? char_at(h, live + ".0", 10, 10) : char_at(h, live + ".1", 5, 11));
    ASSERT_EQ(h.rt.selected_text(), alone ? "beta" : "beta\ngamma");
    int hooks = 0;
    h.rt.set_selection_hook([&] { ++hooks; });
    units = &c.after;
    h.rt.invalidate();
    h.settle();
    EXPECT_EQ(h.rt.selected_text(), c.selected);
    EXPECT_EQ(hooks, c.selected.empty() ? 1 : 0) << "the selection changed only when it was dropped";
    // Which texts draw the highlight: those of the unit that holds the selection, and no other.
    auto img = render(h.rt, 1);
    ASSERT_TRUE(img);
    for (const Unit& u : c.after) {
      const Point p = char_at(h, u.id + ".0", 7, int(u.pieces[0].size()));
      const Color px = img->pixel(int(p.x), int(h.frame(u.id + ".0").y + 2));
      EXPECT_EQ(px.blue - px.red > 0.3, u.id == c.lit) << u.id;
    }
  }
}

// One text cut into three, as a long answer is shown, between a title and a text of their own, in a scroll
// view scrolled past a blank area above them all: the three select, copy and read as the one text
// "alpha beta\ngamma delta epsilon".
class SelectionGroup : public ::testing::Test {
 protected:
  struct Piece {
    std::string text, separator;
  };
  const std::string kWhole = "alpha beta\ngamma delta epsilon";

  SelectionGroup() {
    h.settle();
    h.rt.scroll({150, 60}, 0, 150);
    h.settle();
  }
  View root() {
    std::vector<View> texts;
    std::vector<std::string> separators;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      texts.push_back(text(pieces[i].text).font(kMono).fixed_size().id("t" + std::to_string(i)));
      separators.push_back(pieces[i].separator);
    }
    return scroll_view(
               Axis::vertical,
               vstack(HAlign::leading, 0,
                      {color(Color::clear()).frame(10, 200),
                       text("title words").font(kMono).fixed_size().id("title"),
                       vstack(HAlign::leading, 0, std::move(texts)).selection_group(std::move(separators)),
                       text("tail words").font(kMono).fixed_size().id("tail"),
                       color(Color::clear()).frame(10, 200)}))
        .text_selection();
  }
  // Character `i` of text `id`, whose length is that of pieces[n] (or of the text alone).
  Point at(const std::string& id, int i) {
    int n = 11;  // "title words"
    if (id == "tail") n = 10;
    if (id.size() == 2 && id[0] == 't') n = int(pieces[std::size_t(id[1] - '0')].text.size());
    return char_at(h, id, i, n);
  }

  std::vector<Piece> pieces{{"alpha beta", "\n"}, {"gamma delta", " "}, {"epsilon", ""}};
  Host h{[this] { return root(); }, {300, 120}};
};

TEST_F(SelectionGroup, DragSelectsAcrossItsTextsAsOneText) {
  ASSERT_NEAR(h.frame("title").y, 50, 0.5) << "scrolled: the blank area above is out of sight";
  struct Case {
    const char* name;
    std::pair<std::string, int> from, to;
    std::string selected;
  } cases[] = {
      {"into the next text", {"t0", 6}, {"t1", 5}, "beta\ngamma"},
      {"over all three", {"t0", 0}, {"t2", 3}, kWhole.substr(0, 26)},
      {"backwards", {"t2", 3}, {"t0", 2}, "pha beta\ngamma delta eps"},
      {"inside one text", {"t1", 1}, {"t1", 5}, "amma"},
      {"on to a text below the group: to its end", {"t1", 6}, {"tail", 3}, "delta epsilon"},
      {"on to a text above the group: to its start", {"t1", 5}, {"title", 3}, "alpha beta\ngamma"},
      {"from a text outside the group: only that text", {"title", 6}, {"t1", 3}, "words"},
      {"from beside a short text, backwards", {"t2", 9}, {"t1", 6}, "delta epsilon"},
  };
  for (const auto& c : cases) {
    h.sched.advance(1s);
    drag(h, at(c.from.first, c.from.second), at(c.to.first, c.to.second));
    EXPECT_EQ(h.rt.selected_text(), c.selected) << c.name;
  }
}

TEST_F(SelectionGroup, ClicksAndShiftClicksPickFromTheWholeText) {
  h.click(at("t1", 8));
  h.click(at("t1", 8));
  EXPECT_EQ(h.rt.selected_text(), "delta") << "a double click picks the word";
  h.click(at("t1", 8));
  EXPECT_EQ(h.rt.selected_text(), kWhole) << "a triple click picks all three";

  h.sched.advance(1s);
  h.click(at("t1", 8));
  h.rt.pointer_down(at("t1", 8));
  h.rt.pointer_move(at("t2", 2));
  h.rt.pointer_up(at("t2", 2));
  EXPECT_EQ(h.rt.selected_text(), "delta epsilon") << "dragging after a double click grows by words";

  struct Shift {
    const char* name;
    std::pair<std::string, int> click;
    std::vector<std::pair<std::string, int>> shift_clicks;
    std::string selected;
  } shifts[] = {
      {"forwards into another text", {"t0", 6}, {{"t2", 3}}, "beta\ngamma delta eps"},
      {"then before the anchor", {"t0", 6}, {{"t2", 3}, {"t0", 1}}, "lpha "},
      {"inside the clicked text", {"t1", 2}, {{"t1", 7}}, "mma d"},
      {"in a text outside the group: a click there", {"t1", 2}, {{"tail", 4}}, ""},
      {"beside a short text, within the group's width: to that text's end",
       {"t0", 6},
       {{"t2", 9}},
       "beta\ngamma delta epsilon"},
  };
  for (const auto& c : shifts) {
    h.sched.advance(1s);
    h.click(at(c.click.first, c.click.second));
    for (const auto& [id, i] : c.shift_clicks) {
      h.sched.advance(100ms);
      h.rt.pointer_down(at(id, i), PointerButton::primary, true);
      h.settle();
      h.rt.pointer_up(at(id, i));
      h.settle();
    }
    EXPECT_EQ(h.rt.selected_text(), c.selected) << c.name;
  }
  h.sched.advance(1s);
  h.click(at("t0", 3));
  h.rt.pointer_down(at("t1", 3), PointerButton::primary, true);
  h.rt.pointer_move(at("t2", 4));
  h.rt.pointer_up(at("t2", 4));
  EXPECT_EQ(h.rt.selected_text(), "ha beta\ngamma delta epsi") << "a drag goes on from a shift-click";
}

// A text cut between two characters (a long word in pieces) is one word: a double click on either part picks
// all of it, and a drag after a double click grows over all of it.
TEST_F(SelectionGroup, AWordCutBetweenItsTextsIsOneWord) {
  pieces = {{"alpha be", ""}, {"ta gamma", ""}};
  h.rt.invalidate();
  h.settle();
  struct Case {
    const char* name;
    std::pair<std::string, int> click, drag_to;
    std::string selected;
  } cases[] = {
      {"a double click on its first part", {"t0", 7}, {"t0", 7}, "beta"},
      {"a double click on its last part", {"t1", 0}, {"t1", 0}, "beta"},
      {"a double click before it, dragged into its first part", {"t0", 2}, {"t0", 6}, "alpha beta"},
      {"a double click after it, dragged into its last part", {"t1", 5}, {"t1", 1}, "beta gamma"},
  };
  for (const auto& c : cases) {
    h.sched.advance(1s);
    h.click(at(c.click.first, c.click.second));
    h.rt.pointer_down(at(c.click.first, c.click.second));
    h.rt.pointer_move(at(c.drag_to.first, c.drag_to.second));
    h.rt.pointer_up(at(c.drag_to.first, c.drag_to.second));
    h.settle();
    EXPECT_EQ(h.rt.selected_text(), c.selected) << c.name;
  }
}

// The presses of a double or triple click count for the group, whichever of its texts lies under the
// pointer at each: content that moves under a pointer that stays (a streamed answer followed to its end).
TEST_F(SelectionGroup, PressesOfAMultiClickCountForTheGroupWhileItMovesUnderThem) {
  struct Case {
    int presses;
    std::string selected;
  } cases[] = {{2, "delta"}, {3, kWhole}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.presses);
    h.rt.scroll({150, 60}, 0, -1000);
    h.settle();
    h.rt.scroll({150, 60}, 0, 150);
    h.settle();
    h.sched.advance(1s);
    // On "beta", then where "delta" moved to, then beside "epsilon".
    const Point p = at("t0", 8);
    const std::string texts[] = {"t0", "t1", "t2"};
    for (int i = 0; i < c.presses; ++i) {
      if (i) {
        h.rt.scroll({150, 60}, 0, h.frame(texts[i]).y - h.frame(texts[i - 1]).y);
        h.settle();
      }
      h.sched.advance(100ms);
      h.click(p);
    }
    EXPECT_EQ(h.rt.selected_text(), c.selected);
  }
}

TEST_F(SelectionGroup, EachTextHighlightsItsPartOfTheSelection) {
  drag(h, at("t0", 6), at("t2", 3));
  ASSERT_EQ(h.rt.selected_text(), "beta\ngamma delta eps");
  auto img = render(h.rt, 1);
  ASSERT_TRUE(img);
  auto highlighted = [&](const std::string& id, int i) {
    const Point p = at(id, i);
    const Color c = img->pixel(int(p.x), int(h.frame(id).y + 2));
    return c.blue - c.red > 0.3;
  };
  struct Spot {
    const char* id;
    int i;
    bool lit;
  } spots[] = {{"title", 2, false}, {"t0", 2, false}, {"t0", 7, true},  {"t1", 0, true},
               {"t1", 9, true},     {"t2", 1, true},  {"t2", 5, false}, {"tail", 1, false}};
  for (const auto& s : spots) EXPECT_EQ(highlighted(s.id, s.i), s.lit) << s.id << " " << s.i;
  // As in one text, the selected line break after "beta" shows.
  const Rect first = h.frame("t0");
  const Color end = img->pixel(int(first.max_x() + 2), int(first.mid_y()));
  EXPECT_GT(end.blue - end.red, 0.3) << "the line break";
}

TEST_F(SelectionGroup, TheSelectionStaysWhileTheTextIsTheSameUpToItsEndHoweverItIsCut) {
  drag(h, at("t0", 6), at("t1", 5));
  ASSERT_EQ(h.rt.selected_text(), "beta\ngamma");
  // Cut elsewhere, and grown at its end: the same text.
  pieces = {{"alpha beta\ngamma", " "}, {"delta", " "}, {"epsilon zeta", ""}};
  h.rt.invalidate();
  h.settle();
  EXPECT_EQ(h.rt.selected_text(), "beta\ngamma");
  auto img = render(h.rt, 1);
  ASSERT_TRUE(img);
  const Rect first = h.frame("t0");
  // "beta" ends the first of its two lines.
  const Color lit = img->pixel(int(first.x + first.width * 7.3 / 10), int(first.y + 2));
  EXPECT_GT(lit.blue - lit.red, 0.3) << "drawn where the characters now are";
  // Another character before the selection's end.
  pieces = {{"alpha bet", "\n"}, {"gamma delta", " "}, {"epsilon zeta", ""}};
  h.rt.invalidate();
  h.settle();
  EXPECT_EQ(h.rt.selected_text(), "");
}

TEST_F(SelectionGroup, AScreenReaderReadsItsTextsAsOne) {
  std::vector<std::string> read;
  for (const auto& n : h.rt.accessibility_tree()) read.push_back(n.role + ":" + n.label);
  EXPECT_EQ(read, (std::vector<std::string>{"text:title words", "text:" + kWhole, "text:tail words"}));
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
