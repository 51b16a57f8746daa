// Text compared the way a search box compares it: accents and case do not matter.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// `text` decomposed (Unicode NFD), without its non-spacing marks (accents, cedillas, tildes), lower-cased.
// "Água", "ÁGUA" and "agua" all give "agua", whether the accent was typed as one code point or as a letter
// followed by a combining mark. Bytes that are not UTF-8 become U+FFFD first.
std::string fold_for_search(std::string_view text);

}  // namespace qv
