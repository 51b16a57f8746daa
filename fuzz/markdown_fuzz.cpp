// The panel's inline markdown over any text: it never fails, every character it shows comes from the text
// in order, its runs are never empty and each differs in look from the one before, runs of UTF-8 text are
// UTF-8 (no character cut in two), and a text without markup characters, or whose punctuation is all
// escaped, comes back exactly, as one plain run; its paragraphs, joined by the one break each cut dropped,
// give back the whole text, every character with its own styles. scripts/fuzz.sh gives each input one
// second at most: any answer must render at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "markdown.h"
#include "text_util.h"

namespace {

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

bool looks_alike(const qv::ui::TextRun& a, const qv::ui::TextRun& b) {
  return a.strong == b.strong && a.emphasis == b.emphasis && a.code == b.code &&
         a.strikethrough == b.strikethrough && a.link == b.link;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const qv::ui::AttributedString out = qv::notch::markdown(text);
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

  // A streamed answer is drawn one paragraph at a time: the pieces must show exactly what the whole showed.
  // Each piece holds the whole's runs cut to its range, as slice() would cut them; checked in one pass, since
  // a slice per piece would cost the whole text again for every paragraph (seconds for 20 KB of them).
  const std::string whole = out.plain();
  std::vector<std::uint32_t> run_of(whole.size());
  for (std::size_t r = 0, k = 0; r < out.runs.size(); ++r)
    for (std::size_t n = 0; n < out.runs[r].text.size(); ++n) run_of[k++] = std::uint32_t(r);
  const auto pieces = qv::notch::paragraphs(out);
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string piece = pieces[i].plain();
    FUZZ_CHECK(!piece.empty() || whole.empty());
    FUZZ_CHECK(whole.compare(at, piece.size(), piece) == 0);
    std::int64_t last = -1;  // the whole's run that the piece's last run came from
    for (std::size_t k = at; const auto& run : pieces[i].runs) {
      FUZZ_CHECK(!run.text.empty());
      const std::uint32_t r = run_of[k];
      FUZZ_CHECK(std::int64_t(r) > last);
      last = r;
      const qv::ui::TextRun& from = out.runs[r];
      FUZZ_CHECK(looks_alike(run, from));
      for (std::size_t n = 0; n < run.text.size(); ++n) FUZZ_CHECK(run_of[k + n] == r);
      k += run.text.size();
    }
    at += piece.size();
    if (i + 1 < pieces.size()) {
      FUZZ_CHECK(at < whole.size() && whole[at] == '\n');
      ++at;
    }
  }
  FUZZ_CHECK(at == whole.size());

  std::string escaped;
  for (char c : text) {
    if (is_ascii_punct(static_cast<unsigned char>(c))) escaped += '\\';
    escaped += c;
  }
  const qv::ui::AttributedString literal = qv::notch::markdown(escaped);
  if (text.empty()) {
    FUZZ_CHECK(literal.runs.empty());
  } else {
    FUZZ_CHECK(literal.runs.size() == 1);
    FUZZ_CHECK(literal.runs[0] == qv::ui::TextRun{.text = std::string(text)});
  }
  return 0;
}
