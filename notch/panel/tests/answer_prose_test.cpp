// An answer read as it streams: the blocks and pieces after any sequence of deltas equal those of the same
// text read whole, they show what the whole text parsed at once shows, and a delta is parsed for what it
// adds, not for the whole answer. A prose segment's pieces select and copy as the one text they show.
#include "answer_prose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "code_segments.h"
#include "markdown.h"
#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"
#include "qv/ui/text.h"

namespace qv::notch {
namespace {

ui::AttributedString joined(const ui::AttributedString& a) {
  // Neighbouring runs of equal styles as one, empty runs left out: what two parses show, compared.
  ui::AttributedString out;
  out.runs.clear();
  for (const ui::TextRun& r : a.runs) {
    if (r.text.empty()) continue;
    if (!out.runs.empty()) {
      ui::TextRun& l = out.runs.back();
      if (l.strong == r.strong && l.emphasis == r.emphasis && l.code == r.code &&
          l.strikethrough == r.strikethrough && l.link == r.link) {
        l.text += r.text;
        continue;
      }
    }
    out.runs.push_back(r);
  }
  return out;
}

// The pieces stacked as one text: between two pieces, what their cut took from the text (a line end).
ui::AttributedString stacked(const ProsePieces& prose, std::string_view text) {
  ui::AttributedString out;
  out.runs.clear();
  const auto& pieces = prose.pieces();
  const auto spans = prose.spans();
  EXPECT_EQ(spans.size(), pieces.size());
  if (spans.size() != pieces.size() || spans.empty()) return out;
  EXPECT_EQ(spans.front().begin, 0u);
  EXPECT_EQ(spans.back().end, text.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      const std::string_view cut = text.substr(spans[i - 1].end, spans[i].begin - spans[i - 1].end);
      EXPECT_TRUE(cut == "\n" || cut == "\r\n") << "piece " << i << " cut at \"" << cut << '"';
      // The cut takes the whole line end: a carriage return left at a piece's end draws a line of its own.
      EXPECT_FALSE(cut == "\n" && text.substr(0, spans[i - 1].end).ends_with('\r')) << "piece " << i - 1;
      out.runs.push_back(ui::TextRun{.text = std::string(cut)});
    }
    out.runs.insert(out.runs.end(), pieces[i].runs.begin(), pieces[i].runs.end());
  }
  return joined(out);
}

StreamedAnswer streamed(const std::string& text, const std::vector<std::size_t>& cuts) {
  StreamedAnswer a;
  for (std::size_t cut : cuts) a.update(std::string_view(text).substr(0, cut));
  a.update(text);
  return a;
}

StreamedAnswer whole(const std::string& text) {
  StreamedAnswer a;
  a.update(text);
  return a;
}

// The same blocks, the same pieces, and what a whole parse of each block shows.
void expect_same(const StreamedAnswer& got, const std::string& text) {
  const StreamedAnswer want = whole(text);
  const std::vector<CodeSegment> segments = code_segments(text);
  ASSERT_EQ(got.blocks().size(), segments.size());
  ASSERT_EQ(want.blocks().size(), segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    const auto& b = got.blocks()[i];
    EXPECT_EQ(b.code, segments[i].code);
    if (b.code) {
      EXPECT_EQ(b.lang, segments[i].lang);
      EXPECT_EQ(b.code_text, segments[i].text);
    } else {
      EXPECT_EQ(b.prose.pieces(), want.blocks()[i].prose.pieces()) << "cut where the whole text is cut";
      EXPECT_EQ(stacked(b.prose, segments[i].text), joined(markdown(segments[i].text)))
          << "shows what one parse shows";
    }
  }
}

std::string list_lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "* item **" + std::to_string(i) + "** _ok_ `c`\n";
  return s;
}

