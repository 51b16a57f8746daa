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
