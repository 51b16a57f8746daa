#include "answer_prose.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "code_segments.h"
#include "markdown.h"
#include "media_cards.h"
#include "qv/ui/grapheme.h"

namespace qv::notch {

namespace {

constexpr std::string_view kFence = "```";

std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (std::memcmp(a.data(), b.data(), n) == 0) return n;
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
}

// Hands out a styled text in consecutive stretches of its shown bytes, walking its runs once.
class RunCursor {
 public:
  explicit RunCursor(const ui::AttributedString& s) : s_(s) {}

  // The text from where the last stretch ended to the shown byte `to`.
  ui::AttributedString take(std::size_t to) {
    ui::AttributedString out;
    out.runs.clear();
    while (at_ < to && run_ < s_.runs.size()) {
      const ui::TextRun& r = s_.runs[run_];
      const std::size_t n = std::min(r.text.size() - in_run_, to - at_);
      out.runs.push_back(ui::TextRun{.text = r.text.substr(in_run_, n),
                                     .strong = r.strong,
                                     .emphasis = r.emphasis,
                                     .code = r.code,
                                     .strikethrough = r.strikethrough,
                                     .link = r.link});
      at_ += n;
      in_run_ += n;
      if (in_run_ == r.text.size()) {
        ++run_;
        in_run_ = 0;
      }
    }
    return out;
  }
  ui::AttributedString rest() { return take(std::string::npos); }

 private:
  const ui::AttributedString& s_;
  std::size_t run_ = 0, in_run_ = 0, at_ = 0;
};

// Where the line end of the line break at `k` starts: a carriage return before it belongs to it.
std::size_t line_end_start(std::string_view text, std::size_t from, std::size_t k) {
  return k > from && text[k - 1] == '\r' ? k - 1 : k;
}

// The last line break of `window` (a piece's first bytes, as `read` shows them) before `before` that no
// styling spans: a cut there changes nothing that those bytes show. npos when there is none, or when some
// line break does not show (a link's title holds it), so that the shown ones cannot be matched to the
// text's.
std::size_t last_unstyled_break(std::string_view window, const ui::AttributedString& read,
                                std::size_t before) {
  std::vector<std::size_t> breaks;
  for (std::size_t k = window.find('\n'); k != std::string_view::npos; k = window.find('\n', k + 1))
    breaks.push_back(k);
  std::vector<bool> plain;
  for (const ui::TextRun& run : read.runs) {
    const bool unstyled = !run.strong && !run.emphasis && !run.code && !run.strikethrough && run.link.empty();
    for (char c : run.text)
      if (c == '\n') plain.push_back(unstyled);
  }
  if (plain.size() != breaks.size()) return std::string_view::npos;
  for (std::size_t i = breaks.size(); i-- > 0;)
    if (breaks[i] < before && plain[i] && line_end_start(window, 0, breaks[i]) > 0) return breaks[i];
  return std::string_view::npos;
}

// A forced cut looks this far past the last byte it may cut before, to see the character that starts there;
// when the text does not reach that far yet, the cut is made again as it grows.
constexpr std::size_t kCharacterBytes = 4;

// The direction of the paragraph that a cut inside it hands on from `piece` to the next piece: that of its
// first strong character, which lies in an earlier piece when `before` (what `piece` was handed) is set.
ui::TextDirection direction_handed_on(const ui::AttributedString& piece, ui::TextDirection before) {
  const std::string shown = piece.plain();
  const std::size_t line = shown.rfind('\n');
  if (line == std::string::npos && before != ui::TextDirection::natural) return before;
  return ui::strong_direction(line == std::string::npos ? std::string_view(shown)
                                                        : std::string_view(shown).substr(line + 1));
}

// The piece at the end before anything is parsed into it.
std::shared_ptr<const ui::AttributedString> empty_piece() {
  static const auto empty = std::make_shared<const ui::AttributedString>();
  return empty;
}

}  // namespace