TEST(StreamedAnswer, DeltasGiveWhatTheWholeTextGives) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> cuts;  // where the deltas end
  };
  const std::string fenced = "Antes do bloco.\n```sql\nselect 1;\nselect 2;\n```\nDepois do bloco.";
  const std::string para = "Primeiro parágrafo com **negrito**.\n\nSegundo parágrafo.\n\nTerceiro.";
  const std::string strong = "Um **negrito que cruza** o corte e outro *fim*.";
  const std::string across = "Abre *aqui\n\ne fecha* depois, e `código\n\nem dois` parágrafos.";
  const std::string list = list_lines(400);
  std::vector<Case> cases{
      {"a fence opened in one delta and closed in another", fenced, {10, 18, 24, 40, 47, 48}},
      {"a fence marker split between deltas", fenced, {16, 17, 43, 44}},
      {"an unclosed fence", "Texto\n```py\nprint(1)\n", {7, 9, 12, 15}},
      {"a delta splitting a paragraph break", para, {36, 37, 38, 58}},
      {"a delta splitting a double asterisk", strong, {4, 5, 23, 24}},
      {"emphasis and code spans across a blank line", across, {8, 12, 13, 30, 40, 41}},
      {"a long list without blank lines", list, {100, 5000, 5001, 9000, list.size() - 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(streamed(c.text, c.cuts), c.text);
    // And one byte at a time.
    if (c.text.size() < 400) {
      std::vector<std::size_t> every;
      for (std::size_t i = 1; i < c.text.size(); ++i) every.push_back(i);
      expect_same(streamed(c.text, every), c.text);
    }
  }
}

// Random text over the characters that open and close something, streamed in random deltas: the pieces
// always show what the whole parse shows, so no cut was taken where a later delta could change a piece.
TEST(StreamedAnswer, RandomDeltasNeverCutWhereLaterTextChangesAPiece) {
  const std::vector<std::string> atoms{"a",          "b ",          " ",
                                       "\n",         "\n\n",        "\r\n",
                                       "\r\n\r\n",   "*",           "**",
                                       "_",          "__",          "~~",
                                       "`",          "``",          "[",
                                       "]",          "(u)",         "](http://x.test)",
                                       "](u \"t\")", "](u 't\nt')", "\\!",
                                       "\\*",        "2*3",         "<http://y.test>",
                                       "\\",         "x*",          "* item **1**\n",
                                       "```\n",      "```js\n"};
  std::mt19937 rng(4711);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int n = 20 + int(rng() % 300);
    for (int i = 0; i < n; ++i) text += atoms[rng() % atoms.size()];
    // Long enough pieces that line breaks, not only paragraph breaks, are tried as cuts.
    for (int i = 0; i < 3; ++i) text += std::string(ProsePieces::kPieceBytes / 2, 'z') + "\n";
    for (int i = 0; i < 60; ++i) text += atoms[rng() % atoms.size()];
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < text.size(); at += 1 + rng() % 40) cuts.push_back(at);
    SCOPED_TRACE(text);
    const StreamedAnswer a = streamed(text, cuts);
    expect_same(a, text);
    // And they stack as tall as the block laid out whole (in every eighth round: laying out is the dear
    // part).
    const ui::TextStyle style{.font = ui::Font::system(12)};
    const std::vector<CodeSegment> segments = code_segments(text);
    for (std::size_t i = 0; round % 8 == 0 && i < segments.size() && i < a.blocks().size(); ++i) {
      if (segments[i].code) continue;
      double height = 0;
      for (const auto& piece : a.blocks()[i].prose.pieces())
        height += ui::TextLayout(piece, style, 300).size().height;
      EXPECT_EQ(height, ui::TextLayout(markdown(segments[i].text), style, 300).size().height)
          << "block " << i;
    }
    if (HasFailure()) return;
  }
}

TEST(StreamedAnswer, ADeltaIsParsedForWhatItAddsNotForTheWholeAnswer) {
  const std::string list = list_lines(5000);  // 124 KB without one blank line
  StreamedAnswer a;
  for (std::size_t at = 25; at < list.size(); at += 25) a.update(std::string_view(list).substr(0, at));
  a.update(list);
  ASSERT_EQ(a.blocks().size(), 1u);
  EXPECT_GT(a.blocks()[0].prose.pieces().size(), 40u) << "the list is cut into pieces";
  // Each update parses the piece at the end (at most a few kB) and each cut is checked once or twice.
  EXPECT_LT(a.parsed_bytes(), list.size() / 25 * 2 * ProsePieces::kPieceBytes);
  expect_same(a, list);
}

