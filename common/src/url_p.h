// Pieces shared by the URL parser, the host parser and the encoders.
#pragma once

#include <string>
#include <string_view>

#include "qv/url.h"

namespace qv::url_detail {

bool in_encode_set(unsigned char c, EncodeSet set);
// Appends `input` to `out`, percent-encoding the bytes of `set`.
void append_encoded(std::string& out, std::string_view input, EncodeSet set, bool space_as_plus = false);

// Strict: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// Decodes as the Encoding Standard's UTF-8 decoder does, replacing each maximal invalid subpart by U+FFFD.
std::string utf8_replace_invalid(std::string_view bytes);

inline bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace qv::url_detail