// ---- ProsePieces ----

MarkdownPiece ProsePieces::parse(std::string_view text, bool breaks) {
  parsed_bytes_ += text.size();
  return markdown_piece(text, {open_start_, cuts_.empty() ? 0 : cuts_.back().link_cost, breaks});
}

std::vector<ProsePieces::Span> ProsePieces::spans() const {
  std::vector<Span> out;
  std::size_t begin = 0;
  for (const Cut& c : cuts_) {
    out.push_back({begin, c.end, c.forced});
    begin = c.next;
  }
  if (!pieces_.empty()) out.push_back({begin, text_.size(), false});
  return out;
}

void ProsePieces::close_piece(ui::AttributedString piece, std::size_t link_cost, std::size_t end,
                              std::size_t next, std::size_t decided, bool forced) {
  // The open piece is the last one; it becomes finished with the text up to `end`, kept as long as the
  // answer is, so without the room its runs grew into.
  for (ui::TextRun& run : piece.runs) run.text.shrink_to_fit();
  piece.runs.shrink_to_fit();
  // A cut that takes no line break leaves the next piece inside the paragraph, which keeps one direction.
  ui::TextDirection direction = ui::TextDirection::natural;
  if (std::string_view(text_).substr(end, next - end).find('\n') == std::string_view::npos)
    direction = direction_handed_on(piece, this->direction(pieces_.size() - 1));
  pieces_.back() = std::make_shared<const ui::AttributedString>(std::move(piece));
  cuts_.push_back({end, next, decided, link_cost, forced, direction});
  pieces_.push_back(empty_piece());
  open_start_ = next;
}

void ProsePieces::update(std::string_view text) {
  const std::size_t same = common_prefix(text_, text);
  // A build that finds the text as it was (a step or the orb changed) parses nothing.
  if (same == text_.size() && same == text.size() && !pieces_.empty()) return;
  // A piece stays when everything its cut was decided on is unchanged and text still follows it. Text added
  // at the end counts too: a forced cut made before the text reached the character after its limit is made
  // again now that it does.
  while (!cuts_.empty() && cuts_.back().decided > same) {
    cuts_.pop_back();
    pieces_.pop_back();
  }
  open_start_ = cuts_.empty() ? 0 : cuts_.back().next;
  text_.resize(same);
  text_.append(text.substr(text_.size()));
  advance();
}

void ProsePieces::advance() {
  if (pieces_.empty()) pieces_.push_back(empty_piece());
  const std::string_view all = text_;
  for (;;) {
    // The open piece, as far as cuts within its limit can be decided; the parser says where the text may
    // be cut, and the pieces before each such cut are what it read up to there.
    const std::size_t from = open_start_;
    const std::size_t window = std::min(all.size(), from + kHardLimitBytes + kCharacterBytes);
    MarkdownPiece read = parse(all.substr(from, window - from), true);
    RunCursor runs(read.text);
    for (const MarkdownBreak& b : read.breaks) {
      const std::size_t k = from + b.at;
      // A line break is cut only when text follows it, and within the piece's limit.
      if (k + 1 >= all.size() || k > open_start_ + kHardLimitBytes) break;
      const std::size_t end = line_end_start(all, open_start_, k);
      const bool paragraph = end > open_start_ && all[end - 1] == '\n';
      if (!paragraph && end - open_start_ < kPieceBytes) continue;
      ui::AttributedString piece = runs.take(b.shown - (k + 1 - end));
      runs.take(b.shown);  // the line end, which the stacking shows
      close_piece(std::move(piece), b.link_cost, end, k + 1, k + 2, false);
    }
    if (window == all.size() && all.size() - open_start_ <= kHardLimitBytes) {
      pieces_.back() = std::make_shared<const ui::AttributedString>(open_start_ == from ? std::move(read.text)
                                                                                        : runs.rest());
      return;
    }
    // Read on from the last cut; or, when the piece could not be cut within its limit, cut it anyway.
    if (open_start_ == from) force_cut(read);
  }
}