TEST(StreamedAnswer, AFinishedPieceKeepsItsRunsWhenTheTextGrows) {
  const std::string first = list_lines(200);
  StreamedAnswer a;
  a.update(first);
  const auto before = a.blocks().at(0).prose.pieces();
  ASSERT_GT(before.size(), 2u);
  const std::size_t parsed = a.parsed_bytes();
  a.update(first + "mais uma linha");
  const auto& after = a.blocks().at(0).prose.pieces();
  for (std::size_t i = 0; i + 1 < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << "piece " << i;
  EXPECT_LT(a.parsed_bytes() - parsed, 2 * ProsePieces::kPieceBytes) << "only the end was parsed again";
  const std::size_t grown = a.parsed_bytes();
  a.update(first + "mais uma linha");
  EXPECT_EQ(a.parsed_bytes(), grown) << "the same text again parses nothing";
}

TEST(StreamedAnswer, TextThatChangesBeforeItsEndIsReadAgainFromThere) {
  StreamedAnswer a;
  const std::string text = "Um\n```\ncódigo\n```\n" + list_lines(300);
  a.update(text);
  const std::string other = "Um\n```\ncódigo\n```\nOutra coisa **inteira**.";
  a.update(other);
  expect_same(a, other);
  a.update("Novo");
  expect_same(a, "Novo");
  a.update("");
  EXPECT_TRUE(a.blocks().empty());
  EXPECT_TRUE(a.empty());
}

TEST(StreamedAnswer, APieceWithoutASafeCutIsCutAtItsLimit) {
  // One line of 1 MB without a line break, then a stray opener that never closes over many lines.
  std::string line;
  while (line.size() < (1 << 20)) line += "palavra ";
  StreamedAnswer a;
  a.update(line);
  const auto& pieces = a.blocks().at(0).prose.pieces();
  EXPECT_GE(pieces.size(), line.size() / ProsePieces::kHardLimitBytes);
  for (const auto& p : pieces) EXPECT_LE(p.plain().size(), ProsePieces::kHardLimitBytes);
  EXPECT_LT(a.parsed_bytes(), 2 * line.size());

  std::string open = "5*3 é quinze\n";
  for (int i = 0; i < 2000; ++i) open += "linha sem fim " + std::to_string(i) + "\n";
  open += "fim";
  StreamedAnswer b;
  for (std::size_t at = 20; at < open.size(); at += 20) b.update(std::string_view(open).substr(0, at));
  b.update(open);
  for (const auto& p : b.blocks().at(0).prose.pieces())
    EXPECT_LE(p.plain().size(), ProsePieces::kHardLimitBytes);
  EXPECT_EQ(b.blocks()[0].prose.pieces(), whole(open).blocks()[0].prose.pieces());
}

// ---- selection ----

// A long list answer of `lines` lines "* item **N** _ok_ `c`", each shown as "* item N ok c" (400 lines
// show 6,291 bytes).
std::string item_list(int lines) {
  std::string s;
  for (int n = 1; n <= lines; ++n)
    s += (n > 1 ? "\n* item **" : "* item **") + std::to_string(n) + "** _ok_ `c`";
  return s;
}

// A prose segment as the chat shows it (its pieces, 12 points, 360 wide) in a scroll view 300 points high,
// on a manual clock; or, to compare with, the same text as one text view. Its lines are addressed by
// number: all lines of a list are as high.
class ProseWindow {
 public:
  explicit ProseWindow(std::string text, bool one_text = false) : one_text_(one_text) {
    rt_.set_size({360, 300});
    set_text(std::move(text));
  }
  void set_text(std::string text) {
    text_ = std::move(text);
    shown_ = markdown(text_).plain();
    lines_ = int(std::count(text_.begin(), text_.end(), '\n')) + 1;
    rt_.invalidate();
    rt_.update();
  }
  const std::string& shown() const { return shown_; }
  int lines() const { return lines_; }
  // The shown lines [from, to).
  std::string shown_lines(int from, int to) const {
    return shown_.substr(line_start(from), line_start(to) - line_start(from));
  }
  // The first line of each piece after the first.
  std::vector<int> piece_starts() const {
    std::vector<int> out;
    int line = 0;
    for (const auto& piece : prose_.pieces()) {
      if (line) out.push_back(line);
      const std::string plain = piece.plain();
      line += int(std::count(plain.begin(), plain.end(), '\n')) + 1;
    }
    return out;
  }

  // Scrolls line `g` to the middle of the view.
  void reveal(int g) {
    rt_.scroll({180, 150}, 0, line_y(g) - 150);
    rt_.update();
  }
  // The point `x` points into line `g`, which shows.
  ui::Point at(int g, double x) const {
    const double y = line_y(g);
    EXPECT_TRUE(y > 0 && y < 300) << "line " << g << " is out of sight";
    return {content().x + x, y};
  }
  void click(ui::Point p, bool shift = false) {
    sched_.advance(std::chrono::milliseconds(50));
    rt_.pointer_down(p, ui::PointerButton::primary, shift);
    rt_.pointer_up(p);
    rt_.update();
  }
  void drag(ui::Point from, ui::Point to) {
    sched_.advance(std::chrono::milliseconds(50));
    rt_.pointer_down(from);
    rt_.pointer_move({(from.x + to.x) / 2, (from.y + to.y) / 2});
    rt_.pointer_move(to);
    rt_.pointer_up(to);
    rt_.update();
  }
  // The point `x`, `y` points from the content's top-left corner, scrolled to the top.
  ui::Point near_top(double x, double y) {
    rt_.scroll({180, 150}, 0, -1e6);
    rt_.update();
    return {content().x + x, content().y + y};
  }
  int piece_count() const { return int(prose_.pieces().size()); }
  std::string piece(int i) const { return prose_.pieces().at(std::size_t(i)).plain(); }
  // A point in the middle of piece `i`, scrolled to the middle of the view.
  ui::Point in_piece(int i) {
    const std::string id = "p-" + std::to_string(i);
    rt_.scroll({180, 150}, 0, rt_.frame_of(id).value().mid_y() - 150);
    rt_.update();
    const ui::Rect r = rt_.frame_of(id).value();
    return {r.x + 40.5, std::clamp(r.mid_y(), 1.0, 299.0)};
  }
  // The end of the last line, scrolled to the end.
  ui::Point at_end() {
    rt_.scroll({180, 150}, 0, 1e9);
    rt_.update();
    return {content().max_x() - 2, content().max_y() - 6};
  }
  // A double click whose second press, at the same point, is held and dragged to `to()` (which may scroll
  // the view), where it lets go.
  void double_click_and_drag(const std::function<ui::Point()>& press, const std::function<ui::Point()>& to) {
    const ui::Point p = press();
    click(p);
    sched_.advance(std::chrono::milliseconds(50));
    rt_.pointer_down(p);
    const ui::Point q = to();
    rt_.pointer_move(q);
    rt_.pointer_up(q);
    rt_.update();
  }
  // Lets the next press count as a first click.
  void pause() { sched_.advance(std::chrono::seconds(1)); }
  std::string selected() const { return rt_.selected_text(); }
  // Whether every row of pixels from the top of line `from` to the bottom of line `to - 1` shows the
  // selection's blue somewhere in the lines' first 60 points (glyphs cover the rest).
  bool highlighted_through(int from, int to) {
    auto shot = ui::render(rt_, 1, ui::Color::black());
    if (!shot) return false;
    const double top = line_y(from) - line_height() / 2, bottom = line_y(to - 1) + line_height() / 2;
    for (int y = int(std::ceil(top)); y < int(bottom); ++y) {
      bool blue = false;
      for (int x = int(content().x); x < int(content().x) + 60 && !blue; ++x) {
        const ui::Color c = shot->pixel(x, y);
        blue = c.blue - c.red > 0.3;
      }
      if (!blue) return false;
    }
    return true;
  }

 private:
  std::size_t line_start(int g) const {
    std::size_t at = 0;
    for (int i = 0; i < g; ++i) at = shown_.find('\n', at) + 1;
    return at;
  }
  ui::Rect content() const { return rt_.frame_of("content").value_or(ui::Rect{}); }
  double line_height() const { return content().height / lines_; }
  double line_y(int g) const { return content().y + (g + 0.5) * line_height(); }

  bool one_text_;
  std::string text_, shown_;
  int lines_ = 0;
  ProsePieces prose_;
  ManualScheduler sched_;
  ui::ViewRuntime rt_{sched_, [this] {
                        ui::View content;
                        if (one_text_) {
                          content = ui::text(markdown(text_))
                                        .font(ui::Font::system(12))
                                        .text_selection()
                                        .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt,
                                                    ui::Alignment::leading());
                        } else {
                          prose_.update(text_);
                          content = prose_view(prose_);
                        }
                        return ui::scroll_view(ui::Axis::vertical, content.id("content"), true);
                      }};
};

