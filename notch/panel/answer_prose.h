// An assistant answer as the panel shows it while it streams: cut into prose and fenced code blocks, and
// each prose block cut further into pieces that are parsed and laid out on their own. The text usually
// grows at its end, so each update reads only what it adds: a finished piece keeps its parsed runs, and
// its view keeps its identity (and so its laid-out text); only the piece at the end is parsed again.
//
// A piece ends at a line break where the markdown parser finds that nothing the text holds so far can still
// be continued by what comes after it (a backtick run that a later one could close, an emphasis or
// strikethrough opener, a bracket that could still become a link, a link title not yet closed), at every
// paragraph break that allows it and at line breaks once a piece is long. The cut takes the whole line end,
// a carriage return before the line feed included. Each piece is parsed knowing where it stands in the
// block and what the links before it spent, so it reads its links as the whole block does. So the pieces,
// stacked, show exactly what the whole block parsed and laid out as one text shows, and the cuts depend
// only on the text, not on how it arrived.
//
// The one exception bounds the cost: a piece that grows past kHardLimitBytes without such a line break
// (something in it stays open for that long) is cut anyway, so no single piece costs more than that to
// parse and lay out again. It is cut at the last line break that no styling of those bytes spans, else at
// the last line break, else at a blank, else between two characters as the user sees them. What was left
// open before such a cut and closes after it shows its marks, unlike the whole text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "card_services.h"
#include "markdown.h"
#include "qv/ui/text.h"
#include "qv/ui/view.h"

namespace qv::notch {

class ProsePieces {
 public:
  // A line break ends a piece once the piece holds this much, when the cut is safe.
  static constexpr std::size_t kPieceBytes = 2048;
  // A piece is cut anyway at this size.
  static constexpr std::size_t kHardLimitBytes = 16384;

  // Brings the pieces up to `text`. Pieces that end before the first byte that differs from the text of
  // the last call are kept as they are; the rest is read again.
  void update(std::string_view text);
  // The styled text of each piece; stacked without spacing they show the whole text. A piece holds no
  // line end of the cut, so a piece cut at a paragraph break ends with one line end (the blank line).
  // A copy, for comparing; views share the pieces themselves.
  std::vector<ui::AttributedString> pieces() const;
  // The same pieces, shared: a finished piece never changes, so views show it without a copy of their own.
  const std::vector<std::shared_ptr<const ui::AttributedString>>& shared_pieces() const { return pieces_; }
  // What the whole text shows between piece `i` and the next, which neither holds (the line break or blank
  // its cut took out; nothing after the last piece).
  std::string_view separator(std::size_t i) const {
    return i < cuts_.size() ? std::string_view(text_).substr(cuts_[i].end, cuts_[i].next - cuts_[i].end)
                            : std::string_view();
  }
  // Where each piece lies in the text, [begin, end); what lies between two pieces (the line end or blank of
  // the cut, or nothing) is shown by the stacking. `forced` marks a piece cut at kHardLimitBytes.
  struct Span {
    std::size_t begin = 0, end = 0;
    bool forced = false;
  };
  std::vector<Span> spans() const;
  // The direction piece `i` gives its first paragraph: where a forced cut split a paragraph before it, the
  // direction that whole paragraph takes (its first strong character's), else natural.
  ui::TextDirection direction(std::size_t i) const {
    return i > 0 && i <= cuts_.size() ? cuts_[i - 1].direction : ui::TextDirection::natural;
  }
  // Bytes handed to the markdown parser since the object was made, for tests and benchmarks.
  std::size_t parsed_bytes() const { return parsed_bytes_; }

 private:
  void advance();
  // Cuts the open piece, which `read` shows up to its limit and a little beyond, where no cut is safe.
  void force_cut(const MarkdownPiece& read);
  // Parses text that starts where the open piece starts; with `breaks`, it lists where it may be cut.
  MarkdownPiece parse(std::string_view text, bool breaks);
  void close_piece(ui::AttributedString piece, std::size_t link_cost, std::size_t end, std::size_t next,
                   std::size_t decided, bool forced);

  std::string text_;
  std::vector<std::shared_ptr<const ui::AttributedString>> pieces_;
  // For each finished piece: where it ends and the next piece starts, how far the text was read to decide
  // the cut, what the links up to its end spent, and the direction of a paragraph the cut splits.
  struct Cut {
    std::size_t end;
    std::size_t next;
    std::size_t decided;
    std::size_t link_cost;
    bool forced;
    ui::TextDirection direction;
  };
  std::vector<Cut> cuts_;
  std::size_t open_start_ = 0;  // where the piece at the end starts
  std::size_t parsed_bytes_ = 0;
};

// One answer cut by its code fences, as the chat shows it: prose blocks in pieces, code blocks whole.
class StreamedAnswer {
 public:
  struct Block {
    bool code = false;
    std::string lang;  // a code block's language
    std::string code_text;
    ProsePieces prose;  // a prose block's pieces
  };

  // Brings the blocks up to `text` (the whole answer). Text that extends the last one is read from where
  // the last call stopped; other text is read from the block it first differs in.
  void update(std::string_view text);
  const std::vector<Block>& blocks() const { return blocks_; }
  // Whether the answer's text is empty (a blank text still has no blocks).
  bool empty() const { return text_.empty(); }
  // The text read so far.
  const std::string& text() const { return text_; }
  // Bytes handed to the markdown parser for all prose blocks so far.
  std::size_t parsed_bytes() const;

 private:
  void advance();
  // Makes the blocks after the closed ones the prose (when not blank) and the code block given.
  void set_open(std::string_view prose, const Block* code);
  void drop_blocks_from(std::size_t index);

  std::string text_;
  std::vector<Block> blocks_;
  std::size_t closed_ = 0;  // blocks that end before rest_ and never change again
  // Where the text not yet closed starts (just after a closing fence), and where the searches for the
  // next fence in it go on from.
  std::size_t rest_ = 0;
  std::size_t fence_from_ = 0;
  std::size_t body_from_ = 0;
  // For each closing fence: where the text after it starts and how many blocks were closed then.
  std::vector<std::pair<std::size_t, std::size_t>> closes_;
  std::size_t retired_parsed_ = 0;
};

// A prose block's pieces as views: full width, one text per piece in `font` (the chat's 12 points unless
// told), each with the identity "p-<n>" by its position; they select, copy and read as the one text they
// show.
ui::View prose_view(const ProsePieces& prose, const ui::Font& font = ui::Font::system(12));

// The views of an answer's blocks, in order, each with the identity "seg-<n>" by its position: a compact
// code card per code block, the prose pieces per prose block.
std::vector<ui::View> answer_views(const StreamedAnswer& answer, const CardServices& cards);

// An answer's prose (inline markdown) as the chat shows it, parsed whole.
ui::View AnswerProse(const std::string& text);

}  // namespace qv::notch
