// Cuts an assistant answer into prose and code blocks fenced by three backticks, in the order they occur,
// so the chat can show prose as styled text and each block as a code card. A pure text function over
// UTF-8: no Markdown beyond the fence marker (no tildes, no indented blocks, no nesting), and a fence need
// not stand at the start of a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::notch {

struct CodeSegment {
  bool code = false;  // a fenced block; false for prose
  // A block's language: the rest of the opening fence's line, trimmed of spaces. Empty for prose.
  std::string lang;
  // Prose trimmed of blanks; a block's content trimmed of line breaks only (indentation stays).
  std::string text;

  bool operator==(const CodeSegment&) const = default;
};

// The classes the trimming uses. Spaces: TAB and every Unicode space separator (Zs). Line breaks: U+000A to
// U+000D, U+0085, U+2028, U+2029. Blanks: both. Bytes that are no valid UTF-8 belong to none.
std::string_view trim_spaces(std::string_view text);
std::string_view trim_line_breaks(std::string_view text);
std::string_view trim_blanks(std::string_view text);

// The pieces of `text`: a fence opens a block whose language is the rest of its line and closes at the next
// fence anywhere (also mid-line); an unclosed block runs to the end. A block is kept even when empty; prose
// never is. An empty or blank text gives no pieces.
//
// Line ends: a line feed ends the fence's line, and a carriage return just before it belongs to that line
// end (CR LF counts as one), so a language never ends in that carriage return.
std::vector<CodeSegment> code_segments(std::string_view text);

}  // namespace qv::notch