// A pointer script: drags, clicks and shift-clicks at points given by line and by points from the content's
// leading edge.
struct Step {
  enum { drag, click, shift_click } kind;
  int line;
  double x;
  int to_line = 0;
  double to_x = 0;
};
struct Script {
  const char* name;
  std::vector<Step> steps;
  std::optional<std::string> selected;  // when it is known beforehand
};

// Runs each script on `answer` in its pieces and as one text: the same points select the same bytes.
void expect_pieces_select_as_one_text(const std::string& answer, const std::vector<Script>& scripts) {
  ProseWindow pieces(answer), whole(answer, true);
  for (const Script& c : scripts) {
    SCOPED_TRACE(c.name);
    std::string got[2];
    ProseWindow* windows[] = {&pieces, &whole};
    for (int w = 0; w < 2; ++w) {
      ProseWindow& win = *windows[w];
      win.pause();
      for (const Step& s : c.steps) {
        win.reveal(s.kind == Step::drag ? (s.line + s.to_line) / 2 : s.line);
        if (s.kind == Step::drag)
          win.drag(win.at(s.line, s.x), win.at(s.to_line, s.to_x));
        else
          win.click(win.at(s.line, s.x), s.kind == Step::shift_click);
      }
      got[w] = win.selected();
    }
    EXPECT_FALSE(got[1].empty());
    EXPECT_EQ(got[0], got[1]) << "the pieces select what the one text selects";
    if (c.selected) {
      EXPECT_EQ(got[0], *c.selected);
    }
  }
}

// Pointer scripts on the 6 KB list, in its pieces and as one text: the same points select the same bytes,
// and those from the start of one line to the start of another select exactly the lines between.
TEST(ProseSelection, PiecesSelectWhatTheWholeTextSelects) {
  const std::string answer = item_list(400);
  ProseWindow pieces(answer), whole(answer, true);
  const std::vector<int> starts = pieces.piece_starts();
  ASSERT_GE(starts.size(), 2u) << "three pieces at least";
  const int b1 = starts[0], b2 = starts[1];
  expect_pieces_select_as_one_text(
      answer, {
                  {"a drag from one piece into the next",
                   {{Step::drag, b1 - 3, 1, b1 + 2, 1}},
                   pieces.shown_lines(b1 - 3, b1 + 2)},
                  {"a drag backwards over a cut", {{Step::drag, b2 + 1, 60.5, b2 - 2, 20.5}}, std::nullopt},
                  {"a drag inside one piece", {{Step::drag, b1 + 5, 10.5, b1 + 7, 50.5}}, std::nullopt},
                  {"a shift-click two pieces on",
                   {{Step::click, b1 - 2, 1}, {Step::shift_click, b2 + 3, 1}},
                   pieces.shown_lines(b1 - 2, b2 + 3)},
                  {"a shift-click back before the anchor",
                   {{Step::click, b2 + 1, 30.5}, {Step::shift_click, b1 - 1, 45.5}},
                   std::nullopt},
                  {"a triple click",
                   {{Step::click, b1, 30.5}, {Step::click, b1, 30.5}, {Step::click, b1, 30.5}},
                   pieces.shown()},
                  {"a double click, then a drag by words over a cut",
                   {{Step::click, b1 - 1, 40.5}, {Step::drag, b1 - 1, 40.5, b1 + 1, 20.5}},
                   std::nullopt},
              });
  // The highlight runs from the first piece into the second as it does in one text: no seam at the cut.
  for (ProseWindow* win : {&pieces, &whole}) {
    win->pause();
    win->reveal(b1);
    win->drag(win->at(b1 - 3, 1), win->at(b1 + 2, 1));
    EXPECT_TRUE(win->highlighted_through(b1 - 3, b1 + 2)) << (win == &pieces ? "pieces" : "one text");
  }
}

