// Laid-out text: the same words in the same style and width are shaped once and shared, so drawings that
// put them on the canvas every frame do not shape them again.
#include <gtest/gtest.h>

#include "qv/ui/text.h"

using namespace qv::ui;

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
