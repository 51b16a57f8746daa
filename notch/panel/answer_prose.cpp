#include "answer_prose.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "code_segments.h"
#include "markdown.h"
#include "media_cards.h"

namespace qv::notch {

namespace {

constexpr std::string_view kFence = "```";
// After a cut that was not safe, the piece grows by this much before the next try: a piece held open by
// an opener that never closes is parsed a bounded number of times.
constexpr std::size_t kRetryBytes = 1024;

std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (std::memcmp(a.data(), b.data(), n) == 0) return n;
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
}

// The same text with neighbouring runs of equal styles joined and empty runs left out, so two parses can
// be compared by what they show.
ui::AttributedString normalized(ui::AttributedString s) {
  ui::AttributedString out;
  out.runs.clear();
  for (ui::TextRun& run : s.runs) {
    if (run.text.empty()) continue;
    if (!out.runs.empty()) {
      ui::TextRun& last = out.runs.back();
      if (last.strong == run.strong && last.emphasis == run.emphasis && last.code == run.code &&
          last.strikethrough == run.strikethrough && last.link == run.link) {
        last.text += run.text;
        continue;
      }
    }
    out.runs.push_back(std::move(run));
  }
  return out;
}

void append(ui::AttributedString& to, const ui::AttributedString& more) {
  to.runs.insert(to.runs.end(), more.runs.begin(), more.runs.end());
}

// Whether a character that may still open something stands as plain text outside code.
bool holds_outside_code(const ui::AttributedString& s, std::string_view chars) {
  return std::any_of(s.runs.begin(), s.runs.end(), [&](const ui::TextRun& run) {
    return !run.code && run.text.find_first_of(chars) != std::string::npos;
  });
}

// The piece at the end before anything is parsed into it.
std::shared_ptr<const ui::AttributedString> empty_piece() {
  static const auto empty = std::make_shared<const ui::AttributedString>();
  return empty;
}

// Closers of every emphasis and strikethrough kind, each after a letter and before a blank so they can
// close but never open. Parsed after a piece, they close whatever the piece left open.
constexpr std::string_view kCloserProbe = "x* x** x*** x_ x__ x___ x~ x~~ x~~~ ";

}  // namespace

// ---- ProsePieces ----

ui::AttributedString ProsePieces::parse(std::string_view text) {
  parsed_bytes_ += text.size();
  return markdown(text);
}

bool ProsePieces::safe_cut(std::string_view piece) {
  // `piece` ends with its line break. What follows can change how it reads only through something the
  // piece leaves open: a backtick run or a bracket left as text may still start a code span or a link, and
  // an emphasis or strikethrough delimiter left as text may still be closed by a later one.
  ui::AttributedString alone = parse(piece);
  if (holds_outside_code(alone, "`[")) return false;
  if (!holds_outside_code(alone, "*_~")) return true;
  std::string probed(piece);
  probed += kCloserProbe;
  static const ui::AttributedString probe = markdown(kCloserProbe);
  append(alone, probe);
  return normalized(parse(probed)) == normalized(std::move(alone));
}

void ProsePieces::close_piece(std::size_t end, std::size_t next, std::size_t decided) {
  // The open piece is the last one; it becomes finished with the text up to `end`, kept as long as the
  // answer is, so without the room its runs grew into.
  ui::AttributedString finished = parse(std::string_view(text_).substr(open_start_, end - open_start_));
  for (ui::TextRun& run : finished.runs) run.text.shrink_to_fit();
  finished.runs.shrink_to_fit();
  pieces_.back() = std::make_shared<const ui::AttributedString>(std::move(finished));
  cuts_.push_back({next, decided});
  pieces_.push_back(empty_piece());
  open_start_ = next;
  next_try_ = 0;
}

void ProsePieces::update(std::string_view text) {
  const std::size_t same = common_prefix(text_, text);
  // A build that finds the text as it was (a step or the orb changed) parses nothing.
  if (same == text_.size() && same == text.size() && !pieces_.empty()) return;
  if (same < text_.size()) {
    // A piece stays when everything its cut was decided on is unchanged and text still follows it.
    while (!cuts_.empty() && cuts_.back().decided > same) {
      cuts_.pop_back();
      pieces_.pop_back();
    }
    open_start_ = cuts_.empty() ? 0 : cuts_.back().next;
    scanned_ = open_start_;
    next_try_ = 0;
    text_.resize(same);
  }
  text_.append(text.substr(text_.size()));
  advance();
}

void ProsePieces::advance() {
  if (pieces_.empty()) pieces_.push_back(empty_piece());
  const std::string_view all = text_;
  for (;;) {
    const std::size_t limit = open_start_ + kHardLimitBytes;
    const std::size_t k = all.find('\n', scanned_);
    if (k != std::string_view::npos && k <= limit) {
      // A line break is cut only when text follows it.
      if (k + 1 >= all.size()) break;
      scanned_ = k + 1;
      const std::size_t size = k - open_start_;
      const bool paragraph = k > open_start_ && all[k - 1] == '\n';
      if ((paragraph || size >= kPieceBytes) && size >= next_try_) {
        if (safe_cut(all.substr(open_start_, k + 1 - open_start_))) {
          close_piece(k, k + 1, k + 2);
        } else {
          next_try_ = size + kRetryBytes;
        }
      }
      continue;
    }
    scanned_ = std::max(scanned_, std::min(all.size(), limit + 1));
    if (all.size() <= limit + 1) break;
    // Too long without a safe cut: cut at the last line break, else the last blank, else a character's
    // start, within the limit.
    const std::string_view window = all.substr(open_start_, kHardLimitBytes);
    std::size_t at = window.rfind('\n');
    if (at == std::string_view::npos || at == 0) at = window.find_last_of(" \t");
    if (at != std::string_view::npos && at > 0) {
      close_piece(open_start_ + at, open_start_ + at + 1, limit + 2);
    } else {
      std::size_t cut = limit;
      while (cut > open_start_ + 1 && (static_cast<unsigned char>(all[cut]) & 0xC0) == 0x80) --cut;
      close_piece(cut, cut, limit + 2);
    }
    scanned_ = std::max(scanned_, open_start_);
  }
  pieces_.back() = std::make_shared<const ui::AttributedString>(parse(all.substr(open_start_)));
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
      blocks_.push_back(Block{.code = true});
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
    Block code{.code = true, .lang = std::string(trim_spaces(fence_line))};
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
  for (const auto& piece : prose.shared_pieces())
    views.push_back(full_width(ui::text(piece)).id("p-" + std::to_string(views.size())));
  // The font and the selection are the environment of every piece: set once, not on each.
  if (views.size() == 1) return std::move(views.front()).font(font).text_selection();
  return full_width(ui::vstack(ui::HAlign::leading, 0, std::move(views))).font(font).text_selection();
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