// A one-line paragraph is a piece of its own, as narrow as its line: a press beside it, anywhere across the
// prose's width, lands on that line's end as in the one text; a press below the last line, on that line.
TEST(ProseSelection, PressesBesideAShortLineAloneInItsPieceLandOnThatLine) {
  const std::string wide = "Uma linha mais larga que as outras";
  const std::string answer = wide + "\n\nCurta\n\n" + wide + " de novo\n\nFim";
  ASSERT_EQ(ProseWindow(answer).piece_starts(), (std::vector<int>{2, 4, 6})) << "a piece per paragraph";
  const double beside = 150.5;  // right of "Curta" and "Fim", within the wide lines
  expect_pieces_select_as_one_text(answer, {
                                               {"a shift-click beside a short line: to its end",
                                                {{Step::click, 0, 1}, {Step::shift_click, 2, beside}},
                                                wide + "\n\nCurta"},
                                               {"a drag that starts beside the last line",
                                                {{Step::drag, 6, beside, 4, 1}},
                                                wide + " de novo\n\nFim"},
                                               {"a drag from beside one short line to beside another",
                                                {{Step::drag, 2, beside, 6, beside}},
                                                "\n\n" + wide + " de novo\n\nFim"},
                                               {"a double click beside a short line: its word",
                                                {{Step::click, 2, beside}, {Step::click, 2, beside}},
                                                "Curta"},
                                               // Half a line below the last one: about 7 points.
                                               {"a drag that starts just below the last line",
                                                {{Step::drag, 7, 10.5, 4, 1}},
                                                wide + " de novo\n\nFim"},
                                               {"a double click just below the last line: its word",
                                                {{Step::click, 7, 10.5}, {Step::click, 7, 10.5}},
                                                "Fim"},
                                           });
  ProseWindow win(answer);
  win.drag(win.at(0, 1), win.at(4, 1));
  ASSERT_FALSE(win.selected().empty());
  win.pause();
  win.click(win.at(7, 10.5));
  EXPECT_EQ(win.selected(), "") << "a click just below the last line clears the selection";
}

// While an answer streams, the presses of a double or triple click land on different pieces as the text
// moves under a pointer that stays: they count for the answer's prose, not for each piece.
TEST(ProseSelection, AMultiClickCountsForTheProseWhileItMovesUnderThePointer) {
  struct Case {
    int presses;
    std::optional<std::string> selected;  // none: the whole prose as it is at the last press
  } cases[] = {{2, "item"}, {3, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.presses);
    ProseWindow win(item_list(560));
    const std::vector<int> starts = win.piece_starts();
    ASSERT_GE(starts.size(), 3u);
    win.pause();
    for (int i = 0; i < c.presses; ++i) {
      // New lines arrive and the prose is followed: the next piece lies under the pointer.
      if (i) win.set_text(item_list(560 + 20 * i));
      win.reveal(starts[std::size_t(i)] + 1);
      win.click(win.at(starts[std::size_t(i)] + 1, 20.5));
    }
    EXPECT_TRUE(win.selected() == c.selected.value_or(win.shown()))
        << win.selected().size() << " bytes: " << win.selected().substr(0, 40);
  }
}

// A word longer than a piece (cut between characters at the pieces' hard limit) is one word: a double click
// in any of its pieces picks all of it, and so does a drag into any of them after a double click on the word
// before or after it.
TEST(ProseSelection, ADoubleClickPicksAWordCutAcrossPiecesWhole) {
  for (std::size_t kb : {20, 40, 100}) {
    SCOPED_TRACE(std::to_string(kb) + " KB");
    std::string word;
    while (word.size() < kb * 1024) word += "palavrão";  // eight characters, nine bytes
    ProseWindow win("antes " + word + " depois");
    const int pieces = win.piece_count();
    ASSERT_GT(pieces, int(kb / 16));
    for (int i = 0; i < pieces; ++i) {
      if (win.piece(i).find("palavr") == std::string::npos) continue;  // "antes" is cut off at its blank
      SCOPED_TRACE("piece " + std::to_string(i));
      struct Case {
        const char* name;
        std::function<ui::Point()> press;
        std::string selected;
      } cases[] = {
          {"a double click in it", [&] { return win.in_piece(i); }, word},
          {"a double click on the word before, dragged into it", [&] { return win.near_top(10.5, 7.5); },
           "antes " + word},
          {"a double click on the word after, dragged into it", [&] { return win.at_end(); },
           word + " depois"},
      };
      for (const Case& c : cases) {
        win.pause();
        win.double_click_and_drag(c.press, [&] { return win.in_piece(i); });
        EXPECT_TRUE(win.selected() == c.selected)
            << c.name << ": " << win.selected().size() << " bytes of " << c.selected.size();
      }
    }
  }
}

// A megabyte, cut at line breaks (a list) or, where it has none, at blanks (one paragraph): a triple click
// selects all of it byte for byte, and a drag and a shift-click in its middle cross the cuts.
TEST(ProseSelection, AMegabyteSelectsAsOneText) {
  std::string paragraph;
  while (paragraph.size() < (1 << 20)) paragraph += "uma frase **da** resposta, que segue. ";
  // Lines of one length whose numbers come round every few pieces: pieces that repeat are shaped once.
  std::string list;
  for (int n = 0; list.size() < (1 << 20); ++n)
    list += (n ? "\n* item **" : "* item **") + std::to_string(1000 + n % 410) + "** _ok_ `c`";
  for (const std::string* answer : {&list, &paragraph}) {
    ProseWindow win(*answer);
    const std::vector<int> starts = win.piece_starts();
    ASSERT_GE(starts.size(), 60u);
    const int middle = win.lines() / 2;
    win.reveal(middle);
    for (int i = 0; i < 3; ++i) win.click(win.at(middle, 30.5));
    EXPECT_TRUE(win.selected() == win.shown())
        << "a triple click: " << win.selected().size() << " bytes of " << win.shown().size();
    if (answer == &paragraph) continue;
    const int b = starts[starts.size() / 2];
    win.reveal(b);
    win.drag(win.at(b - 4, 1), win.at(b + 3, 1));
    EXPECT_EQ(win.selected(), win.shown_lines(b - 4, b + 3));
    const int later = starts[starts.size() / 2 + 2] + 5;
    win.reveal(later);
    win.click(win.at(later, 1), true);
    EXPECT_TRUE(win.selected() == win.shown_lines(b - 4, later)) << "a shift-click two cuts further";
  }
}

