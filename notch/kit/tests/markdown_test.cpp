#include "markdown.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Asked where it may be cut, the parser names the line breaks after which nothing can change what comes
// before: no opener is left for a later closer, and nothing read before looked past the break. It reads
// the text as it does when not asked.
TEST(Markdown, ALineBreakIsACutWhenNothingBeforeItCanStillChange) {
  struct Case {
    const char* before;  // the text up to the line break in question
    bool cut;
  } cases[] = {
      {"Veja a nota [1].", true},
      {"[a](u) e [b]", true},
      {"a [b", false},
      {"rode `ls` antes", true},
      {"um ` solto", false},
      {"``a` b", false},
      {"escapados: \\` \\[ \\* \\_ \\~", true},
      {"2 * 3 = 6", true},
      {"2*3", false},  // flanking on both sides: it can open
      {"snake_case_name", true},
      {"**a** _b_ ~~c~~", true},
      {"**aberto", false},
      {"fecha** sem abrir", true},
      {"~5 min", false},
      {"~~~três", true},
      {"[a](u 'título", false},
      {"[a](u 'título')", true},
      {"[a](u x)", true},
      {"[a](u(v", true},
      {"<http://x.test", true},
      {"**a\nb** c", true},
      {"*[a\nb*](u)", false},
      {"`a\nb` c", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    const std::string before = c.before;
    for (const std::string& after : {std::string(), std::string("mais *texto*"), std::string("x` ](v) b*")}) {
      const std::string text = before + "\n" + after;
      const qv::notch::MarkdownPiece got = qv::notch::markdown_piece(text, {.breaks = true});
      EXPECT_EQ(got.text, markdown(text)) << after;
      const bool cut = std::any_of(got.breaks.begin(), got.breaks.end(),
                                   [&](const qv::notch::MarkdownBreak& b) { return b.at == before.size(); });
      EXPECT_EQ(cut, c.cut) << after;
      if (!cut) continue;
      // What it shows up to the break is what the text before it shows alone.
      const auto it = std::find_if(got.breaks.begin(), got.breaks.end(),
                                   [&](const qv::notch::MarkdownBreak& b) { return b.at == before.size(); });
      EXPECT_EQ(it->shown, markdown(before + "\n").plain().size());
    }
  }
  // A link title that never closes looks at everything after it: no later line break is a cut either.
  EXPECT_TRUE(qv::notch::markdown_piece("[a](u 't\nb\nc\n", {.breaks = true}).breaks.empty());
  // The hostile answers read the same when their cuts are asked for.
  std::string wild;
  for (int i = 0; i < 3000; ++i) wild += "*_[`~<(\\\n]"[i % 10];
  EXPECT_EQ(qv::notch::markdown_piece(wild, {.breaks = true}).text, markdown(wild));
}

// What a text's links may spend grows with the position of each link's end: a piece told where it stands and
// what the links before it spent decides each link as the whole text does.
TEST(Markdown, APieceSpendsTheLinkBudgetAsTheWholeText) {
  std::string escapes;
  for (int i = 0; i < 300; ++i) escapes += "\\!";
  const std::string link = "[" + escapes + "](https://x.test/" + std::string(235, 'a') + ")";
  const std::string first = link + "\n\n", text = first + link;
  const auto links = [](const AttributedString& s) {
    return std::count_if(s.runs.begin(), s.runs.end(), [](const TextRun& r) { return !r.link.empty(); });
  };
  ASSERT_EQ(links(markdown(link)), 1) << "one such link alone is allowed";
  EXPECT_EQ(links(markdown(text)), 1) << "a second one so soon is not";
  const qv::notch::MarkdownPiece head = qv::notch::markdown_piece(first, {});
  EXPECT_EQ(head.link_cost, 300u * 250u);
  const qv::notch::MarkdownPiece rest = qv::notch::markdown_piece(link, {first.size(), head.link_cost});
  EXPECT_EQ(links(rest.text), 0);
  EXPECT_EQ(rest.link_cost, head.link_cost);
  // Far enough into a text, the budget has grown to allow it.
  EXPECT_EQ(links(qv::notch::markdown_piece(link, {10000, head.link_cost}).text), 1);
}
