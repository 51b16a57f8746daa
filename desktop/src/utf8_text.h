// UTF-8 text read by code points, for the checks that the desktop app makes of outside text (the notch
// app's lines, page arguments, the machine's name): validity, Unicode white space, control characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qv::desktop::utf8 {

// Decodes the code point that starts at text[i] and moves i past it. Nothing, with i unchanged, for an
// invalid sequence: a stray continuation byte, a truncated or overlong form, a surrogate, or a value
// beyond U+10FFFF.
inline std::optional<char32_t> decode(std::string_view text, std::size_t& i) {
  if (i >= text.size()) return std::nullopt;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length;
  char32_t c;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - i < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  i += length;
  return c;
}

inline bool valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!decode(text, i)) return false;
  }
  return true;
}

// The Unicode White_Space property.
inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// C0 and C1 control characters and DEL: U+0000 to U+001F, U+007F to U+009F.
inline bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// `text` without Unicode white space at either end. Expects valid UTF-8; an invalid sequence stops the
// trimming at that side.
inline std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    auto c = decode(text, next);
    if (!c || !is_white_space(*c)) break;
    start = next;
  }
  text.remove_prefix(start);
  // From the end: step back to the lead byte of the last code point.
  while (!text.empty()) {
    std::size_t lead = text.size() - 1;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    std::size_t next = lead;
    auto c = decode(text, next);
    if (!c || next != text.size() || !is_white_space(*c)) break;
    text.remove_suffix(text.size() - lead);
  }
  return text;
}

}  // namespace qv::desktop::utf8