// An answer that streams in while part of it is selected: new text and new cuts keep the selection; a
// change before its end drops it.
TEST(ProseSelection, TheSelectionStaysWhileTheAnswerGrowsAndIsCutAgain) {
  const std::string full = item_list(400);
  ProseWindow win(full.substr(0, 1500));
  ASSERT_TRUE(win.piece_starts().empty()) << "one piece so far";
  win.drag(win.at(2, 1), win.at(5, 1));
  const std::string first = win.selected();
  ASSERT_EQ(first, win.shown_lines(2, 5));
  win.set_text(full.substr(0, 3000));
  ASSERT_EQ(win.piece_starts().size(), 1u);
  EXPECT_EQ(win.selected(), first) << "kept when the one piece is cut in two";

  const int b = win.piece_starts()[0];
  win.pause();
  win.reveal(b);
  win.drag(win.at(b - 2, 1), win.at(b + 1, 1));
  const std::string picked = win.selected();
  ASSERT_EQ(picked, win.shown_lines(b - 2, b + 1));
  for (std::size_t at = 3000; at < full.size(); at += 37) {
    win.set_text(full.substr(0, at));
    ASSERT_EQ(win.selected(), picked) << "at " << at;
  }
  win.set_text(full);
  EXPECT_GE(win.piece_starts().size(), 3u);
  EXPECT_EQ(win.selected(), picked);
  std::string changed = full;
  changed.replace(changed.find("**3**"), 5, "**4**");
  win.set_text(changed);
  EXPECT_EQ(win.selected(), "");
}

// The pieces, each laid out on its own at one width and stacked without spacing, are exactly as tall as the
// whole text laid out at once: a cut takes its whole line end with it, carriage return included.
TEST(StreamedAnswer, PiecesStackAsTallAsTheWholeText) {
  std::string crlf_lines, crlf_paragraphs, lf_paragraphs, mixed;
  for (int i = 1; i <= 200; ++i) crlf_lines += "* item **" + std::to_string(i) + "** _ok_ `c`\r\n";
  for (int i = 1; i <= 80; ++i)
    crlf_paragraphs += "Parágrafo " + std::to_string(i) + " com **negrito**.\r\n\r\n";
  for (int i = 1; i <= 80; ++i) lf_paragraphs += "Parágrafo " + std::to_string(i) + " com *ênfase*.\n\n\n";
  for (int i = 1; i <= 300; ++i)
    mixed += "linha " + std::to_string(i) + (i % 3 ? "\r\n" : i % 2 ? "\n" : "\r\n\r\n");
  const ui::TextStyle style{.font = ui::Font::system(12)};
  const double width = 300;
  const struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"lines ending in CR LF", crlf_lines},
      {"paragraphs apart by CR LF CR LF", crlf_paragraphs},
      {"paragraphs apart by two blank lines", lf_paragraphs},
      {"mixed line ends", mixed + "fim\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProsePieces prose;
    prose.update(c.text);
    ASSERT_GT(prose.pieces().size(), 1u) << "the text is cut";
    double stacked_height = 0;
    for (const auto& piece : prose.pieces())
      stacked_height += ui::TextLayout(piece, style, width).size().height;
    EXPECT_EQ(stacked_height, ui::TextLayout(markdown(c.text), style, width).size().height);
  }
}

// A list long enough to be cut at its line breaks once a piece passes kPieceBytes, with a strong span over
// every other line break.
std::string lines_with_bold_across(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "linha " + std::to_string(i) + " com **negrito\nque cruza** a quebra\n";
  return s;
}

