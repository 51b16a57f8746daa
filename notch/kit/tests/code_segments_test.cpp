/*
 * Checks how an answer is cut into prose and fenced code, and how the three trimming functions
 * treat blanks at the ends of a text. Both tests walk a table of inputs and expected results with
 * non-fatal checks, so one failing row doesn't hide the rows after it. The segment comparison
 * covers the order, the kind, the language and the text, and a failure prints the segments through
 * the printer below.
 */
#include "code_segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::notch {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the segment
// type's own namespace; inside the unnamed namespace below it would not be found.
void PrintTo(const CodeSegment& s, std::ostream* os) {
  *os << (s.code ? "code[" + s.lang + "]" : std::string("prose")) << "{" << s.text << "}";
}

namespace {

// Prose is expected to carry an empty language.
CodeSegment prose(std::string text) {
  return {false, {}, std::move(text)};
}
CodeSegment code(std::string lang, std::string text) {
  return {true, std::move(lang), std::move(text)};
}

struct Case {
  const char* name;
  std::string text;
  std::vector<CodeSegment> want;
};

// The rows fix these rules: an opening fence takes the rest of its line as the language, while the
// next three backticks close the block even in mid-line. Blank prose is dropped, but an empty
// block is kept. Prose loses blanks at both ends; code loses only line breaks, so its indentation
// survives.
TEST(CodeSegments, CutsAnswersIntoProseAndBlocks) {
  // With four backticks, three open the block and the fourth becomes its language; in the closing
  // run the fourth is left over as prose. In "sh", two spaces, CR LF, the CR has to go before the
  // spaces are trimmed, or it would shield them and stay in the language.
  const std::vector<Case> cases{
      {"empty", "", {}},
      {"only blanks", " \t\n\r\n\u00A0\u2028 ", {}},
      {"no fence: trimmed prose", "  Olá, **mundo**\n\n", {prose("Olá, **mundo**")}},
      {"prose, sql block, prose",
       "Veja a consulta:\n```sql\nSELECT 1;\n```\nPronto.",
       {prose("Veja a consulta:"), code("sql", "SELECT 1;"), prose("Pronto.")}},
      {"a block alone", "```\nx = 1\n```", {code("", "x = 1")}},
      {"spaces and tabs around the language go, inner ones stay",
       "``` \t objective c\u00A0\t\nint x;\n```",
       {code("objective c", "int x;")}},
      {"indentation and trailing spaces of the content stay",
       "```py\n    return x  \n```",
       {code("py", "    return x  ")}},
      {"unclosed block runs to the end",
       "Assim:\n```js\nlet a = 1;\nlet b = 2;\n",
       {prose("Assim:"), code("js", "let a = 1;\nlet b = 2;")}},
      {"ends with an opening fence", "Começo\n```", {prose("Começo"), code("", "")}},
      {"fence line without line feed takes the rest as language",
       "Texto ```sql SELECT 1 ``` fim",
       {prose("Texto"), code("sql SELECT 1 ``` fim", "")}},
      {"two blocks with only line breaks between",
       "```a\n1\n```\n\n```b\n2\n```",
       {code("a", "1"), code("b", "2")}},
      {"empty block kept", "```\n```", {code("", "")}},
      {"closing fence mid-line, the rest is prose",
       "```c\nint x;``` e depois\ntexto",
       {code("c", "int x;"), prose("e depois\ntexto")}},
      {"fence inside prose on one line", "use ```ls -l``` aqui\n", {prose("use"), code("ls -l``` aqui", "")}},
      {"CR LF line ends",
       "Veja:\r\n```sql\r\nSELECT 1;\r\n```\r\nFim.",
       {prose("Veja:"), code("sql", "SELECT 1;"), prose("Fim.")}},
      {"CR LF after spaces behind the language", "```sh  \r\necho oi\r\n```", {code("sh", "echo oi")}},
      {"CR LF inside the content stays", "```\r\na\r\nb\r\n```", {code("", "a\r\nb")}},
      {"CR CR LF: only the CR next to the LF is part of the line end",
       "```js\r\r\nx\n```",
       {code("js\r", "x")}},
      {"a lone CR ends no line", "```sh\recho\n```", {code("sh\recho", "")}},
      {"non-ASCII text and language",
       "Relatório — ação\u2028\n```ação\nçãé 日本\n```\n\u3000fim 🙂",
       {prose("Relatório — ação"), code("ação", "çãé 日本"), prose("fim 🙂")}},
      {"Unicode line breaks around content go, spaces stay",
       "```\n\u2029\u0085  x\u2028\n```",
       {code("", "  x")}},
      {"four backticks leave one in the content", "````\nx\n````", {code("`", "x"), prose("`")}},
      {"invalid UTF-8 is kept as it is", "\xFF\n```\n\xC3\n```", {prose("\xFF"), code("", "\xC3")}},
  };
  for (const auto& c : cases) EXPECT_EQ(code_segments(c.text), c.want) << c.name;
}

TEST(CodeSegments, TrimmingClasses) {
  struct Trim {
    std::string in, spaces, line_breaks, blanks;
  };
  // The row " \n \n " shows that blanks are trimmed as one mixed set: one pass for spaces and then
  // one for line breaks would leave the middle space. In the last row a lone lead byte before a
  // space is no blank, so it stays and protects the space behind it.
  const std::vector<Trim> cases{
      {" \ta\t ", "a", " \ta\t ", "a"},
      {"\n\ra\r\n", "\n\ra\r\n", "a", "a"},
      {"\u00A0\u2003\u3000x\u202F\u205F", "x", "\u00A0\u2003\u3000x\u202F\u205F", "x"},
      {"\u0085\u2028x\u2029", "\u0085\u2028x\u2029", "x", "x"},
      // A zero-width space is no space separator; a vertical tab and a form feed are line breaks.
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"\v\fx", "\v\fx", "x", "x"},
      {" \n \n ", "\n \n", " \n \n ", ""},
      {"\xC2 x", "\xC2 x", "\xC2 x", "\xC2 x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_spaces(c.in), c.spaces) << c.in;
    EXPECT_EQ(trim_line_breaks(c.in), c.line_breaks) << c.in;
    EXPECT_EQ(trim_blanks(c.in), c.blanks) << c.in;
  }
}

}  // namespace
}  // namespace qv::notch
