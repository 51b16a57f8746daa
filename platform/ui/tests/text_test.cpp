// Laid-out text: the same words in the same style and width are shaped once and shared, so drawings that
// put them on the canvas every frame do not shape them again; long texts are shaped in pieces that break
// their lines as one layout would, and only their visible lines are drawn.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../src/text_p.h"
#include "only_font.h"
#include "qv/free_memory.h"
#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"
#include "qv/ui/text.h"
#include "qv/ui/view.h"
#include "view_host.h"

using namespace qv::ui;
using namespace std::string_literals;

TEST(Text, TheSameTextStyleAndWidthShareOneShaping) {
  // Whatever ran before (this test too, repeated) may have shaped these words already.
  TextLayout::forget_shaped();
  const TextStyle style{.font = Font::system(12, FontWeight::semibold)};
  AttributedString zzz("Zzz");
  const TextLayout a(zzz, style, 100);
  struct Case {
    const char* name;
    AttributedString text;
    TextStyle style;
    double width;
    bool shared;
  };
  AttributedString strong;
  strong.runs = {{.text = "Zzz", .strong = true}};
  TextStyle red = style;
  red.color = Color::rgb(1, 0, 0);
  TextStyle one_line = style;
  one_line.line_limit = 1;
  const std::vector<Case> cases{
      {"the same again", zzz, style, 100, true},
      {"another width", zzz, style, 101, false},
      {"another string", AttributedString("Zz"), style, 100, false},
      {"the same string, strong", strong, style, 100, false},
      {"another colour", zzz, red, 100, false},
      {"a line limit", zzz, one_line, 100, false},
      {"another font size", zzz, TextStyle{.font = Font::system(13, FontWeight::semibold)}, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long shaped = TextLayout::shaped_bytes();
    const TextLayout b(c.text, c.style, c.width);
    EXPECT_EQ(TextLayout::shaped_bytes() == shaped, c.shared);
    EXPECT_EQ(b.size(), TextLayout(c.text, c.style, c.width).size());
  }
}

TEST(Text, ASliceKeepsEachCharactersStyles) {
  AttributedString text;
  text.runs = {{.text = "ab"}, {.text = "cd", .strong = true}, {.text = "ef", .link = "https://x.test"}};
  struct Case {
    const char* name;
    std::size_t begin, end;
    std::vector<TextRun> runs;
  };
  const std::vector<Case> cases{
      {"all", 0, 6, text.runs},
      {"inside one run", 2, 3, {{.text = "c", .strong = true}}},
      {"across runs",
       1,
       5,
       {{.text = "b"}, {.text = "cd", .strong = true}, {.text = "e", .link = "https://x.test"}}},
      {"on run edges", 2, 4, {{.text = "cd", .strong = true}}},
      {"empty range", 3, 3, {}},
      {"past the end", 4, 99, {{.text = "ef", .link = "https://x.test"}}},
      {"begin past the end", 9, 12, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text.slice(c.begin, c.end).runs, c.runs);
  }
}

namespace {

// `bytes` of words in an order that does not repeat, one paragraph.
std::string words(std::size_t bytes, std::size_t seed = 0) {
  static const char* const kWords[] = {"uma ", "frase ", "da ", "resposta ", "comprida, ", "que ", "segue. "};
  std::string s;
  std::uint64_t x = seed * 7919 + 1;
  while (s.size() < bytes) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    s += kWords[(x >> 33) % 7];
  }
  s.resize(bytes);
  return s;
}

// Where each line starts (bytes) and lies (Pango units) in `t`.
std::vector<std::pair<int, int>> lines_of(const TextLayout& t) {
  std::vector<std::pair<int, int>> out;
  for (const auto& b : t.impl().blocks)
    for (const auto& l : b.shape->shown) out.push_back({b.start + l.start, b.y + l.y});
  return out;
}

// The same text laid out by Pango in one layout, as the kit sets one up.
struct OnePiece {
  std::vector<std::pair<int, int>> lines;
  PangoRectangle logical;
};
OnePiece one_piece(const AttributedString& text, const TextStyle& style, double width) {
  PangoContext* ctx = pango_font_map_create_context(pango_cairo_font_map_get_default());
  cairo_font_options_t* opts = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(ctx, opts);
  cairo_font_options_destroy(opts);
  pango_cairo_context_set_resolution(ctx, 72);
  PangoLayout* layout = pango_layout_new(ctx);
  PangoFontDescription* desc = detail::font_description(style.font);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  const std::string plain = text.plain();
  pango_layout_set_text(layout, plain.data(), int(plain.size()));
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
  int at = 0;
  for (const auto& r : text.runs) {
    if (r.strong) {
      PangoAttribute* a = pango_attr_weight_new(PANGO_WEIGHT_BOLD);
      a->start_index = guint(at);
      a->end_index = guint(at + int(r.text.size()));
      pango_attr_list_insert(attrs, a);
    }
    at += int(r.text.size());
  }
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  pango_layout_set_width(layout, int(width * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_spacing(layout, int(style.line_spacing * PANGO_SCALE));
  pango_layout_set_alignment(
      layout, style.alignment == TextAlignment::center ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  OnePiece out;
  pango_layout_get_extents(layout, nullptr, &out.logical);
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    out.lines.push_back({pango_layout_iter_get_line_readonly(it)->start_index, logical.y});
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  g_object_unref(layout);
  g_object_unref(ctx);
  return out;
}

}  // namespace

// A long text is shaped in pieces (Pango's cost grows faster than the text), yet breaks its lines exactly
// where one Pango layout of the whole text breaks them, and is as large.
TEST(Text, ALongTextBreaksItsLinesAsOneLayoutWould) {
  AttributedString styled;
  for (int i = 0; i < 24; ++i)
    styled.runs.push_back({.text = words(900, std::size_t(i)), .strong = i % 2 == 1});
  std::string paragraphs;
  for (int i = 0; i < 60; ++i) paragraphs += words(std::size_t(40 + (i * 397) % 1500), std::size_t(i)) + "\n";
  std::string crlf;
  for (int i = 0; i < 30; ++i) crlf += words(std::size_t(700 + i * 13), std::size_t(i)) + "\r\n";
  TextStyle centred{.font = Font::system(12), .alignment = TextAlignment::center, .line_spacing = 3};
  const struct Case {
    const char* what;
    AttributedString text;
    TextStyle style;
    double width;
  } cases[] = {
      {"one long paragraph", words(30000), {.font = Font::system(12)}, 300},
      {"paragraphs, some long, and a trailing line break", paragraphs, {.font = Font::system(12)}, 420},
      {"carriage returns before the line feeds", crlf, {.font = Font::system(11)}, 250},
      {"a word longer than many lines", std::string(12000, 'x') + " fim", {.font = Font::system(12)}, 200},
      {"centred, with line spacing", words(20000) + "\n\n" + words(9000, 3), centred, 333},
      {"strong runs across the pieces", styled, {.font = Font::system(13)}, 380},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TextLayout t(c.text, c.style, c.width);
    ASSERT_GT(t.impl().blocks.size(), 1u) << "long enough to be shaped in pieces";
    const OnePiece ref = one_piece(c.text, c.style, c.width);
    EXPECT_EQ(lines_of(t), ref.lines);
    EXPECT_EQ(t.impl().logical.width, ref.logical.width);
    EXPECT_EQ(t.impl().logical.height, ref.logical.height);
    EXPECT_EQ(t.line_count(), int(ref.lines.size()));
  }
}

TEST(Text, TheStrongDirectionIsThatOfTheFirstLetterWrittenOneWay) {
  const struct Case {
    std::string text;
    TextDirection direction;
  } cases[] = {
      {"", TextDirection::natural},
      {"123, 4.5 (!) — ?", TextDirection::natural},
      {"olá mundo", TextDirection::left_to_right},
      {"  \u0645\u0631\u062d\u0628\u0627 olá", TextDirection::right_to_left},
      {"42 \u05e9\u05dc\u05d5\u05dd", TextDirection::right_to_left},
      {"\xff\xfe olá", TextDirection::left_to_right},
      {"1\0\u0645"s, TextDirection::right_to_left},
  };
  for (const auto& c : cases) EXPECT_EQ(strong_direction(c.text), c.direction) << c.text;
}

// A paragraph written in Arabic (or Portuguese) that goes on from another text takes the direction it is
// given, aligned as that direction aligns it, in all its blocks; the paragraphs after it find their own.
TEST(Text, AFirstParagraphGoingOnFromAnotherTextTakesTheDirectionGiven) {
  std::string arabic, portuguese;
  while (arabic.size() < 600)
    arabic += "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 ";
  while (portuguese.size() < 600) portuguese += "uma frase da resposta ";
  std::string long_arabic;
  while (long_arabic.size() < 20000) long_arabic += arabic;
  enum Align { left, right };
  const struct Case {
    const char* what;
    std::string text;
    TextDirection given;
    std::vector<Align> paragraphs;  // how each paragraph's lines align
  } cases[] = {
      {"Arabic, found", arabic, TextDirection::natural, {right}},
      {"Arabic, given left to right", arabic, TextDirection::left_to_right, {left}},
      {"Portuguese, given right to left", portuguese, TextDirection::right_to_left, {right}},
      {"a later paragraph finds its own",
       arabic + "\n" + arabic,
       TextDirection::left_to_right,
       {left, right}},
      {"a paragraph cut in blocks",
       long_arabic + "\n" + portuguese,
       TextDirection::left_to_right,
       {left, left}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TextLayout t(c.text, TextStyle{.font = Font::system(12), .first_paragraph = c.given}, 300);
    const auto lines = detail::line_boxes(t);
    ASSERT_GT(lines.size(), 2u);
    double right_edge = 0;
    for (const auto& l : lines) right_edge = std::max(right_edge, l.box.max_x());
    std::size_t paragraph = 0, next_break = c.text.find('\n');
    bool short_line = false;
    for (const auto& l : lines) {
      if (std::size_t(l.start) > next_break) {
        ++paragraph;
        next_break = c.text.find('\n', next_break + 1);
      }
      ASSERT_LT(paragraph, c.paragraphs.size());
      if (c.paragraphs[paragraph] == left) {
        EXPECT_LT(l.box.x, 0.5) << "line at " << l.start;
      } else {
        EXPECT_GT(l.box.max_x(), right_edge - 0.5) << "line at " << l.start;
      }
      short_line = short_line || l.box.width < right_edge - 3;
    }
    EXPECT_TRUE(short_line) << "some line is short, so that its alignment shows";
  }
}

// File names broken inside a word where the width runs out: each line draws its own characters and nothing
// else (a name drawn as "relatorio-19.p-df" is not the name), whether the text is short, under a line limit
// or long enough to be shaped in pieces.
TEST(Text, ANameBrokenInsideAWordGetsNoHyphen) {
  std::string many;
  while (many.size() < 30000) many += "relatorio-19.pdf planilha_anual.xlsx ";
  const struct Case {
    const char* what;
    std::string text;
    TextStyle style;
    double width;
  } cases[] = {
      {"a short name", "relatorio-19.pdf", {.font = Font::system(12)}, 40},
      {"a name under a line limit it stays within",
       "relatorio_de_vendas_2024.pdf",
       {.font = Font::system(11), .line_limit = 4},
       70},
      {"a list of names shaped in pieces", many, {.font = Font::system(13)}, 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TextLayout t(c.text, c.style, c.width);
    ASSERT_GT(t.line_count(), 1);
    int inside_a_word = 0;
    std::string hyphenated;  // the lines that draw more glyphs than they hold characters
    for (std::size_t bi = 0; bi < t.impl().blocks.size(); ++bi) {
      const auto& block = t.impl().blocks[bi];
      const auto glyphs_of_block = t.impl().glyphs(bi);
      for (std::size_t li = 0; li < block.shape->shown.size(); ++li) {
        const int start = block.start + block.shape->shown[li].start;
        const int end = start + block.shape->shown[li].length;
        if (end > 0 && end < int(c.text.size()) &&
            std::isalnum(static_cast<unsigned char>(c.text[end - 1])) &&
            std::isalnum(static_cast<unsigned char>(c.text[end])))
          ++inside_a_word;
        // Every glyph a character of the line: a hyphen Pango adds is one glyph more than the line holds.
        int glyphs = 0, chars = 0;
        PangoLayoutLine* line = pango_layout_get_line_readonly(glyphs_of_block->layout, int(li));
        ASSERT_NE(line, nullptr);
        for (GSList* r = line->runs; r; r = r->next) {
          const auto* run = static_cast<const PangoGlyphItem*>(r->data);
          glyphs += run->glyphs->num_glyphs;
          chars += run->item->num_chars;
        }
        if (glyphs != chars) hyphenated += (hyphenated.empty() ? "" : "|") + t.slice(start, end);
      }
    }
    EXPECT_EQ(hyphenated, "");
    EXPECT_GT(inside_a_word, 0) << "the width breaks a name inside a word";
  }
}

// A window of a long paragraph that lays out as one line has no line to keep yet (the text after it may
// still join that line), so the window grows: zero-width spaces lay out as one line however many there are,
// and a letter under thousands of accents is one character, never cut from its accents.
TEST(Text, AParagraphThatStaysOneLineLaysOutAsOneLayoutWould) {
  std::string spaces;
  for (int i = 0; i < 3000; ++i) spaces += "\u200B";
  std::string accents = "e";
  for (int i = 0; i < 4000; ++i) accents += "\u0301";
  const struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"zero-width spaces, then a word", spaces + "fim"},
      {"a letter with 4,000 accents", accents},
      {"words, then a letter with 4,000 accents", words(600) + " " + accents + " fim"},
  };
  const TextStyle style{.font = Font::system(12)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TextLayout t(c.text, style, 300);
    const OnePiece ref = one_piece(c.text, style, 300);
    EXPECT_EQ(lines_of(t), ref.lines);
    EXPECT_EQ(t.impl().logical.height, ref.logical.height);
  }
}

// A paragraph that stays one line past the widest window is cut where that window ends, between two
// characters as the user sees them: a letter's accents stay with it.
TEST(Text, AParagraphCutAtTheWidestWindowKeepsEachCharacterWhole) {
  std::string text;
  for (int i = 0; i < 5460; ++i) text += "\u200B";  // 16,380 bytes
  text += "e";
  for (int i = 0; i < 50; ++i) text += "\u0301";
  text += "fim";
  const TextLayout t(text, {.font = Font::system(12)}, 300);
  ASSERT_GT(t.line_count(), 1) << "cut at the widest window";
  for (const auto& [start, y] : lines_of(t)) EXPECT_NE(text.substr(std::size_t(start), 2), "\u0301") << start;
}

// Drawing a long text hands cairo only the lines inside the clip (a chat scrolled to the end of a long answer
// drew every line of it in every frame), and those lines show as the same words laid out on their own would:
// a paragraph of a megabyte, which Pango garbles in one piece, included.
TEST(Text, AHugeTextDrawsOnlyItsVisibleLinesAndDrawsThemRight) {
  std::string list;
  for (int i = 1; i <= 5000; ++i) list += "- item " + std::to_string(i) + " da lista, com **algum** texto\n";
  const TextStyle style{.font = Font::system(12), .color = Color::white()};
  const struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"a megabyte in one paragraph", words(std::size_t(1) << 20)},
      {"five thousand short lines", list},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const double width = 320;
    const TextLayout t(c.text, style, width);
    const auto lines = lines_of(t);
    ASSERT_GT(lines.size(), 3000u);
    EXPECT_LE(t.size().width, width);
    // The last three lines, and the text they hold laid out alone.
    const auto& third_last = lines[lines.size() - 3];
    const int from = third_last.first;
    const TextLayout alone(t.slice(from, t.text_length()), style, width);
    ASSERT_EQ(alone.line_count(), 3) << t.slice(from, t.text_length());
    const double top = double(third_last.second) / PANGO_SCALE;
    const Size shown{width, alone.size().height};
    auto whole = *OffscreenImage::create(shown, 2, Color::black());
    auto part = *OffscreenImage::create(shown, 2, Color::black());
    const long drawn = detail::lines_drawn();
    whole.canvas().draw_text(t, {0, -top}, UnitPoint::top_leading());
    EXPECT_LE(detail::lines_drawn() - drawn, 5) << "only the lines in view";
    part.canvas().draw_text(alone, {0, 0}, UnitPoint::top_leading());
    EXPECT_EQ(whole.argb(), part.argb());
    EXPECT_EQ(t.size().height, std::round(t.size().height * PANGO_SCALE) / PANGO_SCALE);
  }
}

// A line limit on a huge paragraph keeps its first lines with an ellipsis, as on a short one, and costs only
// those lines; unbounded, the megabyte still measures as a text of sane size.
TEST(Text, AHugeParagraphIsCutAfterItsLineLimitAndMeasuresSanely) {
  const std::string huge = words(std::size_t(1) << 20), shorter = words(std::size_t(128) << 10);
  TextStyle two_lines{.font = Font::system(11), .line_limit = 2};
  for (const double width : {300.0, kInfinity}) {
    SCOPED_TRACE(width);
    const long shaped = TextLayout::shaped_bytes();
    const TextLayout cut(huge, two_lines, width), cut_shorter(shorter, two_lines, width);
    EXPECT_LT(TextLayout::shaped_bytes() - shaped, 200000) << "the lines it shows, not the whole text";
    EXPECT_EQ(cut.line_count(), 2);
    EXPECT_TRUE(cut.truncated());
    EXPECT_EQ(cut.size(), cut_shorter.size());
    EXPECT_EQ(cut.slice(0, cut.text_length()), cut_shorter.slice(0, cut_shorter.text_length()));
    EXPECT_GT(cut.size().width, 0);
    EXPECT_LE(cut.size().width, std::isfinite(width) ? width : 8192);
  }
  const TextLayout unbounded(huge, TextStyle{.font = Font::system(12)});
  EXPECT_GT(unbounded.size().width, 1000);
  EXPECT_LE(unbounded.size().width, 8192);
  EXPECT_GT(unbounded.size().height, 100);
  EXPECT_LT(unbounded.size().height, 100000);
  // Offered no width (a stack asks how narrow it gets), one character a line: laid out only as deep as
  // Pango's units reach, not a million lines.
  const long before = TextLayout::shaped_bytes();
  const TextLayout narrowest(huge, TextStyle{.font = Font::system(12)}, 0);
  EXPECT_LT(TextLayout::shaped_bytes() - before, long(huge.size()) / 4);
  EXPECT_TRUE(narrowest.truncated());
  EXPECT_GT(narrowest.size().height, 500000);
  EXPECT_LT(narrowest.size().height, 1100000);
  EXPECT_EQ(narrowest.slice(0, 100), huge.substr(0, 100));
}

// A long text that a stack gives its share without weighing it against a sibling of its priority (the
// chat's answer beside its orb and a spacer) is laid out only at the width it gets: not offered no width
// (one character a line) nor an unbounded one to find how far it shrinks or grows.
TEST(Text, AStackLaysOutALoneFlexibleTextOnlyAtItsWidth) {
  const std::string one = words(60000, 3);
  struct Case {
    const char* what;
    double font;  // each its own, so no case finds another's text shaped
    std::function<View(View)> row;
    double width;  // the text's, in a host 400 wide
  };
  const Case cases[] = {
      {"a column of higher priority between a box and a spacer", 12.5,
       [](View t) {
         return hstack(VAlign::top, 8,
                       {color(Color::white()).frame(20, 20), t.layout_priority(1), spacer(40)});
       },
       400 - 20 - 8 - 8 - 40},
      {"offered an even share beside a spacer", 13.5,
       [](View t) {
         return hstack(VAlign::top, 0, {t, spacer()});
       },
       200},
      {"in a column of finite height", 14.5,
       [](View t) {
         return vstack(HAlign::leading, 0, {t, spacer()});
       },
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qv::ManualScheduler sched;
    ViewRuntime rt(sched, [&] { return c.row(text(one).id("t")).font(Font::system(c.font)); });
    rt.set_size({400, 30000});
    const long shaped = TextLayout::shaped_bytes();
    rt.update();
    EXPECT_LT(TextLayout::shaped_bytes() - shaped, long(one.size()) * 5 / 4) << "once, at its width";
    const auto frame = rt.frame_of("t");
    ASSERT_TRUE(frame.has_value());
    EXPECT_LE(frame->width, c.width);
    EXPECT_GT(frame->width, c.width - 20);
  }
}

// A text view lays its text out once per width: measured and placed at the width it replied (aligned in any
// way), built again unchanged, or beside another long text, it shapes nothing again.
TEST(Text, ATextViewLaysItsTextOutOncePerWidth) {
  // Words of their own: shaped blocks are kept across tests, and another test's text must not be found here.
  const std::string one = words(60000, 7), two = words(60000, 8);
  const struct Case {
    const char* what;
    TextAlignment alignment;
    int texts;
    double font;  // each its own, so no case finds another's text shaped
  } cases[] = {
      {"leading", TextAlignment::leading, 1, 12},
      {"centred", TextAlignment::center, 1, 13},
      {"trailing", TextAlignment::trailing, 1, 14},
      {"two long paragraphs", TextAlignment::leading, 2, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qv::ManualScheduler sched;
    ViewRuntime rt(sched, [&] {
      std::vector<View> texts{text(one).multiline_alignment(c.alignment).frame(300, 8000)};
      if (c.texts == 2) texts.push_back(text(two).frame(300, 8000));
      return vstack(HAlign::leading, 0, texts).font(Font::system(c.font));
    });
    rt.set_size({300, 20000});
    TextLayout::forget_shaped();  // this test, repeated, would find its own blocks kept
    const long shaped = TextLayout::shaped_bytes();
    rt.update();
    // Shaped in pieces whose windows overlap by a couple of lines: a little more than the text, never twice.
    const long once = long(c.texts * one.size());
    EXPECT_GE(TextLayout::shaped_bytes() - shaped, once);
    EXPECT_LT(TextLayout::shaped_bytes() - shaped, once * 5 / 4)
        << "each text once, at the width it is offered";
    const long built = TextLayout::shaped_bytes();
    rt.invalidate();
    rt.update();
    EXPECT_EQ(TextLayout::shaped_bytes(), built) << "built again unchanged";
  }
}

// JSON lets a server send U+0000 inside an answer, a tool name or a file name. What follows it is shown;
// the NUL itself is left out of the drawing, and offsets into the text (runs, links, selection) still hold.
TEST(Text, ANulByteHidesNothingAfterIt) {
  const TextStyle style{.font = Font::system(12)};
  const TextLayout with_nul(AttributedString("a\0b c fim"s), style);
  const TextLayout without(AttributedString("ab c fim"), style);
  const TextLayout only_a(AttributedString("a"), style);
  EXPECT_GT(with_nul.size().width, only_a.size().width * 4);
  EXPECT_DOUBLE_EQ(with_nul.size().width, without.size().width);
  EXPECT_EQ(with_nul.text_length(), 9);
  EXPECT_EQ(with_nul.index_at({with_nul.size().width + 5, 2}), 9);
  EXPECT_EQ(with_nul.slice(5, 9), " fim");
  const auto word = with_nul.word_at(7);
  EXPECT_EQ(with_nul.slice(word.first, word.second), "fim");

  // A link after NULs lies where it is drawn: wherever the same text without them has its link.
  AttributedString linked, without_nuls;
  linked.runs = {{.text = "x\0\0y"s, .strong = true}, {.text = " link", .link = "https://x.test"}};
  without_nuls.runs = {{.text = "xy", .strong = true}, {.text = " link", .link = "https://x.test"}};
  const TextLayout l(linked, style), ref(without_nuls, style);
  ASSERT_EQ(l.text_length(), 9) << "the run holds both NULs";
  ASSERT_DOUBLE_EQ(l.size().width, ref.size().width);
  const double mid = l.size().height / 2;
  EXPECT_EQ(l.link_at({l.size().width - 2, mid}), "https://x.test");
  EXPECT_EQ(l.link_at({1, mid}), "");
  for (double x = 0.5; x < l.size().width; x += 0.5)
    EXPECT_EQ(l.link_at({x, mid}), ref.link_at({x, mid})) << x;
  EXPECT_EQ(l.slice(0, 9), "x\0\0y link"s);

  // Drawn, the text is the text without the NUL, pixel for pixel.
  const Size size{120, 24};
  auto drawn = render_view(text("a\0b c fim"s).foreground(Color::white()), size, 1, Color::black());
  auto plain = render_view(text("ab c fim").foreground(Color::white()), size, 1, Color::black());
  ASSERT_TRUE(drawn.ok() && plain.ok());
  EXPECT_EQ(drawn->argb(), plain->argb());
}

namespace {

// About `bytes` of text that no other text repeats: words, styled runs, or emoji and Arabic, by `kind`.
AttributedString distinct_text(std::size_t bytes, std::size_t seed, int kind) {
  const std::string plain = words(bytes, seed + 100000);
  AttributedString s;
  s.runs.clear();
  if (kind == 0) s.runs.push_back({.text = plain});
  if (kind == 1)
    for (std::size_t at = 0; at < plain.size(); at += 40)
      s.runs.push_back({.text = plain.substr(at, 40), .strong = at % 80 == 0, .code = at % 120 == 0});
  if (kind == 2) {
    std::string mixed;
    for (std::size_t i = 0; mixed.size() < bytes; ++i)
      mixed += "\U0001F469\u200D\U0001F467 \u0645\u0631\u062D\u0628\u0627 " +
               std::to_string(seed * 1000 + i) + " ";
    s.runs.push_back({.text = mixed});
  }
  return s;
}

}  // namespace

// Glyphs cost some forty bytes a character. What a thread keeps of them for texts that are gone is bounded
// by what they hold by its own count: shaping far more text than the bound and dropping it leaves the
// bound filled, not the text, and forgetting what is kept leaves nothing counted. (How the count compares
// with what the allocator hands out is ui_panel_bench's to report: that figure is the allocator's.)
TEST(Text, TheShapedTextKeptIsBoundedByTheMemoryItHolds) {
  TextLayout::forget_shaped();
  ASSERT_EQ(detail::kept_glyph_bytes(), 0u);
  const long shaped = TextLayout::shaped_bytes();
  for (std::size_t i = 0; i < 300; ++i)
    TextLayout(distinct_text(4096, i, int(i % 3)), TextStyle{.font = Font::system(12)}, 320);
  ASSERT_GE(TextLayout::shaped_bytes() - shaped, 300L * 4096) << "every text was shaped";
  const std::size_t counted = detail::kept_glyph_bytes();
  EXPECT_LE(counted, detail::kKeptGlyphBytes);
  EXPECT_GT(counted, detail::kKeptGlyphBytes * 3 / 4) << "glyphs of far more text than the bound fill it";
  TextLayout::forget_shaped();
  EXPECT_EQ(detail::kept_glyph_bytes(), 0u);
}

// A long text dropped leaves the heap as it is: handing the free memory back walks the whole heap, and a
// text laid out again at every streamed delta (an open code block) is dropped at every one. The program
// hands memory back once what it shows has been quiet for a moment.
TEST(Text, DroppingALongTextLeavesTheHeapToTheProgram) {
  std::string code;
  for (int i = 0; code.size() < (std::size_t(260) << 10); ++i)
    code += "    total += linha_" + std::to_string(i) + " * fator;  # soma\n";
  struct Case {
    const char* name;
    std::string text;
    Font font;
  };
  const std::vector<Case> cases{
      {"a code block of 260 KiB", code, Font::system(11).monospaced()},
      {"a paragraph of 300 KiB", words(std::size_t(300) << 10, 13), Font::system(12)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t given = qv::times_given_back();
    std::string grown = c.text;
    // Laid out as a streamed text is: again with each delta, the layout before it dropped.
    for (int step = 0; step < 3; ++step) {
      const TextLayout t(grown, TextStyle{.font = c.font}, 400);
      ASSERT_GT(t.line_count(), 100);
      grown += " mais duzentos bytes de texto";
    }
    EXPECT_EQ(qv::times_given_back(), given);
  }
}

// A laid-out text keeps where its lines break and lie, not every block's glyphs: a long text lets those
// far from where it was last drawn go, and shapes them again when they are drawn, hit or selected, with
// the same lines, pixels and offsets as before.
TEST(Text, ALongTextShapesItsFarBlocksAgainWhenTheyAreNeeded) {
  if (qv::heap_bytes_in_use() == 0) GTEST_SKIP() << "the allocator does not tell what it has handed out";
  TextLayout::forget_shaped();
  const TextStyle style{.font = Font::system(12), .color = Color::white()};
  AttributedString long_text;
  long_text.runs = {{.text = "Veja "},
                    {.text = "o link", .link = "https://x.test/a"},
                    {.text = " e o resto, em "},
                    {.text = "negrito", .strong = true},
                    {.text = " " + words(std::size_t(1) << 20, 11)}};
  const long start = long(qv::heap_bytes_in_use());
  const TextLayout t(long_text, style, 320);
  TextLayout::forget_shaped();
  EXPECT_LT(long(qv::heap_bytes_in_use()) - start, 32L << 20)
      << "a megabyte laid out holds its lines, not their glyphs";
  // The first three lines, far from the end shaped last, and the same words laid out alone.
  const auto lines = lines_of(t);
  ASSERT_GT(lines.size(), 1000u);
  const TextLayout alone(long_text.slice(0, std::size_t(lines[3].first)), style, 320);
  ASSERT_EQ(alone.line_count(), 3);
  const Size shown{320, double(lines[3].second) / PANGO_SCALE};
  auto whole = *OffscreenImage::create(shown, 2, Color::black());
  auto part = *OffscreenImage::create(shown, 2, Color::black());
  const long shaped = TextLayout::shaped_bytes();
  whole.canvas().draw_text(t, {0, 0}, UnitPoint::top_leading());
  EXPECT_GT(TextLayout::shaped_bytes(), shaped) << "its first block was let go and is shaped again";
  part.canvas().draw_text(alone, {0, 0}, UnitPoint::top_leading());
  EXPECT_EQ(whole.argb(), part.argb());
  // Its lines are hit, selected and read as where they lie.
  TextLayout::forget_shaped();
  const std::vector<Rect> link = alone.range_rects(5, 11);
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(t.range_rects(5, 11), link);
  EXPECT_EQ(t.link_at(link[0].center()), "https://x.test/a");
  EXPECT_EQ(t.index_at(link[0].center()), alone.index_at(link[0].center()));
  TextLayout::forget_shaped();
  EXPECT_EQ(t.word_at(28), (std::pair{26, 33})) << t.slice(26, 33);
}

// A selection over a long text draws its highlight where the view shows: the lines selected far from the
// view are not shaped to draw it.
TEST(Text, ASelectionDrawsOnlyWhatTheViewShows) {
  const std::string one = words(std::size_t(256) << 10, 12);
  qv::ui::testing::Host h(
      [&] { return scroll_view(Axis::vertical, text(one).font(Font::system(12)).text_selection().id("t")); },
      {300, 200});
  for (int i = 0; i < 3; ++i) h.click({100, 20});
  ASSERT_EQ(h.rt.selected_text().size(), one.size()) << "a triple click selects all of it";
  h.rt.scroll({100, 100}, 0, -1e6);
  h.settle();
  auto img = *OffscreenImage::create({300, 200}, 1, Color::black());
  Canvas c = img.canvas();
  h.rt.draw(c);
  TextLayout::forget_shaped();
  const long shaped = TextLayout::shaped_bytes();
  Canvas again = img.canvas();
  h.rt.draw(again);
  EXPECT_LT(TextLayout::shaped_bytes() - shaped, 64L << 10) << "the blocks in view, not the whole text";
  EXPECT_GT(TextLayout::shaped_bytes() - shaped, 0);
}

namespace {

// `t` drawn from its top-left corner on black, `size` points large.
std::vector<std::uint32_t> drawn(const TextLayout& t, Size size) {
  auto img = *OffscreenImage::create(size, 1, Color::black());
  img.canvas().draw_text(t, {0, 0}, UnitPoint::top_leading());
  return img.argb();
}

}  // namespace

// A text laid out, its fonts changed (a font installed or removed while the notch runs), then drawn: what is
// drawn is the text laid out with the new fonts, however its blocks were used in between. Kept lines and
// kept glyphs of the old fonts must not meet the new ones: Pango lays a kept block out again at its next
// hit and frees the lines it had.
TEST(Text, ALaidOutTextTakesTheNewFontsWhenTheyChange) {
  const qv::ui::testing::TwoFonts fonts;
  ASSERT_TRUE(fonts.found()) << "the DejaVu fonts (fonts-dejavu-core)";
  AttributedString long_text;
  long_text.runs = {{.text = "Veja "},
                    {.text = "o link", .link = "https://x.test/a"},
                    {.text = " e " + words(20000, 21)},
                    {.text = " em negrito", .strong = true}};
  const TextStyle style{.font = Font::system(12), .color = Color::white()};
  const double width = 320;
  const struct Case {
    const char* what;
    bool forget;  // the kept glyphs let go after the change, as a long text far from the view does
    std::function<void(const TextLayout&)> between;
  } cases[] = {
      {"drawn at once", false, [](const TextLayout&) {}},
      {"drawn with its glyphs shaped anew", true, [](const TextLayout&) {}},
      {"hit, then drawn", false,
       [](const TextLayout& t) {
         t.index_at({40, 300});
       }},
      {"a word double-clicked, then drawn", false, [](const TextLayout& t) { t.word_at(9000); }},
      {"a link hit, then drawn", false,
       [](const TextLayout& t) {
         t.link_at({20, 5});
       }},
      {"a range selected, then drawn", false, [](const TextLayout& t) { t.range_rects(0, 15000); }},
      {"hit with its glyphs shaped anew, then drawn", true,
       [](const TextLayout& t) {
         t.index_at({40, 300});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qv::ui::testing::OnlyFont only;
    only.use(fonts.wide);
    TextLayout::forget_shaped();  // nothing kept from the cases before
    const TextLayout t(long_text, style, width);
    const int wide_lines = t.line_count();
    drawn(t, {width, 2000});  // its first blocks' glyphs kept
    only.use(fonts.narrow);
    if (c.forget) TextLayout::forget_shaped();
    c.between(t);
    const Size shown{width, 2000};
    const auto after = drawn(t, shown);
    const TextLayout made_after(long_text, style, width);
    TextLayout::forget_shaped();
    const TextLayout fresh(long_text, style, width);  // shaped from nothing with the new fonts
    ASSERT_LT(fresh.line_count(), wide_lines) << "the narrower font takes fewer lines";
    EXPECT_EQ(lines_of(made_after), lines_of(fresh)) << "a layout made after the change takes no old lines";
    EXPECT_EQ(t.line_count(), fresh.line_count());
    EXPECT_EQ(t.size(), fresh.size());
    EXPECT_EQ(lines_of(t), lines_of(fresh));
    EXPECT_TRUE(after == drawn(fresh, shown)) << "drawn as laid out with the new fonts";
    EXPECT_EQ(t.slice(0, t.text_length()), long_text.plain()) << "the text is the same";
    const std::vector<Rect> link = fresh.range_rects(5, 11);
    ASSERT_FALSE(link.empty());
    EXPECT_EQ(t.link_at(link[0].center()), "https://x.test/a");
  }
}

// A text cut after its line limit holds only the lines it shows; when the fonts change it is cut again from
// the whole text, as a text laid out anew with the new fonts is.
TEST(Text, ATextCutAtItsLineLimitIsCutAgainFromTheWholeText) {
  const qv::ui::testing::TwoFonts fonts;
  ASSERT_TRUE(fonts.found()) << "the DejaVu fonts (fonts-dejavu-core)";
  const auto text = std::make_shared<const AttributedString>(words(30000, 22));
  const TextStyle two_lines{.font = Font::system(11), .color = Color::white(), .line_limit = 2};
  qv::ui::testing::OnlyFont only;
  only.use(fonts.wide);
  const TextLayout shared(text, two_lines, 300), copied(*text, two_lines, 300);
  const int wide_length = shared.text_length();
  only.use(fonts.narrow);
  TextLayout::forget_shaped();
  const TextLayout fresh(*text, two_lines, 300);
  ASSERT_GT(fresh.text_length(), wide_length) << "the narrower font fits more of the text in two lines";
  for (const TextLayout* t : {&shared, &copied}) {
    EXPECT_EQ(t->line_count(), 2);
    EXPECT_TRUE(t->truncated());
    EXPECT_EQ(t->text_length(), fresh.text_length());
    EXPECT_EQ(t->slice(0, t->text_length()), fresh.slice(0, fresh.text_length()));
    EXPECT_TRUE(drawn(*t, {300, 40}) == drawn(fresh, {300, 40}));
  }
}

// A view tree laid out, its fonts changed, then drawn: the next frame lays every view out again, and shows
// what a tree laid out anew with the new fonts shows. A word double-clicked in between stays selected and is
// highlighted where it now lies.
TEST(Text, ATreeIsLaidOutAgainWhenTheFontsChange) {
  const qv::ui::testing::TwoFonts fonts;
  ASSERT_TRUE(fonts.found()) << "the DejaVu fonts (fonts-dejavu-core)";
  const std::string words = qv::ui::testing::numbered_words(600);
  const TextStyle style{.font = Font::system(12), .color = Color::white()};
  const Size size{300, 2400};
  auto root = [&] {
    return vstack(HAlign::leading, 0,
                  {text(words).font(Font::system(12)).foreground(Color::white()).text_selection().id("t"),
                   text("fim").id("fim"), spacer()})
        .frame(300, 2400, Alignment::top_leading());
  };
  const struct Case {
    const char* what;
    bool double_click;
  } cases[] = {{"drawn", false}, {"a word double-clicked, then drawn", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qv::ui::testing::OnlyFont only;
    only.use(fonts.wide);
    qv::ui::testing::Host changed(root, size);
    ASSERT_TRUE(render(changed.rt, 1, Color::black()));
    const Rect wide_frame = changed.frame("t");
    only.use(fonts.narrow);
    EXPECT_TRUE(changed.rt.needs_frame()) << "a frame, to lay the texts out again";
    std::string selected;
    if (c.double_click) {
      for (int i = 0; i < 2; ++i) {
        changed.rt.pointer_down({60, 40});
        changed.rt.pointer_up({60, 40});
      }
      selected = changed.rt.selected_text();
      ASSERT_EQ(selected.rfind("termo", 0), 0u) << selected;
    }
    const auto after = render(changed.rt, 1, Color::black());
    ASSERT_TRUE(after);

    TextLayout::forget_shaped();
    qv::ui::testing::Host fresh(root, size);  // shaped from nothing with the new fonts
    const Rect frame = fresh.frame("t");
    ASSERT_LT(frame.height, wide_frame.height) << "the narrower font takes fewer lines";
    EXPECT_EQ(changed.frame("t"), frame);
    EXPECT_EQ(changed.frame("fim"), fresh.frame("fim"));
    if (c.double_click) {
      EXPECT_EQ(changed.rt.selected_text(), selected) << "the selection outlives the change";
      const int at = int(words.find(selected + " "));
      const auto box = TextLayout(words, style, size.width).range_rects(at, at + int(selected.size()));
      ASSERT_FALSE(box.empty());
      const Point word = box[0].offset(frame.x, frame.y).center();
      fresh.click(word);
      fresh.click(word);
      ASSERT_EQ(fresh.rt.selected_text(), selected);
    }
    const auto expected = render(fresh.rt, 1, Color::black());
    ASSERT_TRUE(expected);
    EXPECT_TRUE(after->argb() == expected->argb());
  }
}
