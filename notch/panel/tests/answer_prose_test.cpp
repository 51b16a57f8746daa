// An answer read as it streams: the blocks and pieces after any sequence of deltas equal those of the same
// text read whole, they show what the whole text parsed at once shows, and a delta is parsed for what it
// adds, not for the whole answer.
#include "answer_prose.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "code_segments.h"
#include "markdown.h"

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

// The pieces stacked as one text: each cut was one line break.
ui::AttributedString stacked(const ProsePieces& prose) {
  ui::AttributedString out;
  out.runs.clear();
  const auto& pieces = prose.pieces();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.runs.push_back(ui::TextRun{.text = "\n"});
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
      EXPECT_EQ(stacked(b.prose), joined(markdown(segments[i].text))) << "shows what one parse shows";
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
  const std::vector<std::string> atoms{"a",
                                       "b ",
                                       " ",
                                       "\n",
                                       "\n\n",
                                       "*",
                                       "**",
                                       "_",
                                       "__",
                                       "~~",
                                       "`",
                                       "``",
                                       "[",
                                       "]",
                                       "(u)",
                                       "](http://x.test)",
                                       "<http://y.test>",
                                       "\\",
                                       "x*",
                                       "* item **1**\n",
                                       "```\n",
                                       "```js\n"};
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
    expect_same(streamed(text, cuts), text);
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

}  // namespace
}  // namespace qv::notch
