#include "code_segments.h"

#include <cstddef>

namespace qv::notch {

namespace {

constexpr std::string_view kFence = "```";

enum Class : unsigned { kSpace = 1, kLineBreak = 2 };

// The code point starting at `i` and its length in bytes; 0 for a byte that starts no well-formed
// sequence (it then belongs to no class).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  cp = len == 1 ? b0 : b0 & (len == 2 ? 0x1F : 0x0F);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // No member of either class lies beyond U+3000, so four-byte sequences never need decoding.
  return len;
}

unsigned class_of(char32_t c) {
  if (c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
      c == 0x205F || c == 0x3000)
    return kSpace;
  if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return kLineBreak;
  return 0;
}

// The length of the class member that starts at `i`, or 0.
std::size_t member_at(std::string_view s, std::size_t i, unsigned classes) {
  char32_t cp = 0;
  const std::size_t len = decode_at(s, i, cp);
  return len && (class_of(cp) & classes) ? len : 0;
}

// The length of the class member that ends at `end`, or 0. Members are at most three bytes long.
std::size_t member_before(std::string_view s, std::size_t end, unsigned classes) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    const std::size_t at = end - len;
    // Only a lead byte can start a sequence; continuation bytes are skipped to reach it.
    if ((static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) continue;
    return member_at(s, at, classes) == len ? len : 0;
  }
  return 0;
}

std::string_view trim(std::string_view s, unsigned classes) {
  std::size_t begin = 0;
  while (begin < s.size())
    if (const std::size_t len = member_at(s, begin, classes))
      begin += len;
    else
      break;
  std::size_t end = s.size();
  while (end > begin)
    if (const std::size_t len = member_before(s, end, classes))
      end -= len;
    else
      break;
  return s.substr(begin, end - begin);
}

void add_prose(std::vector<CodeSegment>& out, std::string_view part) {
  const std::string_view prose = trim_blanks(part);
  if (!prose.empty()) out.push_back({false, {}, std::string(prose)});
}

}  // namespace

std::string_view trim_spaces(std::string_view text) {
  return trim(text, kSpace);
}
std::string_view trim_line_breaks(std::string_view text) {
  return trim(text, kLineBreak);
}
std::string_view trim_blanks(std::string_view text) {
  return trim(text, kSpace | kLineBreak);
}

std::vector<CodeSegment> code_segments(std::string_view text) {
  std::vector<CodeSegment> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t open = rest.find(kFence);
    if (open == std::string_view::npos) {
      add_prose(out, rest);
      break;
    }
    add_prose(out, rest.substr(0, open));
    const std::string_view tail = rest.substr(open + kFence.size());
    const std::size_t line_end = tail.find('\n');
    std::string_view fence_line = tail.substr(0, line_end);
    // CR LF is one line end: its CR is no part of the language.
    if (line_end != std::string_view::npos && fence_line.ends_with('\r')) fence_line.remove_suffix(1);
    std::string lang(trim_spaces(fence_line));
    const std::string_view body =
        line_end == std::string_view::npos ? std::string_view() : tail.substr(line_end);
    const std::size_t close = body.find(kFence);
    out.push_back({true, std::move(lang), std::string(trim_line_breaks(body.substr(0, close)))});
    rest = close == std::string_view::npos ? std::string_view() : body.substr(close + kFence.size());
  }
  return out;
}

}  // namespace qv::notch
