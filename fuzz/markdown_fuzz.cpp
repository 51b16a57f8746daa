// The panel's inline markdown over any text: it never fails, every character it shows comes from the text
// in order, its runs are never empty and each differs in look from the one before, runs of UTF-8 text are
// UTF-8 (no character cut in two), and a text without markup characters, or whose punctuation is all
// escaped, comes back exactly, as one plain run. Asked where the text may be cut, it reads the text the same,
// and the text before each such line break reads alone as it does in the whole, and so does the text after.
//
// And the path the chat takes: the text streamed into a StreamedAnswer in deltas derived from the input (one
// of them rewriting what came before) gives the blocks and pieces that the whole text gives at once, and the
// pieces of each prose block, stacked with the line ends their cuts took, show exactly what the block parsed
// whole shows; only across a piece cut at its size limit may they differ, so the pieces between two such cuts
// are held to the parse of their own stretch. scripts/fuzz.sh gives each input one second at most: any answer
// must render at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "answer_prose.h"
#include "check.h"
#include "code_segments.h"
#include "markdown.h"
#include "text_util.h"

namespace {

using qv::ui::AttributedString;
using qv::ui::TextRun;

bool is_ascii_punct(unsigned char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Whether `part` can be had from `whole` by leaving characters out.
bool is_subsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (char c : part) {
    while (at < whole.size() && whole[at] != c) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

bool utf8(std::string_view text) {
  return qv::notch::utf8_repair(text) == text;
}

// The characters that can start or end inline markup.
bool has_markup(std::string_view text) {
  return text.find_first_of("\\`[]<*_~") != std::string_view::npos;
}

bool looks_alike(const TextRun& a, const TextRun& b) {
  return a.strong == b.strong && a.emphasis == b.emphasis && a.code == b.code &&
         a.strikethrough == b.strikethrough && a.link == b.link;
}

// Neighbouring runs of the same look as one, empty runs left out: what two readings show, compared.
AttributedString joined(const AttributedString& s) {
  AttributedString out;
  out.runs.clear();
  for (const TextRun& r : s.runs) {
    if (r.text.empty()) continue;
    if (!out.runs.empty() && looks_alike(out.runs.back(), r)) {
      out.runs.back().text += r.text;
      continue;
    }
    out.runs.push_back(r);
  }
  return out;
}

void append(AttributedString& to, const AttributedString& more) {
  to.runs.insert(to.runs.end(), more.runs.begin(), more.runs.end());
}

// A small generator seeded by the input, for where the deltas end.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

std::uint64_t seed_of(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
  return h | 1;
}

void check_markdown(std::string_view text) {
  const AttributedString out = qv::notch::markdown(text);
  std::string shown;
  for (std::size_t i = 0; i < out.runs.size(); ++i) {
    FUZZ_CHECK(!out.runs[i].text.empty());
    if (i > 0) FUZZ_CHECK(!looks_alike(out.runs[i - 1], out.runs[i]));
    shown += out.runs[i].text;
  }
  FUZZ_CHECK(is_subsequence(shown, text));
  if (utf8(text)) {
    for (const auto& run : out.runs) FUZZ_CHECK(utf8(run.text) && utf8(run.link));
  }
  if (!has_markup(text)) FUZZ_CHECK(out.plain() == text && out.runs.size() == (text.empty() ? 0u : 1u));

  // The line breaks where the text may be cut: a few of them, each held to what it promises.
  const qv::notch::MarkdownPiece cut = qv::notch::markdown_piece(text, {.breaks = true});
  FUZZ_CHECK(cut.text == out);
  std::size_t last_at = 0;
  for (std::size_t i = 0; i < cut.breaks.size(); ++i) {
    const qv::notch::MarkdownBreak& b = cut.breaks[i];
    FUZZ_CHECK(b.at < text.size() && text[b.at] == '\n' && (i == 0 || b.at > last_at));
    FUZZ_CHECK(b.shown <= shown.size() && b.shown > 0 && shown[b.shown - 1] == '\n');
    last_at = b.at;
    if (i != 0 && i != cut.breaks.size() / 2 && i + 1 != cut.breaks.size()) continue;
    const qv::notch::MarkdownPiece before = qv::notch::markdown_piece(text.substr(0, b.at + 1), {});
    FUZZ_CHECK(joined(before.text) == joined(out.slice(0, b.shown)));
    FUZZ_CHECK(before.link_cost == b.link_cost);
    const qv::notch::MarkdownPiece after =
        qv::notch::markdown_piece(text.substr(b.at + 1), {.offset = b.at + 1, .link_cost = b.link_cost});
    FUZZ_CHECK(joined(after.text) == joined(out.slice(b.shown, shown.size())));
  }

  std::string escaped;
  for (char c : text) {
    if (is_ascii_punct(static_cast<unsigned char>(c))) escaped += '\\';
    escaped += c;
  }
  const AttributedString literal = qv::notch::markdown(escaped);
  if (text.empty()) {
    FUZZ_CHECK(literal.runs.empty());
  } else {
    FUZZ_CHECK(literal.runs.size() == 1);
    FUZZ_CHECK(literal.runs[0] == TextRun{.text = std::string(text)});
  }
}

// The pieces of one prose block against the block's own parse, stretch by stretch between forced cuts.
void check_pieces(const qv::notch::ProsePieces& prose, std::string_view text) {
  const auto& pieces = prose.pieces();
  const auto spans = prose.spans();
  FUZZ_CHECK(spans.size() == pieces.size() && !spans.empty());
  FUZZ_CHECK(spans.front().begin == 0 && spans.back().end == text.size());
  std::size_t link_cost = 0;
  for (std::size_t first = 0; first < spans.size();) {
    std::size_t last = first;
    while (!spans[last].forced && last + 1 < spans.size()) ++last;
    AttributedString got;
    got.runs.clear();
    for (std::size_t i = first; i <= last; ++i) {
      FUZZ_CHECK(spans[i].begin <= spans[i].end && spans[i].end <= text.size());
      FUZZ_CHECK(spans[i].end - spans[i].begin <= qv::notch::ProsePieces::kHardLimitBytes);
      if (i > first) {
        // A cut that was safe took one whole line end: a carriage return left at a piece's end would draw a
        // line of its own.
        const std::string_view cut = text.substr(spans[i - 1].end, spans[i].begin - spans[i - 1].end);
        FUZZ_CHECK(cut == "\n" || cut == "\r\n");
        FUZZ_CHECK(cut == "\r\n" || !text.substr(0, spans[i - 1].end).ends_with('\r'));
        got.runs.push_back(TextRun{.text = std::string(cut)});
      }
      append(got, pieces[i]);
    }
    const std::size_t begin = spans[first].begin;
    const qv::notch::MarkdownPiece want = qv::notch::markdown_piece(
        text.substr(begin, spans[last].end - begin), {.offset = begin, .link_cost = link_cost});
    FUZZ_CHECK(joined(got) == joined(want.text));
    link_cost = want.link_cost;
    if (last + 1 < spans.size()) {
      // A forced cut takes a line end, a blank or nothing, within the text.
      const std::string_view cut = text.substr(spans[last].end, spans[last + 1].begin - spans[last].end);
      FUZZ_CHECK(cut.empty() || cut == "\n" || cut == "\r\n" || cut == " " || cut == "\t");
    }
    first = last + 1;
  }
}

void check_stream(std::string_view text) {
  Random random{seed_of(text)};
  qv::notch::StreamedAnswer streamed;
  std::vector<std::size_t> ends;
  const std::size_t deltas = 1 + random.next() % 12;
  for (std::size_t i = 0; i < deltas && !text.empty(); ++i) ends.push_back(random.next() % text.size());
  std::sort(ends.begin(), ends.end());
  // One delta, at times, rewrites what came before: the text up to some point, then other text.
  const bool rewrite = !ends.empty() && random.next() % 2 == 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    streamed.update(text.substr(0, ends[i]));
    if (rewrite && i == 0) streamed.update(std::string(text.substr(0, ends[i] / 2)) + "**`[x](\r\n\n~");
  }
  streamed.update(text);

  qv::notch::StreamedAnswer whole;
  whole.update(text);
  const std::vector<qv::notch::CodeSegment> segments = qv::notch::code_segments(text);
  FUZZ_CHECK(streamed.blocks().size() == segments.size() && whole.blocks().size() == segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& got = streamed.blocks()[i];
    const auto& want = whole.blocks()[i];
    FUZZ_CHECK(got.code == segments[i].code && want.code == segments[i].code);
    if (got.code) {
      FUZZ_CHECK(got.lang == segments[i].lang && got.code_text == segments[i].text);
      continue;
    }
    // The cuts depend on the text alone, not on how it arrived.
    FUZZ_CHECK(got.prose.pieces() == want.prose.pieces());
    const auto got_spans = got.prose.spans(), want_spans = want.prose.spans();
    FUZZ_CHECK(got_spans.size() == want_spans.size());
    for (std::size_t k = 0; k < got_spans.size(); ++k)
      FUZZ_CHECK(got_spans[k].begin == want_spans[k].begin && got_spans[k].end == want_spans[k].end &&
                 got_spans[k].forced == want_spans[k].forced);
    check_pieces(got.prose, segments[i].text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_markdown(text);
  check_stream(text);
  return 0;
}
