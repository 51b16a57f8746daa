// The cutting of answers into prose and fenced code, over any bytes. Its pieces, each written back with its
// fences, give back the text; "give back" means the text is exactly, in order:
//
//   for prose:  blanks, then the prose's text
//   for a block: blanks, "```", spaces, the language, spaces, then either the end of the text (an opening
//                fence with no line feed behind it: the language took the rest of the line and the text is
//                empty) or a line end (LF, or CR LF), then line breaks, the block's text, line breaks, and
//                "```" (or the end of the text, for a block left open, which must be the last piece)
//   and at the end: blanks
//
// where "blanks", "spaces" and "line breaks" are runs (maybe empty) of those classes. Beyond that, every cut
// is forced: prose holds no fence and no blank at either end and is never empty, two prose pieces never
// follow each other, a block's text holds no fence (the first one closes it) and no line break at either
// end, a language holds no line feed and no space at either end. Written back in the plain form (each block
// as fence, language, line end, text, LF, fence; pieces joined by LF), the pieces cut into themselves again.
// The plain line end is LF, or CR LF after a language that ends in CR (which a lone LF would take as its
// line end).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "code_segments.h"

namespace {

using qv::notch::CodeSegment;

constexpr std::string_view kFence = "```";

// How much of `s` from `at` a run of the class takes, measured with the function's own trimming.
std::size_t run_length(std::string_view s, std::size_t at, std::string_view (*trim)(std::string_view)) {
  const std::string_view rest = s.substr(at);
  const std::string_view kept = trim(rest);
  return kept.empty() ? rest.size() : std::size_t(kept.data() - rest.data());
}

bool starts_at(std::string_view s, std::size_t at, std::string_view what) {
  return s.substr(at).starts_with(what);
}

void check_pieces(const std::vector<CodeSegment>& pieces) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const CodeSegment& p = pieces[i];
    if (!p.code) {
      FUZZ_CHECK(p.lang.empty());
      FUZZ_CHECK(!p.text.empty());
      FUZZ_CHECK(qv::notch::trim_blanks(p.text) == p.text);
      FUZZ_CHECK(p.text.find(kFence) == std::string::npos);
      if (i > 0) FUZZ_CHECK(pieces[i - 1].code);
    } else {
      FUZZ_CHECK(qv::notch::trim_line_breaks(p.text) == p.text);
      FUZZ_CHECK(p.text.find(kFence) == std::string::npos);
      FUZZ_CHECK(qv::notch::trim_spaces(p.lang) == p.lang);
      FUZZ_CHECK(p.lang.find('\n') == std::string::npos);
    }
  }
}

// Walks `text` along the pieces as the header describes; true when they account for all of it.
bool gives_back(std::string_view text, const std::vector<CodeSegment>& pieces) {
  using qv::notch::trim_blanks;
  using qv::notch::trim_line_breaks;
  using qv::notch::trim_spaces;
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const CodeSegment& p = pieces[i];
    at += run_length(text, at, trim_blanks);
    if (!p.code) {
      if (!starts_at(text, at, p.text)) return false;
      at += p.text.size();
      continue;
    }
    if (!starts_at(text, at, kFence)) return false;
    at += kFence.size();
    at += run_length(text, at, trim_spaces);
    if (!starts_at(text, at, p.lang)) return false;
    at += p.lang.size();
    at += run_length(text, at, trim_spaces);
    if (at == text.size()) return p.text.empty() && i + 1 == pieces.size();
    if (starts_at(text, at, "\r\n"))
      at += 2;
    else if (text[at] == '\n')
      at += 1;
    else
      return false;
    at += run_length(text, at, trim_line_breaks);
    if (!starts_at(text, at, p.text)) return false;
    at += p.text.size();
    at += run_length(text, at, trim_line_breaks);
    if (at == text.size()) return i + 1 == pieces.size();
    if (!starts_at(text, at, kFence)) return false;
    at += kFence.size();
  }
  at += run_length(text, at, trim_blanks);
  return at == text.size();
}

std::string plain_form(const std::vector<CodeSegment>& pieces) {
  std::string out;
  for (const CodeSegment& p : pieces) {
    if (!out.empty()) out += '\n';
    const std::string line_end = p.lang.ends_with('\r') ? "\r\n" : "\n";
    out += p.code ? std::string(kFence) + p.lang + line_end + p.text + "\n" + std::string(kFence) : p.text;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<CodeSegment> pieces = qv::notch::code_segments(text);
  check_pieces(pieces);
  FUZZ_CHECK(gives_back(text, pieces));
  FUZZ_CHECK(qv::notch::code_segments(plain_form(pieces)) == pieces);
  return 0;
}
