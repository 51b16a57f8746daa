// Small text operations on UTF-8 strings that the store needs in several places.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::notch {

// Removes white space and line breaks (every Unicode White_Space code point) from both ends.
std::string_view trim_whitespace(std::string_view text);

// The first `count` code points of `text` (all of it when shorter); never cuts inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// `text` with every byte that is not part of a well-formed UTF-8 sequence (overlong forms and surrogates
// included) replaced by U+FFFD, one replacement per bad byte.
std::string utf8_repair(std::string_view text);

// `text` with every occurrence of `from` replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// A fresh random UUID in its canonical upper-case form (8-4-4-4-12 hexadecimal digits).
std::string random_uuid();

}  // namespace qv::notch
