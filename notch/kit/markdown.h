// Inline-only Markdown for assistant text: strong and emphasis, inline code, strikethrough and links
// become styled runs; everything else, white space and block syntax included, stays as written.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "qv/ui/text.h"

namespace qv::notch {

// Never fails: text that is not valid inline markup comes back as the characters it is.
ui::AttributedString markdown(std::string_view text);
// The bytes this thread has handed to `markdown` so far, for tests and benchmarks.
std::size_t markdown_parsed_bytes();

// `text` cut at its paragraph breaks (two line breaks in a row), so each paragraph can be shaped on its own.
// Every piece but the last keeps the first break, which shapes as the blank line: the pieces stacked with no
// spacing show the lines of the whole. A break that ends the text stays in the last piece, which is never
// empty unless the text is.
std::vector<ui::AttributedString> paragraphs(const ui::AttributedString& text);

}  // namespace qv::notch
