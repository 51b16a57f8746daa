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

// Where a text read on its own stands in a longer text that is shown in pieces: its first byte's offset in
// that text, and what the links before it spent of the budget that bounds how much the links of a text may
// multiply it. A piece given these reads its links as the whole text would.
struct MarkdownContext {
  std::size_t offset = 0;
  std::size_t link_cost = 0;
  bool breaks = false;  // list the line breaks where the text may be cut (MarkdownPiece::breaks)
};

// A line break where the text read so far can be cut: nothing before it is left open for a later closer
// (an emphasis or strikethrough opener, a "[", a backtick run), and nothing read before it looked past it.
// The text up to it reads alone as it reads in the whole, and so does the text after it.
struct MarkdownBreak {
  std::size_t at = 0;         // the line feed's offset in the text read
  std::size_t shown = 0;      // bytes of the styled text up to the line feed, the line feed included
  std::size_t link_cost = 0;  // what the links before it spent, those before the text included
};

struct MarkdownPiece {
  ui::AttributedString text;
  std::size_t link_cost = 0;  // what the links spent by the text's end, those before it included
  std::vector<MarkdownBreak> breaks;
};

// The same reading as markdown(), as a piece of a longer text.
MarkdownPiece markdown_piece(std::string_view text, const MarkdownContext& context);

}  // namespace qv::notch