void ProsePieces::force_cut(const MarkdownPiece& read) {
  const std::string_view all = text_;
  const std::size_t limit = open_start_ + kHardLimitBytes;
  const std::string_view window = all.substr(open_start_, kHardLimitBytes);
  const std::size_t decided = limit + kCharacterBytes;
  const auto cut = [&](std::size_t end, std::size_t next) {
    MarkdownPiece piece = parse(all.substr(open_start_, end - open_start_), false);
    close_piece(std::move(piece.text), piece.link_cost, end, next, decided, true);
  };
  // At a line break: the last one that no styling of what was read spans, else the last one.
  std::size_t at = window.rfind('\n');
  if (at != std::string_view::npos && line_end_start(window, 0, at) > 0) {
    const std::size_t unstyled =
        last_unstyled_break(all.substr(open_start_, kHardLimitBytes + kCharacterBytes), read.text, at + 1);
    if (unstyled != std::string_view::npos) at = unstyled;
    return cut(line_end_start(all, open_start_, open_start_ + at), open_start_ + at + 1);
  }
  // Else at a blank, else between two characters as the user sees them, each within the limit.
  const std::vector<bool> between =
      ui::grapheme_boundaries(all.substr(open_start_, kHardLimitBytes + kCharacterBytes));
  for (at = window.find_last_of(" \t"); at != std::string_view::npos && at > 0;
       at = window.find_last_of(" \t", at - 1))
    if (between[at] && between[at + 1]) return cut(open_start_ + at, open_start_ + at + 1);
  for (at = kHardLimitBytes; at > 0; --at)
    if (between[at]) return cut(open_start_ + at, open_start_ + at);
  // One character of more than the limit: cut it where a code point starts.
  at = limit;
  while (at > open_start_ + 1 && (static_cast<unsigned char>(all[at]) & 0xC0) == 0x80) --at;
  cut(at, at);
}

std::vector<ui::AttributedString> ProsePieces::pieces() const {
  std::vector<ui::AttributedString> copies;
  copies.reserve(pieces_.size());
  for (const auto& piece : pieces_) copies.push_back(*piece);
  return copies;
}

// ---- StreamedAnswer ----

std::size_t StreamedAnswer::parsed_bytes() const {
  std::size_t sum = retired_parsed_;
  for (const Block& b : blocks_) sum += b.prose.parsed_bytes();
  return sum;
}

void StreamedAnswer::drop_blocks_from(std::size_t index) {
  for (std::size_t i = index; i < blocks_.size(); ++i) retired_parsed_ += blocks_[i].prose.parsed_bytes();
  if (index < blocks_.size()) blocks_.resize(index);
}

void StreamedAnswer::update(std::string_view text) {
  const std::size_t same = common_prefix(text_, text);
  if (same == text_.size() && same == text.size()) return;
  if (same < text_.size()) {
    // Blocks closed by a fence that lies wholly before the change stay; the rest is read again.
    while (!closes_.empty() && closes_.back().first > same) closes_.pop_back();
    const std::size_t rest = closes_.empty() ? 0 : closes_.back().first;
    if (rest != rest_) {
      closed_ = closes_.empty() ? 0 : closes_.back().second;
      drop_blocks_from(closed_);
      rest_ = rest;
    }
    fence_from_ = rest_;
    body_from_ = 0;
    text_.resize(same);
  }
  text_.append(text.substr(text_.size()));
  advance();
}

void StreamedAnswer::set_open(std::string_view prose, const Block* code) {
  std::size_t i = closed_;
  if (!prose.empty()) {
    if (i >= blocks_.size() || blocks_[i].code) {
      drop_blocks_from(i);
      blocks_.emplace_back();
    }
    blocks_[i++].prose.update(prose);
  }
  if (code) {
    if (i >= blocks_.size() || !blocks_[i].code) {
      drop_blocks_from(i);
      blocks_.push_back(Block{.code = true, .lang = {}, .code_text = {}, .prose = {}});
    }
    blocks_[i].lang = code->lang;
    blocks_[i++].code_text = code->code_text;
  }
  drop_blocks_from(i);
}

