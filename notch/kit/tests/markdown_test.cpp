#include "markdown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using qv::notch::markdown;
using qv::ui::AttributedString;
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

TEST(Markdown, LinksAndCodeSpansFollowTheInlineRules) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      // A code span closes only on a backtick run of its own length.
      {"[a`](u)``", "<a u>a`</a>``"},
      {"``a`b`` e `c``", "<c>a`b</c> e `c``"},
      {"\\``a`", "`<c>a</c>"},
      // A link holds no other link: the inner one wins.
      {"[a [b](u) c](v)", "[a <a u>b</a> c](v)"},
      {"[a](u)[b](u)", "<a u>ab</a>"},
      // Parentheses in a destination must balance; escapes and angle brackets let anything else in.
      {"[a](b(c)d)", "<a b(c)d>a</a>"},
      {"[a](b(c d)", "[a](b(c d)"},
      {"[a](u\\)v)", "<a u)v>a</a>"},
      {"[a](<u v>)", "<a u v>a</a>"},
      {"[a](u \"título\") e [b](v 'it\\'s')", "<a u>a</a> e <a v>b</a>"},
      {"[a](u \"sem fim)", "[a](u \"sem fim)"},
      {"[](u)", "[](u)"},
      {"[a]\n(u)", "[a]\n(u)"},
      // Delimiters pair within the link text only, each closer with the nearest opener that fits.
      {"*[a*](u)", "*<a u>a*</a>"},
      {"[*a **b*](u)", "<a u>*a *</a><a u><i>b</i></a>"},
      {"<http://ex.org/a b>", "<http://ex.org/a b>"},
      {"x [a]() y", "x a y"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(markdown(c.in)), c.want) << c.in;
  // A link to nowhere is plain text, one run with what surrounds it.
  EXPECT_EQ(markdown("x [a]() y").runs.size(), 1u);
}

// Answers built to make a parser recurse or rescan: each keeps its text, styled as the rules say.
TEST(Markdown, LongHostileAnswersKeepTheirText) {
  const auto plain = [](const std::string& text) { return AttributedString(text); };
  struct Case {
    const char* name;
    std::string in;
    AttributedString want;
  };
  std::vector<Case> cases;
  {
    // 170 KB of links nested in one another.
    const std::size_t depth = 170 * 1024 / 5;
    std::string in(depth, '[');
    in += "x";
    for (std::size_t i = 0; i < depth; ++i) in += "](u)";
    std::string after;
    for (std::size_t i = 1; i < depth; ++i) after += "](u)";
    AttributedString want;
    want.runs = {TextRun{.text = std::string(depth - 1, '[')}, TextRun{.text = "x", .link = "u"},
                 TextRun{.text = after}};
    cases.push_back({"nested links", in, want});
  }
  cases.push_back({"unmatched brackets", std::string(80000, '['), plain(std::string(80000, '['))});
  {
    std::string in;
    for (int i = 0; i < 40000; ++i) in += "a* ";
    cases.push_back({"closers without openers", in, plain(in)});
  }
  {
    // Unmatched brackets, then backtick runs of falling lengths that never close one another.
    const std::size_t n = 32 * 1024, k = std::size_t(std::sqrt(1.2 * double(n)));
    std::string in(n - k * (k + 1) / 2 - k, '[');
    for (std::size_t run = k; run >= 1; --run) in += std::string(run, '`') + "x";
    cases.push_back({"brackets before backtick runs", in, plain(in)});
  }
  {
    // Link tails sharing one long stretch, then ordinary links: these are read the same way after the
    // long ones as in a short answer.
    const std::string hostile = std::string(16000, '[') + [] {
      std::string tails;
      for (int i = 0; i < 5000; ++i) tails += "](x";
      return tails;
    }() + " 'título\n";
    AttributedString want;
    want.runs = {TextRun{.text = hostile}, TextRun{.text = "a", .link = "b(c)d"},
                 TextRun{.text = " e "},   TextRun{.text = "f", .link = "g h"},
                 TextRun{.text = " "},     TextRun{.text = "i", .emphasis = true}};
    cases.push_back({"ordinary links after long tails", hostile + "[a](b(c)d \"t\") e [f](<g h>) *i*", want});
  }
  for (const auto& c : cases) EXPECT_TRUE(markdown(c.in) == c.want) << c.name;
}

TEST(Markdown, ParagraphsCutTheStyledTextAtBlankLines) {
  struct Case {
    const char* source;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases{
      {"", {""}},
      {"Uma linha só.", {"Uma linha só."}},
      {"Linha\nseguinte", {"Linha\nseguinte"}},
      {"**A**\n\nB [c](https://x.test)", {"<b>A</b>\n", "B <a https://x.test>c</a>"}},
      {"A\n\nB\n\nC", {"A\n", "B\n", "C"}},
      {"A\n\n\nB", {"A\n", "\nB"}},
      {"\n\nA", {"\n", "A"}},
      {"A\n\n", {"A\n\n"}},
      {"A\n\nB\n\n", {"A\n", "B\n\n"}},
      {"**a\n\nb** e `x\n\ny`", {}},  // whatever the inline rules make of it is cut, not parsed again
  };
  // Each byte with the run it sits in, text aside.
  const auto styled = [](const AttributedString& s) {
    std::vector<TextRun> out;
    for (const auto& r : s.runs)
      for (char ch : r.text) {
        TextRun one = r;
        one.text = std::string(1, ch);
        out.push_back(one);
      }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const AttributedString whole = markdown(c.source);
    const std::vector<AttributedString> got = qv::notch::paragraphs(whole);
    const std::vector<TextRun> all = styled(whole);
    std::vector<std::string> shown;
    std::size_t at = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      shown.push_back(show(got[i]));
      for (const TextRun& one : styled(got[i])) {
        ASSERT_LT(at, all.size());
        EXPECT_EQ(one, all[at++]) << "piece " << i;
      }
      if (i + 1 < got.size()) {
        ASSERT_LT(at, all.size());
        EXPECT_EQ(all[at++].text, "\n") << "only the second line break of each cut goes";
      }
    }
    EXPECT_EQ(at, all.size());
    if (!c.pieces.empty()) EXPECT_EQ(shown, c.pieces);
  }
}
