/*
 * Trims, cuts, repairs and replaces text held as UTF-8 bytes, and makes random UUIDs. Trimming and
 * cutting step through the text with one lenient decoder that gets past ill-formed bytes one at a
 * time, while the repair applies its own stricter rules. Trimming and cutting return views into
 * the caller's text, which must outlive them; the other functions return new strings.
 */
#include "text_util.h"

#include <cstdint>
#include <cstdio>
#include <random>

namespace qv::notch {

namespace {

// Decodes the code point at `i` and its length; an ill-formed byte counts as one code point of length 1.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text counts as a single byte, so nothing is read past the
  // end.
  if (i + len > s.size()) len = 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
      len = 1;
      break;
    }
  }
  if (len == 1) {
    cp = b;
    return 1;
  }
  // The mask keeps the lead byte's payload bits, 0x1F for two bytes. For C3 A9 that gives 3, then
  // 3 << 6 | 0x29 = 0xE9.
  cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    std::size_t len = decode(text, begin, cp);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  // Walk forward to find where the trailing run of white space starts.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    char32_t cp;
    std::size_t len = decode(text, i, cp);
    i += len;
    // Moves past each visible code point, so white space inside the text stays and only the
    // trailing run is left out.
    if (!is_white_space(cp)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    char32_t cp;
    i += decode(text, i, cp);
  }
  return text.substr(0, i);
}

std::string utf8_repair(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto b0 = static_cast<unsigned char>(text[i]);
    // Continuation bytes, C0, C1 and F5 upwards cannot start a sequence and get length 0.
    std::size_t len = b0 < 0x80                  ? 1
                      : b0 >= 0xC2 && b0 <= 0xDF ? 2
                      : b0 >= 0xE0 && b0 <= 0xEF ? 3
                      : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                                 : 0;
    bool ok = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok && len >= 3) {
      // The second byte's range rules out overlong forms, surrogates and code points above U+10FFFF.
      auto b1 = static_cast<unsigned char>(text[i + 1]);
      if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F) || (b0 == 0xF0 && b1 < 0x90) ||
          (b0 == 0xF4 && b1 > 0x8F)) {
        ok = false;
      }
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the next is judged afresh: a lone E2 82 gives two
      // replacements.
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // An empty `from` would match at the same place forever, so the text is then copied unchanged.
  while (!from.empty()) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos)).append(to);
    // The search goes on behind the match and never looks at inserted text: "aaa" with "aa" to "b"
    // gives "ba".
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string random_uuid() {
  // One generator per thread, seeded on first use, so callers need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t hi = rng();
  std::uint64_t lo = rng();
  hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // RFC 4122 variant
  // 32 digits, 4 hyphens and the closing zero.
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return buf;
}

}  // namespace qv::notch
