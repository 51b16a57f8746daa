// Where a text may be cut without splitting what a user sees as one character (a grapheme cluster: a letter
// with its accents, an emoji sequence joined by zero-width joiners, a flag of two regional indicators), by
// the text engine's own reading of the text.
#pragma once

#include <string_view>
#include <vector>

namespace qv::ui {

// For each byte offset of `text`, 0 to its size, whether a cut there leaves every character whole. Offset 0
// and the end count as such places: a caller that cuts a longer text hands in a few bytes beyond the last
// place it may cut, since whether a place splits a character depends on the character that starts there.
// Bytes that are not UTF-8 count as characters of their own.
std::vector<bool> grapheme_boundaries(std::string_view text);

}  // namespace qv::ui