// The steps of code_segments(), kept between calls: the remainder after the last closing fence is read
// again at each update, but each search for a fence goes on from where the last one ended.
void StreamedAnswer::advance() {
  const std::string_view all = text_;
  for (;;) {
    const std::size_t open = all.find(kFence, std::max(fence_from_, rest_));
    if (open == std::string_view::npos) {
      // A fence may still be completed by the last two bytes.
      fence_from_ = std::max(rest_, all.size() >= 2 ? all.size() - 2 : 0);
      set_open(trim_blanks(all.substr(rest_)), nullptr);
      return;
    }
    fence_from_ = open;
    const std::string_view prose = trim_blanks(all.substr(rest_, open - rest_));
    const std::size_t tail = open + kFence.size();
    const std::size_t line_end = all.find('\n', tail);
    std::string_view fence_line =
        all.substr(tail, line_end == std::string_view::npos ? all.npos : line_end - tail);
    // CR LF is one line end: its CR is no part of the language.
    if (line_end != std::string_view::npos && fence_line.ends_with('\r')) fence_line.remove_suffix(1);
    Block code{.code = true, .lang = std::string(trim_spaces(fence_line)), .code_text = {}, .prose = {}};
    if (line_end == std::string_view::npos) {
      set_open(prose, &code);
      return;
    }
    const std::size_t close = all.find(kFence, std::max(line_end, body_from_));
    if (close == std::string_view::npos) {
      body_from_ = std::max(line_end, all.size() >= 2 ? all.size() - 2 : 0);
      code.code_text = trim_line_breaks(all.substr(line_end));
      set_open(prose, &code);
      return;
    }
    code.code_text = trim_line_breaks(all.substr(line_end, close - line_end));
    set_open(prose, &code);
    closed_ = blocks_.size();
    rest_ = close + kFence.size();
    fence_from_ = rest_;
    body_from_ = 0;
    closes_.emplace_back(rest_, closed_);
  }
}

// ---- Views ----

namespace {

ui::View full_width(ui::View v) {
  return v.frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt, ui::Alignment::leading());
}

}  // namespace

ui::View prose_view(const ProsePieces& prose, const ui::Font& font) {
  std::vector<ui::View> views;
  std::vector<std::string> separators;
  for (const auto& piece : prose.shared_pieces()) {
    const std::size_t i = views.size();
    separators.emplace_back(prose.separator(i));
    ui::View v = ui::text(piece);
    if (const ui::TextDirection d = prose.direction(i); d != ui::TextDirection::natural)
      v = v.first_paragraph_direction(d);
    views.push_back(full_width(std::move(v)).id("p-" + std::to_string(i)));
  }
  // A group even for one piece: a text that grows into two keeps its views, and the selection in it. The
  // font and the selection are the environment of every piece: set once, not on each.
  return full_width(ui::vstack(ui::HAlign::leading, 0, std::move(views))
                        .selection_group(std::move(separators))
                        .font(font)
                        .text_selection());
}

std::vector<ui::View> answer_views(const StreamedAnswer& answer, const CardServices& cards) {
  std::vector<ui::View> views;
  for (const StreamedAnswer::Block& block : answer.blocks()) {
    ui::View v = block.code ? CodeCard(cards, block.lang, block.code_text, false) : prose_view(block.prose);
    views.push_back(v.id("seg-" + std::to_string(views.size())));
  }
  return views;
}

ui::View AnswerProse(const std::string& text) {
  ProsePieces prose;
  prose.update(text);
  return prose_view(prose);
}

}  // namespace qv::notch
