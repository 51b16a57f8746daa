#include "markdown.h"

#include <gtest/gtest.h>

using qv::notch::markdown;
using qv::ui::TextRun;

namespace {

// A compact picture of runs: plain text as is, styles as tags: <b>, <i>, <c>, <s>, <a href>.
std::string show(const qv::ui::AttributedString& s) {
  std::string out;
  for (const auto& r : s.runs) {
    std::string t = r.text;
    if (r.code) t = "<c>" + t + "</c>";
    if (r.strikethrough) t = "<s>" + t + "</s>";
    if (r.emphasis) t = "<i>" + t + "</i>";
    if (r.strong) t = "<b>" + t + "</b>";
    if (!r.link.empty()) t = "<a " + r.link + ">" + t + "</a>";
    out += t;
  }
  return out;
}

}  // namespace

TEST(Markdown, InlineRunsAndKeptText) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"use **npm** and `ls -la`", "use <b>npm</b> and <c>ls -la</c>"},
      {"# Título\nlinha", "# Título\nlinha"},
      {"a\n\nb", "a\n\nb"},
      {"  dois   espaços  ", "  dois   espaços  "},
      {"1. um\n- dois\n> três", "1. um\n- dois\n> três"},
      {"```\ncode\n```", "<c>\ncode\n</c>"},
      {"*itálico* e _também_", "<i>itálico</i> e <i>também</i>"},
      {"~~riscado~~ e ~um~", "<s>riscado</s> e <s>um</s>"},
      {"***ambos***", "<b><i>ambos</i></b>"},
      {"**negrito com *itálico* dentro**", "<b>negrito com </b><b><i>itálico</i></b><b> dentro</b>"},
      {"veja [o site](https://ex.org/a?b=1) agora", "veja <a https://ex.org/a?b=1>o site</a> agora"},
      {"[**forte**](u)", "<a u><b>forte</b></a>"},
      {"<https://ex.org>", "<a https://ex.org>https://ex.org</a>"},
      {"\\*não\\* é ênfase", "*não* é ênfase"},
      {"snake_case_name", "snake_case_name"},
      {"2 * 3 * 4", "2 * 3 * 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(markdown(c.in)), c.want) << c.in;
}

TEST(Markdown, HostileInputStaysText) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"**aberto sem fechar", "**aberto sem fechar"},
      {"`sem fim", "`sem fim"},
      {"[texto](sem fim", "[texto](sem fim"},
      {"[só colchetes]", "[só colchetes]"},
      {"<b>html</b> fica", "<b>html</b> fica"},
      {"<script>alert(1)</script>", "<script>alert(1)</script>"},
      // Every run finds a partner here: nothing is left over as text, and nothing is lost.
      {"*a **b* c**", "<i>a b c</i>"},
      {"~~~três~~~", "~~~três~~~"},
      {"", ""},
      {"\\", "\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(markdown(c.in)), c.want) << c.in;
}

TEST(Markdown, NeverLosesCharactersOfPlainText) {
  // Long runs of markers and brackets: the parser must finish and keep every character that is not markup.
  std::string wild;
  for (int i = 0; i < 2000; ++i) wild += "*_[`~<(\\"[i % 8];
  auto out = markdown(wild);
  EXPECT_FALSE(out.runs.empty());
  std::string plain = std::string("x").append(5000, '*');
  EXPECT_EQ(markdown(plain).plain(), plain);
}