// Only what later text can still continue holds the cuts back: a bracket its "]" closed without a link, a
// closed code span, an escaped mark. A piece held back is cut anyway at kHardLimitBytes, which would show
// the marks of a strong span that crossed the cut.
TEST(StreamedAnswer, OnlyWhatCanStillBeContinuedHoldsTheCuts) {
  const std::string body = lines_with_bold_across(900);  // about 40 KB
  const struct Case {
    const char* name;
    std::string text;
    bool cut_soon;  // cut at a line break near every kPieceBytes
  } cases[] = {
      {"a bracket closed without a link", "Veja a nota [1].\n" + body, true},
      {"a link and a bracket after it", "Veja [o site](https://x.test) e [isto].\n" + body, true},
      {"a closed code span", "Rode `ls -la` antes.\n" + body, true},
      {"escaped marks", "Um \\` solto, um \\[ e um \\*.\n" + body, true},
      {"a star between blanks", "2 * 3 = 6\n" + body, true},
      {"closed emphasis and strikethrough", "**a** _b_ ~~c~~ ~d~\n" + body, true},
      // These can still be continued, and are: the piece waits for the closer.
      {"a bracket closed 3 KB later", "a [b\n" + lines_with_bold_across(70) + "](u)\n" + body, false},
      {"a backtick closed 3 KB later", "a `b\n" + lines_with_bold_across(70) + "c` d\n" + body, false},
      {"a star that opens, closed later", "2*3\n" + lines_with_bold_across(70) + "x* y\n" + body, false},
      {"a link title across lines",
       "[a](u 'tí\ntulo') e [b](v \"t\n" + lines_with_bold_across(70) + "\")\n" + body, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> deltas;
    for (std::size_t at = 7; at < c.text.size(); at += 97 + at % 13) deltas.push_back(at);
    const StreamedAnswer a = streamed(c.text, deltas);
    expect_same(a, c.text);
    if (c.cut_soon) {
      for (const auto& piece : a.blocks().at(0).prose.pieces())
        EXPECT_LT(piece.plain().size(), 2 * ProsePieces::kPieceBytes);
    }
  }
}

std::size_t link_runs(const ui::AttributedString& s) {
  return std::size_t(
      std::count_if(s.runs.begin(), s.runs.end(), [](const ui::TextRun& r) { return !r.link.empty(); }));
}

// A link whose text has many runs costs its target once per run, and the links of a text may spend only so
// much: a piece spends what the whole text would have spent by then, so it shows the same links.
TEST(StreamedAnswer, APieceShowsTheLinksTheWholeTextShows) {
  std::string escapes;
  for (int i = 0; i < 300; ++i) escapes += "\\!";
  const std::string long_link = "[" + escapes + "](https://x.test/" + std::string(236, 'a') + ")";
  std::string spans;
  for (int i = 0; i < 60; ++i) spans += (i ? " `c" : "`c") + std::to_string(i) + "`";
  const std::string spans_link = "[" + spans + "](https://x.test/" + std::string(1184, 'b') + ")";
  const struct Case {
    const char* name;
    std::string text;
    std::size_t whole_links;  // link runs of the whole parse
  } cases[] = {
      {"a second costly link after a blank line", long_link + "\n\n" + long_link, 1},
      {"a link of 60 code spans after 300 lines", list_lines(300) + spans_link + "\n", 119},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(link_runs(markdown(c.text)), c.whole_links);
    const StreamedAnswer a = streamed(c.text, {c.text.size() / 3, c.text.size() / 2});
    ASSERT_GT(a.blocks().at(0).prose.pieces().size(), 1u);
    expect_same(a, c.text);
  }
}

// A forced cut in a line without blanks falls between two characters as the user sees them: a family emoji
// (people joined by zero-width joiners), a flag (two regional indicators), a letter with its accent, an
// Arabic letter with its vowel mark.
TEST(StreamedAnswer, AForcedCutNeverSplitsAVisibleCharacter) {
  const std::string units[] = {"\U0001F469\u200D\U0001F467", "\U0001F1E7\U0001F1F7", "e\u0301",
                               "\u0628\u0650"};
  for (const std::string& unit : units) {
    SCOPED_TRACE(unit);
    std::string text = "x";
    while (text.size() < 3 * ProsePieces::kHardLimitBytes) text += unit;
    StreamedAnswer a = streamed(text, {5000, 17000, 30000});
    const auto& pieces = a.blocks().at(0).prose.pieces();
    ASSERT_GT(pieces.size(), 2u);
    std::string joined_text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::string p = pieces[i].plain();
      EXPECT_LE(p.size(), ProsePieces::kHardLimitBytes);
      const std::string_view units_part = i == 0 ? std::string_view(p).substr(1) : std::string_view(p);
      EXPECT_EQ(units_part.size() % unit.size(), 0u) << "piece " << i;
      EXPECT_TRUE(units_part.starts_with(unit)) << "piece " << i;
      joined_text += p;
    }
    EXPECT_EQ(joined_text, text);
  }
}

// A forced cut looks a few bytes past the limit to see the character that starts there. A delta that ends
// inside those bytes leaves the cut to be made again as the text grows: here a combining accent that comes
// after the limit joins the letter before it, and the whole text is cut before that letter.
TEST(StreamedAnswer, AForcedCutMadeBeforeTheTextReachedPastTheLimitIsMadeAgain) {
  const std::string text = std::string(ProsePieces::kHardLimitBytes, 'x') + "\u0301" + std::string(100, 'y');
  for (std::size_t past = 1; past <= 3; ++past) {
    SCOPED_TRACE(past);
    const StreamedAnswer a = streamed(text, {ProsePieces::kHardLimitBytes + past});
    const StreamedAnswer want = whole(text);
    EXPECT_EQ(a.blocks().at(0).prose.pieces(), want.blocks().at(0).prose.pieces());
    EXPECT_EQ(a.blocks().at(0).prose.spans().at(0).end, ProsePieces::kHardLimitBytes - 1);
  }
}

// About `bytes` of words from `words`, picked in a fixed pseudo-random order, so that lines end unevenly.
std::string words_of(const std::vector<std::string>& words, std::size_t bytes) {
  std::string s;
  for (std::uint32_t k = 7; s.size() < bytes; k = k * 1103515245u + 12345u)
    s += words[(k >> 16) % words.size()] + " ";
  return s;
}
std::string arabic_words(std::size_t bytes) {
  return words_of(
      {"\u0645\u0631\u062d\u0628\u0627", "\u0628\u0627\u0644\u0639\u0627\u0644\u0645", "\u0641\u064a",
       "\u0627\u0644\u0645\u0633\u062a\u0642\u0628\u0644\u064a\u0627\u062a", "\u0648"},
      bytes);
}
std::string portuguese_words(std::size_t bytes) {
  return words_of({"a", "resposta", "de", "perguntas", "e", "muitas", "outras", "coisas", "interessantes"},
                  bytes);
}

