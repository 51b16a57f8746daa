/*
 * Checks that LineSplitter cuts a byte stream at LF, CR and CRLF, and that the lines do not depend
 * on where the chunks are cut. The helper split feeds the chunks to one splitter in order and then
 * calls finish, which hands over a last line that had no ending. A table fixes the expected lines
 * for small inputs. Larger tests then compare many ways of chunking one sample with the result for
 * the whole body, which is itself checked against the separate reference_split.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/http.h"

namespace qv::http {
namespace {

using Lines = std::vector<std::string>;

// Each line arrives as a view and is copied into a string at once, so the result does not rely on
// the view after the callback returns.
Lines split(const std::vector<std::string>& chunks) {
  LineSplitter splitter;
  Lines lines;
  auto collect = [&](std::string_view line) { lines.emplace_back(line); };
  for (const auto& c : chunks) splitter.feed(c, collect);
  splitter.finish(collect);
  return lines;
}

// Independent reference: the whole body at once, one byte at a time.
Lines reference_split(std::string_view body) {
  Lines lines;
  std::string current;
  // Set only by a byte of content, so a body that stops right after an ending gets no extra empty
  // line.
  bool open = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
      open = false;
      // Skipping the LF makes CRLF one ending. The reverse order, LF then CR, still counts as two.
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      current += c;
      open = true;
    }
  }
  if (open) lines.push_back(current);
  return lines;
}

struct Case {
  const char* name;
  std::vector<std::string> chunks;
  Lines want;
};

// GoogleTest finds this function by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class LineSplitterTable : public ::testing::TestWithParam<Case> {};

TEST_P(LineSplitterTable, SplitsAsExpected) {
  const Case& c = GetParam();
  EXPECT_EQ(split(c.chunks), c.want);
}

using namespace std::string_literals;

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores. A CR at the end of a chunk ends its line, but the splitter must remember it, even
// across an empty chunk, to swallow a following LF. In empty_lines the endings are LF, LF, CRLF,
// CR and CR, hence five empty lines.
INSTANTIATE_TEST_SUITE_P(
    Endings, LineSplitterTable,
    ::testing::Values(
        Case{"lf", {"a\nb\n"}, {"a", "b"}}, Case{"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
        Case{"cr", {"a\rb\r"}, {"a", "b"}}, Case{"mixed", {"a\nb\r\nc\rd\n"}, {"a", "b", "c", "d"}},
        Case{"cr_then_lf_in_next_chunk", {"a\r", "\nb\n"}, {"a", "b"}},
        Case{"cr_then_empty_chunk_then_lf", {"a\r", "", "\nb"}, {"a", "b"}},
        Case{"cr_at_chunk_end_then_text", {"a\r", "b\n"}, {"a", "b"}},
        Case{"cr_at_chunk_end_then_cr", {"a\r", "\rb"}, {"a", "", "b"}},
        Case{"lf_cr_is_two_endings", {"a\n\rb"}, {"a", "", "b"}},
        Case{"empty_lines", {"\n\n\r\n\r\r"}, {"", "", "", "", ""}},
        Case{"event_stream_blank_separators", {"data: 1\n\ndata: 2\n\n"}, {"data: 1", "", "data: 2", ""}},
        Case{"final_line_without_ending", {"a\nlast"}, {"a", "last"}},
        Case{"line_grows_over_chunks", {"da", "ta: ", "x", "\n"}, {"data: x"}},
        Case{"unterminated_over_chunks", {"ab", "cd"}, {"abcd"}}, Case{"nothing", {}, {}},
        Case{"only_empty_chunks", {"", ""}, {}}, Case{"embedded_nul", {"a\0b\n\0"s}, {"a\0b"s, "\0"s}},
        Case{"invalid_utf8_passes_through", {"\xff\xfe\xc3\n\x80z"}, {"\xff\xfe\xc3", "\x80z"}},
        Case{"utf8_split_inside_a_character", {"ol\xc3", "\xa1\n"}, {"ol\xc3\xa1"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

const std::string kSample = "data: {\"a\":1}\r\n\r\nid: 7\rdata: x\n\n\r\r\n:comment\ndata: \xc3\xa9\r\ntail";

TEST(LineSplitter, EveryTwoAndThreeChunkSplitMatchesTheWholeBody) {
  const Lines whole = split({kSample});
  // Without this check against the reference, the chunked runs below could all agree on the same
  // wrong lines.
  ASSERT_EQ(whole, reference_split(kSample));
  // Both bounds are inclusive, so empty first, middle and last chunks are covered too.
  for (std::size_t i = 0; i <= kSample.size(); ++i) {
    EXPECT_EQ(split({kSample.substr(0, i), kSample.substr(i)}), whole) << "split at " << i;
    for (std::size_t j = i; j <= kSample.size(); ++j) {
      ASSERT_EQ(split({kSample.substr(0, i), kSample.substr(i, j - i), kSample.substr(j)}), whole)
          << "split at " << i << " and " << j;
    }
  }
}

TEST(LineSplitter, ByteAtATimeMatchesTheWholeBody) {
  std::vector<std::string> bytes;
  for (char c : kSample) bytes.emplace_back(1, c);
  EXPECT_EQ(split(bytes), split({kSample}));
}

TEST(LineSplitter, VeryLongLinesSurviveManyChunks) {
  std::string long_line(3 * 1024 * 1024 + 17, 'x');
  // Letters at regular distances make a lost or swapped chunk visible, which a run of identical
  // bytes would hide.
  for (std::size_t i = 0; i < long_line.size(); i += 4099) long_line[i] = static_cast<char>('a' + i % 26);
  std::string body = long_line + "\r\n" + long_line;
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < body.size(); i += 16384) chunks.push_back(body.substr(i, 16384));
  Lines lines = split(chunks);
  ASSERT_EQ(lines.size(), 2u);
  // Comparing inside EXPECT_TRUE keeps a failure from printing lines of 3 MiB.
  EXPECT_TRUE(lines[0] == long_line);
  EXPECT_TRUE(lines[1] == long_line);
}

TEST(LineSplitter, FinishDeliversOnlyAnUnterminatedLine) {
  LineSplitter splitter;
  Lines lines;
  auto collect = [&](std::string_view line) { lines.emplace_back(line); };
  splitter.feed("a\r", collect);
  splitter.finish(collect);
  EXPECT_EQ(lines, (Lines{"a"}));  // the CR ended the line; no empty line follows
  // A second finish has nothing left to deliver.
  splitter.finish(collect);
  EXPECT_EQ(lines, (Lines{"a"}));
}

}  // namespace
}  // namespace qv::http
