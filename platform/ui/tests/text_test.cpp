// Laid-out text: the same words in the same style and width are shaped once and shared, so drawings that
// put them on the canvas every frame do not shape them again.
#include <gtest/gtest.h>

#include "qv/ui/offscreen.h"
#include "qv/ui/text.h"
#include "qv/ui/view.h"

using namespace qv::ui;
using namespace std::string_literals;

TEST(Text, TheSameTextStyleAndWidthShareOneShaping) {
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
    const TextLayout b(c.text, c.style, c.width);
    EXPECT_EQ(&a.impl() == &b.impl(), c.shared);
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

  // A link after a NUL lies where it is drawn.
  AttributedString linked;
  linked.runs = {{.text = "x\0\0y", .strong = true}, {.text = " link", .link = "https://x.test"}};
  const TextLayout l(linked, style);
  EXPECT_EQ(l.link_at({l.size().width - 2, l.size().height / 2}), "https://x.test");
  EXPECT_EQ(l.link_at({1, l.size().height / 2}), "");

  // Drawn, the text is the text without the NUL, pixel for pixel.
  const Size size{120, 24};
  auto drawn = render_view(text("a\0b c fim"s).foreground(Color::white()), size, 1, Color::black());
  auto plain = render_view(text("ab c fim").foreground(Color::white()), size, 1, Color::black());
  ASSERT_TRUE(drawn.ok() && plain.ok());
  EXPECT_EQ(drawn->argb(), plain->argb());
}