// A paragraph longer than a piece, cut where it has no line break, keeps one direction: every piece after
// such a cut gives its first paragraph the direction of the whole paragraph (its first strong character),
// however the answer arrived; a piece that starts a paragraph finds its own.
TEST(StreamedAnswer, EveryPieceOfAParagraphCutAtItsLimitTakesItsDirection) {
  using ui::TextDirection;
  const std::string portuguese = "Olá, a resposta começa em português e segue em árabe: ";
  const std::string arabic = arabic_words(3 * ProsePieces::kHardLimitBytes);
  std::string letters = "x";  // no blank to cut at: cut between characters
  while (letters.size() < 3 * ProsePieces::kHardLimitBytes) letters += "\u0628\u0650";
  const struct Case {
    const char* what;
    std::string text;
    std::vector<TextDirection> paragraphs;  // the direction of each paragraph
  } cases[] = {
      {"Portuguese, then Arabic", portuguese + arabic, {TextDirection::left_to_right}},
      {"Arabic, then Portuguese",
       arabic_words(9000) + portuguese_words(3 * ProsePieces::kHardLimitBytes),
       {TextDirection::right_to_left}},
      {"cut between characters", letters, {TextDirection::left_to_right}},
      {"neutral before the first letter",
       std::string(100, '7') + " " + arabic,
       {TextDirection::right_to_left}},
      {"two paragraphs",
       portuguese + arabic + "\n\n" + arabic + portuguese,
       {TextDirection::left_to_right, TextDirection::right_to_left}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StreamedAnswer read_whole = whole(c.text);
    const StreamedAnswer read_streamed = streamed(c.text, {20, 9000, 16390, 16400, 40000});
    const ProsePieces& prose = read_whole.blocks().at(0).prose;
    const auto spans = prose.spans();
    ASSERT_GE(spans.size(), 3u);
    std::size_t paragraph = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const std::string_view cut =
          i ? std::string_view(c.text).substr(spans[i - 1].end, spans[i].begin - spans[i - 1].end)
            : std::string_view("\n");
      const bool starts_paragraph = cut.find('\n') != std::string_view::npos;
      if (i && starts_paragraph) ++paragraph;
      ASSERT_LT(paragraph, c.paragraphs.size());
      EXPECT_EQ(prose.direction(i), starts_paragraph ? TextDirection::natural : c.paragraphs[paragraph])
          << "piece " << i;
      EXPECT_EQ(read_streamed.blocks().at(0).prose.direction(i), prose.direction(i)) << "piece " << i;
    }
    EXPECT_EQ(paragraph + 1, c.paragraphs.size());
  }
}

// Rows of pixels whose text reaches the left edge of the text's lines, and those that reach their right
// edge: a paragraph aligned to the left has many of the first, one aligned to the right many of the second.
std::pair<int, int> rows_at_edges(const ui::OffscreenImage& shot, const ui::Rect& area) {
  std::vector<std::pair<int, int>> ink;  // per row: the leftmost and rightmost lit pixel
  int left = 1 << 30, right = -1;
  for (int y = int(std::ceil(area.y)); y < int(area.max_y()); ++y) {
    int l = -1, r = -1;
    for (int x = int(area.x); x < int(area.max_x()); ++x)
      if (shot.pixel(x, y).green > 0.3) {
        if (l < 0) l = x;
        r = x;
      }
    if (l < 0) continue;
    ink.emplace_back(l, r);
    left = std::min(left, l);
    right = std::max(right, r);
  }
  int at_left = 0, at_right = 0;
  for (const auto& [l, r] : ink) {
    at_left += l <= left + 2;
    at_right += r >= right - 2;
  }
  return {at_left, at_right};
}

// The pieces of a paragraph that begins in Portuguese and goes on in Arabic for more than a piece are all
// aligned to the left, as the one text is; a paragraph that begins in Arabic and goes on in Portuguese is
// aligned to the right in all its pieces.
TEST(ProseDirection, EveryPieceOfAParagraphIsAlignedAsTheWholeParagraph) {
  const struct Case {
    const char* what;
    std::string text;
    bool left;
  } cases[] = {
      {"Portuguese first",
       "Olá, a resposta começa em português e segue em árabe: " +
           arabic_words(2 * ProsePieces::kHardLimitBytes),
       true},
      {"Arabic first",
       arabic_words(ProsePieces::kHardLimitBytes - 3000) + portuguese_words(2 * ProsePieces::kHardLimitBytes),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProsePieces prose;
    prose.update(c.text);
    ASSERT_GE(prose.pieces().size(), 2u);
    ManualScheduler sched;
    ui::ViewRuntime rt(sched, [&] {
      return ui::scroll_view(ui::Axis::vertical, prose_view(prose).id("content"), false)
          .background(ui::Color::black());
    });
    rt.set_size({360, 300});
    rt.update();
    for (const std::string piece : {"p-0", "p-1"}) {
      SCOPED_TRACE(piece);
      // The piece's first lines at the top of the view.
      rt.scroll({180, 150}, 0, rt.frame_of(piece).value().y);
      rt.update();
      const ui::Rect shown = rt.frame_of(piece).value();
      ASSERT_NEAR(shown.y, 0, 1);
      auto shot = ui::render(rt, 1, ui::Color::black());
      ASSERT_TRUE(shot);
      const auto [at_left, at_right] =
          rows_at_edges(*shot, {shown.x, 0, shown.width, std::min(shown.height, 300.0)});
      if (c.left) {
        EXPECT_GT(at_left, 2 * at_right) << "aligned to the left";
      } else {
        EXPECT_GT(at_right, 2 * at_left) << "aligned to the right";
      }
    }
  }
}

}  // namespace
}  // namespace qv::notch
