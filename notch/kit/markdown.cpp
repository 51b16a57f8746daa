// An inline Markdown parser after CommonMark's inline rules (code spans, links, autolinks, backslash
// escapes, emphasis by delimiter runs with the flanking rules), without any block parsing.
//
// The text is read once from left to right. Code spans, autolinks and escapes are decided where they start;
// "[" goes on a bracket stack and "*", "_", "~" runs on a delimiter stack, both resolved later: a "]" looks
// for its link on the bracket stack, and emphasis is paired by walking the delimiter stack with a lower
// limit per kind of closer, so no opener is looked at twice for the same kind. Nothing searches the rest of
// the text over and over: the closing backtick run of a code span comes from a table of the text's runs, and
// link destinations and titles are read directly only until a budget in proportion to the text is spent,
// then from tables. Nothing recurses, and the work grows with the length of the text whatever its shape.
//
// How much the links may multiply the text (each run of a link's text carries its target) is bounded by a
// budget that grows with the position in the text, not with its length: a piece of a longer text, told where
// it stands and what the links before it spent, reads its links as the whole text does. Asked for the line
// breaks where the text may be cut, the parser pairs emphasis at each line break where no bracket is open
// (what pairs there is what the pass at the end would pair), and notes the break when nothing is left to
// pair and no look ahead made before it went past it.
#include "markdown.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::notch {

namespace {

using Index = std::uint32_t;
constexpr Index kNone = std::numeric_limits<Index>::max();

// At most this many "[" wait for their "]" at a time; when one more opens, the oldest waiting one stays
// text. Real answers never come near it, and it keeps the bracket stack small.
constexpr std::size_t kMaxOpenBrackets = 32;

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}
bool is_punct(unsigned char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}
bool is_alpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_alnum(unsigned char c) {
  return is_alpha(c) || (c >= '0' && c <= '9');
}
// Characters at which plain text stops, because something may start there.
bool is_special(unsigned char c) {
  switch (c) {
    case '\\':
    case '`':
    case '[':
    case ']':
    case '<':
    case '*':
    case '_':
    case '~':
      return true;
    default:
      return false;
  }
}

// "scheme:rest" with a scheme of 2 to 32 letters, digits, "+", "." or "-" that starts with a letter. The
// caller has already stopped at blanks, controls, "<" and ">".
bool is_autolink(std::string_view s) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon < 2 || colon > 32) return false;
  if (!is_alpha(static_cast<unsigned char>(s[0]))) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = s[i];
    if (!is_alnum(c) && c != '+' && c != '.' && c != '-') return false;
  }
  return true;
}

// Where every backtick run of the text starts, by length: the closing run of a code span is the next run
// of exactly the opening run's length, found here instead of by searching the rest of the text.
class BacktickRuns {
 public:
  explicit BacktickRuns(std::string_view s) {
    for (Index i = 0; i < s.size();) {
      if (s[i] != '`') {
        ++i;
        continue;
      }
      Index run = 0;
      while (i + run < s.size() && s[i + run] == '`') ++run;
      runs_.push_back({run, i});
      i += run;
    }
    std::sort(runs_.begin(), runs_.end());
  }

  // Start of the first whole run of `length` backticks that starts after `at`; kNone when there is none.
  Index next(Index at, Index length) const {
    const auto it = std::upper_bound(runs_.begin(), runs_.end(), std::pair{length, at});
    return it != runs_.end() && it->first == length ? it->second : kNone;
  }

 private:
  std::vector<std::pair<Index, Index>> runs_;  // (length, start), sorted
};

// What reading a link's "(destination "title")" needs to know about the rest of the text, worked out in
// one pass. Every entry i answers for the text from position i on.
class LinkTables {
 public:
  explicit LinkTables(std::string_view s) {
    const Index n = Index(s.size());
    std::vector<bool> escaped(n, false);
    for (Index i = 0; i + 1 < n; ++i)
      if (s[i] == '\\' && is_punct(s[i + 1])) escaped[++i] = true;

    // Depth of unescaped parentheses before each position, and for each position the first later one
    // where the depth falls below it: there a ")" closes a parenthesis opened before the position.
    std::vector<int> depth(n + 1, 0);
    for (Index i = 0; i < n; ++i)
      depth[i + 1] = depth[i] + (escaped[i] ? 0 : s[i] == '(' ? 1 : s[i] == ')' ? -1 : 0);
    falls_below_.assign(n + 1, kNone);
    std::vector<Index> later;  // positions after i with rising depth, nearest on top
    for (Index i = n + 1; i-- > 0;) {
      while (!later.empty() && depth[later.back()] >= depth[i]) later.pop_back();
      if (!later.empty()) falls_below_[i] = later.back();
      later.push_back(i);
    }
    depth_ = std::move(depth);

    next_break_.assign(n + 1, n);
    next_nonblank_.assign(n + 1, n);
    next_double_.assign(n + 1, kNone);
    next_single_.assign(n + 1, kNone);
    for (Index i = n; i-- > 0;) {
      const unsigned char c = s[i];
      next_break_[i] = is_space(c) || is_control(c) ? i : next_break_[i + 1];
      next_nonblank_[i] = c == ' ' || c == '\t' ? next_nonblank_[i + 1] : i;
      next_double_[i] = c == '"' && !escaped[i] ? i : next_double_[i + 1];
      next_single_[i] = c == '\'' && !escaped[i] ? i : next_single_[i + 1];
    }
  }

  // The end of a destination starting at `at`: the first blank or control, or the ")" that closes more
  // than the destination opened, whichever comes first. kNone when its parentheses do not balance. `stop`
  // is where the reading stopped: that character, or the end of the text.
  Index destination_end(Index at, Index& stop) const {
    const Index blank = next_break_[at];
    const Index fall = falls_below_[at];
    if (fall != kNone && fall - 1 < blank) return stop = fall - 1;
    stop = blank;
    return depth_[blank] == depth_[at] ? blank : kNone;
  }
  Index next_nonblank(Index at) const { return next_nonblank_[at]; }
  // The next unescaped quote `q` ('"' or '\'') at or after `at`; kNone when none.
  Index next_quote(char q, Index at) const { return q == '"' ? next_double_[at] : next_single_[at]; }

 private:
  std::vector<int> depth_;
  std::vector<Index> falls_below_, next_break_, next_nonblank_, next_double_, next_single_;
};

// The scans that reading a link's tail needs. Each walks the text and pays for the characters it passes out
// of a budget in proportion to the text; once that is spent, the tables take over and answer in one step,
// so links whose tails share long stretches cannot add up to more than a few passes over the text.
class TailScanner {
 public:
  explicit TailScanner(std::string_view s) : s_(s), n_(Index(s.size())), budget_(4 * std::size_t(n_) + 256) {}

  Index next_nonblank(Index at) {
    for (Index i = at; !tables_; ++i) {
      if (!pay()) break;
      if (i == n_ || (s_[i] != ' ' && s_[i] != '\t')) return i;
    }
    return tables().next_nonblank(at);
  }

  Index destination_end(Index at, Index& stop) {
    int depth = 0;
    for (Index i = at; !tables_;) {
      if (!pay()) break;
      if (i == n_ || is_space(s_[i]) || is_control(s_[i])) {
        stop = i;
        return depth == 0 ? i : kNone;
      }
      if (s_[i] == '\\' && i + 1 < n_ && is_punct(s_[i + 1])) {
        i += 2;
        continue;
      }
      if (s_[i] == '(') ++depth;
      if (s_[i] == ')' && depth-- == 0) return stop = i;
      ++i;
    }
    return tables().destination_end(at, stop);
  }

  Index next_quote(char q, Index at) {
    for (Index i = at; !tables_;) {
      if (!pay()) break;
      if (i == n_) return kNone;
      if (s_[i] == '\\' && i + 1 < n_ && is_punct(s_[i + 1])) {
        i += 2;
        continue;
      }
      if (s_[i] == q) return i;
      ++i;
    }
    return tables().next_quote(q, at);
  }

 private:
  bool pay() {
    if (budget_ == 0) return false;
    --budget_;
    return true;
  }
  const LinkTables& tables() {
    if (!tables_) tables_.emplace(s_);
    return *tables_;
  }

  std::string_view s_;
  Index n_;
  std::size_t budget_;
  std::optional<LinkTables> tables_;
};

// One piece of the result: a stretch of the text (the remaining characters of a delimiter run, the body
// of a code span, plain text) with what is known of it while reading.
struct Item {
  enum class Kind : std::uint8_t { text, code, delimiter, bracket };
  Index start = 0, size = 0;
  Kind kind = Kind::text;
  std::int32_t link = -1;  // index into the parser's link targets
};

// A run of "*", "_" or "~" that may still open or close, in a doubly linked stack over the items.
struct Delimiter {
  Index item = 0;
  char c = 0;
  int count = 0, original = 0;
  bool can_open = false, can_close = false;
  Index prev = kNone, next = kNone;
};

// An open "[" waiting for its "]".
struct Bracket {
  Index item = 0;
  Index at = 0;      // position of the "[" in the text
  Index bottom = 0;  // the top of the delimiter stack when it was met
};

enum Style : std::uint8_t { kStrong, kEmphasis, kStrike };

// Where a style starts (from this item on) or ends (before this item).
struct StyleEdge {
  Index item = 0;
  Style style = kEmphasis;
  bool start = false;
  bool operator<(const StyleEdge& o) const { return item < o.item; }
};

class Parser {
 public:
  Parser(std::string_view s, const MarkdownContext& context)
      : s_(s),
        n_(Index(s.size())),
        backticks_(s),
        tails_(s),
        offset_(context.offset),
        link_cost_(context.link_cost),
        want_breaks_(context.breaks) {
    // Room for as many pieces as the markers allow, so nothing is copied as the lists grow: every piece
    // starts at a marker or right after one.
    std::size_t markers = 0, runs = 0;
    for (Index i = 0; i < n_; ++i) {
      // A line break that may be cut starts a piece of its own.
      markers += is_special(s[i]) || (want_breaks_ && s[i] == '\n');
      runs += (s[i] == '*' || s[i] == '_' || s[i] == '~') && (i == 0 || s[i - 1] != s[i]);
    }
    items_.reserve(2 * markers + 1);
    delimiters_.reserve(runs + 1);
    // The stack's bottom: a delimiter that is never matched or removed.
    delimiters_.push_back(Delimiter{});
  }

  MarkdownPiece run() {
    Index i = 0;
    while (i < n_) {
      switch (s_[i]) {
        case '\\':
          see(i + 2);
          if (i + 1 < n_ && is_punct(s_[i + 1])) {
            add_text(i + 1, 1);
            i += 2;
            continue;
          }
          break;
        case '\n':
          add_text(i, 1);
          if (want_breaks_) line_break(i);
          ++i;
          continue;
        case '`':
          i = code_span(i);
          continue;
        case '[':
          open_bracket(i);
          ++i;
          continue;
        case ']':
          i = close_bracket(i);
          continue;
        case '<':
          if (const Index end = autolink(i); end != kNone) {
            i = end;
            continue;
          }
          break;
        case '*':
        case '_':
        case '~':
          i = delimiter_run(i);
          continue;
        default:
          break;
      }
      Index j = i + 1;
      while (j < n_ && !is_special(s_[j]) && s_[j] != '\n') ++j;
      add_text(i, j - i);
      i = j;
    }
    if (want_breaks_)
      pair_new_closers();
    else
      process_emphasis(0);
    return MarkdownPiece{styled(), link_cost_, std::move(breaks_)};
  }

 private:
  // Notes that what was read so far depends on the text before `end` (kNone: on text not there yet).
  void see(Index end) {
    if (end > n_) end = kNone;
    horizon_ = std::max(horizon_, end);
  }

  // At the line feed at `at`: pairs what can be paired for good and notes the break when it can be cut.
  void line_break(Index at) {
    // An open bracket may still become a link, whose text pairs its delimiters first.
    if (!brackets_.empty()) return;
    pair_new_closers();
    if (horizon_ > at + 1 || delimiters_[0].next != kNone) return;
    // Nothing before the break can change any more: neither can the size of what it shows.
    for (; summed_ < items_.size(); ++summed_) shown_ += items_[summed_].size;
    breaks_.push_back(MarkdownBreak{at, shown_, link_cost_});
  }

  void add_text(Index start, Index size) {
    if (size == 0) return;
    // An item counted into a line break's size stays as it is.
    if (items_.size() > summed_) {
      Item& last = items_.back();
      if (last.kind == Item::Kind::text && last.link < 0 && last.start + last.size == start) {
        last.size += size;
        return;
      }
    }
    items_.push_back(Item{start, size});
  }

  Index code_span(Index at) {
    Index run = 0;
    while (at + run < n_ && s_[at + run] == '`') ++run;
    const Index close = backticks_.next(at, run);
    if (close == kNone) {
      // A run of the same length later on would still make it a code span.
      see(kNone);
      add_text(at, run);
      return at + run;
    }
    // The closing run is whole: the character after it is no backtick.
    see(close + run + 1);
    Index start = at + run, end = close;
    // One leading and trailing blank come off when both are there and the code is not all blanks.
    if (end - start >= 2 && s_[start] == ' ' && s_[end - 1] == ' ') {
      bool blank = true;
      for (Index k = start; k < end && blank; ++k) blank = s_[k] == ' ';
      if (!blank) {
        ++start;
        --end;
      }
    }
    items_.push_back(Item{start, end - start, Item::Kind::code});
    return close + run;
  }

  Index autolink(Index at) {
    Index j = at + 1;
    while (j < n_ && s_[j] != '>' && s_[j] != '<' && !is_space(s_[j]) && !is_control(s_[j])) ++j;
    see(j + 1);
    if (j >= n_ || s_[j] != '>' || !is_autolink(s_.substr(at + 1, j - at - 1))) return kNone;
    links_.emplace_back(s_.substr(at + 1, j - at - 1));
    items_.push_back(Item{at + 1, j - at - 1, Item::Kind::text, std::int32_t(links_.size() - 1)});
    return j + 1;
  }

  Index delimiter_run(Index at) {
    const char c = s_[at];
    Index run = 0;
    while (at + run < n_ && s_[at + run] == c) ++run;
    // What follows the run decides whether it opens or closes, and whether it is one run.
    see(at + run + 1);
    const unsigned char before = at == 0 ? ' ' : s_[at - 1];
    const unsigned char after = at + run >= n_ ? ' ' : s_[at + run];
    const bool left = !is_space(after) && (!is_punct(after) || is_space(before) || is_punct(before));
    const bool right = !is_space(before) && (!is_punct(before) || is_space(after) || is_punct(after));
    bool can_open = left, can_close = right;
    if (c == '_') {
      can_open = left && (!right || is_punct(before));
      can_close = right && (!left || is_punct(after));
    }
    // Strikethrough takes runs of one or two tildes only.
    if (c == '~' && run > 2) can_open = can_close = false;
    if (!can_open && !can_close) {
      add_text(at, run);
      return at + run;
    }
    items_.push_back(Item{at, run, Item::Kind::delimiter});
    Delimiter d;
    d.item = Index(items_.size() - 1);
    d.c = c;
    d.count = d.original = int(run);
    d.can_open = can_open;
    d.can_close = can_close;
    d.prev = top_;
    delimiters_.push_back(d);
    delimiters_[top_].next = Index(delimiters_.size() - 1);
    top_ = Index(delimiters_.size() - 1);
    return at + run;
  }

  void open_bracket(Index at) {
    if (brackets_.size() == kMaxOpenBrackets) brackets_.pop_front();
    items_.push_back(Item{at, 1, Item::Kind::bracket});
    brackets_.push_back(Bracket{Index(items_.size() - 1), at, top_});
  }

  Index close_bracket(Index at) {
    if (brackets_.empty()) {
      add_text(at, 1);
      return at + 1;
    }
    const Bracket opener = brackets_.back();
    brackets_.pop_back();
    std::string target;
    Index end = at > opener.at + 1 ? link_tail(at + 1, target) : kNone;
    // Every run of a link's text carries its target: past a budget in proportion to the text up to the
    // link's end, a link would multiply the text's size, and it stays text instead.
    const std::size_t cost = (items_.size() - opener.item - 1) * target.size();
    if (end != kNone) {
      const std::size_t budget = 16 * (offset_ + end) + 65536;
      if (link_cost_ > budget || cost > budget - link_cost_) end = kNone;
    }
    if (end == kNone) {
      add_text(at, 1);
      return at + 1;
    }
    // The items after the "[" are the link's text; delimiters inside it pair up among themselves only.
    link_cost_ += cost;
    items_[opener.item].size = 0;
    // A link to nowhere shows its text plainly.
    if (!target.empty()) {
      links_.push_back(std::move(target));
      for (Index k = opener.item + 1; k < items_.size(); ++k)
        items_[k].link = std::int32_t(links_.size() - 1);
    }
    process_emphasis(opener.bottom);
    delimiters_[opener.bottom].next = kNone;
    top_ = opener.bottom;
    // A link holds no other link: the brackets still open around it stay text.
    brackets_.clear();
    return end;
  }

  // Reads "(destination)" or "(destination "title")" at `at` into `target`; the position after ")" or
  // kNone when there is none. What it read is seen.
  Index link_tail(Index at, std::string& target) {
    Index seen = at;  // the last character the answer depends on (n_: the text's end)
    const auto fail = [&](Index last) {
      see(last + 1);
      return kNone;
    };
    if (at >= n_ || s_[at] != '(') return fail(at);
    TailScanner& t = tails_;
    Index i = t.next_nonblank(at + 1);
    Index dest_start = i, dest_end = i;
    if (i < n_ && s_[i] == '<') {
      Index j = i + 1;
      while (j < n_ && s_[j] != '>' && s_[j] != '<' && s_[j] != '\n')
        j += s_[j] == '\\' && j + 1 < n_ && is_punct(s_[j + 1]) ? 2 : 1;
      if (j >= n_ || s_[j] != '>') return fail(j);
      dest_start = i + 1;
      dest_end = j;
      i = j + 1;
    } else {
      Index stop = i;
      dest_end = t.destination_end(i, stop);
      if (dest_end == kNone) return fail(stop);
      i = dest_end;
    }
    // A title needs a blank between it and the destination.
    const Index after = i;
    i = t.next_nonblank(i);
    if (i < n_ && (s_[i] == '"' || s_[i] == '\'') && i > after) {
      const Index close = t.next_quote(s_[i], i + 1);
      if (close == kNone) return fail(n_);
      seen = close;
      i = t.next_nonblank(close + 1);
    }
    if (i >= n_ || s_[i] != ')') return fail(std::max(seen, i));
    see(i + 1);
    target.clear();
    for (Index k = dest_start; k < dest_end; ++k) {
      if (s_[k] == '\\' && k + 1 < dest_end && is_punct(s_[k + 1])) ++k;
      target += s_[k];
    }
    return i + 1;
  }

  void unlink(Index d) {
    Delimiter& x = delimiters_[d];
    delimiters_[x.prev].next = x.next;
    if (x.next != kNone)
      delimiters_[x.next].prev = x.prev;
    else
      top_ = x.prev;
  }

  // Openers of a closer's kind that were already looked at and found unfit lie at or below its limit.
  static std::size_t limit_key(const Delimiter& closer) {
    if (closer.c == '~') return 12 + std::size_t(closer.count == 2);
    return (closer.c == '_' ? 6 : 0) + (closer.can_open ? 3 : 0) + std::size_t(closer.original % 3);
  }

  static bool fits(const Delimiter& opener, const Delimiter& closer) {
    if (opener.c != closer.c || !opener.can_open) return false;
    if (closer.c == '~') return opener.count == closer.count;
    // A run that can both open and close pairs only when the lengths do not add up to a multiple of three,
    // unless both are multiples of three.
    return !((opener.can_close || closer.can_open) && (opener.original + closer.original) % 3 == 0 &&
             !(opener.original % 3 == 0 && closer.original % 3 == 0));
  }

  // Pairs the delimiters above `bottom`, closers from left to right each with the nearest fitting opener.
  void process_emphasis(Index bottom) {
    std::array<Index, 14> limit;
    limit.fill(bottom);
    pair_closers(delimiters_[bottom].next, limit);
  }

  // Pairs the closers met since the last call, as the pass over the whole stack at the end would: the ones
  // before are paired, and openers that no closer can take any more stay where the limits left them.
  void pair_new_closers() {
    Index first = kNone;
    for (Index d = top_; d != 0 && d >= paired_to_; d = delimiters_[d].prev) first = d;
    paired_to_ = Index(delimiters_.size());
    if (first != kNone) pair_closers(first, limits_);
  }

  // Pairs the closers from `current` on, each with the nearest fitting opener above its kind's limit.
  void pair_closers(Index current, std::array<Index, 14>& limit) {
    while (current != kNone) {
      Delimiter& closer = delimiters_[current];
      if (!closer.can_close) {
        current = closer.next;
        continue;
      }
      const std::size_t key = limit_key(closer);
      Index o = closer.prev;
      while (o > limit[key] && !fits(delimiters_[o], closer)) o = delimiters_[o].prev;
      if (o <= limit[key]) {
        limit[key] = closer.prev;
        const Index next = closer.next;
        if (!closer.can_open) unlink(current);
        current = next;
        continue;
      }
      Delimiter& opener = delimiters_[o];
      const int use = closer.c == '~' ? closer.count : (opener.count >= 2 && closer.count >= 2 ? 2 : 1);
      // The items strictly between the pair take the style.
      const Style style = closer.c == '~' ? kStrike : use == 2 ? kStrong : kEmphasis;
      edges_.push_back(StyleEdge{opener.item + 1, style, true});
      edges_.push_back(StyleEdge{closer.item, style, false});
      opener.count -= use;
      closer.count -= use;
      items_[opener.item].size = Index(opener.count);
      items_[closer.item].size = Index(closer.count);
      // Delimiters between the pair can no longer pair with anything.
      opener.next = current;
      closer.prev = o;
      if (opener.count == 0) unlink(o);
      if (closer.count == 0) {
        const Index next = closer.next;
        unlink(current);
        current = next;
      }
    }
  }

  // How a piece of the result looks; pieces that look the same join into one run.
  struct Look {
    bool strong = false, emphasis = false, code = false, strikethrough = false;
    std::int32_t link = -1;
  };

  bool same(const Look& a, const Look& b) const {
    if (a.strong != b.strong || a.emphasis != b.emphasis || a.code != b.code ||
        a.strikethrough != b.strikethrough)
      return false;
    return a.link == b.link ||
           (a.link >= 0 && b.link >= 0 && links_[std::size_t(a.link)] == links_[std::size_t(b.link)]);
  }

  // Calls `piece(item, look)` for every item that shows, in order.
  template <class Piece>
  void sweep(Piece&& piece) const {
    auto edge = edges_.begin();
    std::array<std::int32_t, 3> depth{0, 0, 0};
    for (Index k = 0; k < items_.size(); ++k) {
      for (; edge != edges_.end() && edge->item == k; ++edge) depth[edge->style] += edge->start ? 1 : -1;
      const Item& it = items_[k];
      if (it.size > 0)
        piece(it, Look{depth[kStrong] > 0, depth[kEmphasis] > 0, it.kind == Item::Kind::code,
                       depth[kStrike] > 0, it.link});
    }
  }

  ui::AttributedString styled() {
    std::sort(edges_.begin(), edges_.end());
    // Count the runs first, so the list is made once at its size.
    std::size_t count = 0;
    Look last;
    sweep([&](const Item&, const Look& look) {
      if (count == 0 || !same(last, look)) ++count;
      last = look;
    });
    ui::AttributedString out;
    out.runs.reserve(count);
    sweep([&](const Item& it, const Look& look) {
      const std::string_view text = s_.substr(it.start, it.size);
      if (!out.runs.empty() && same(last, look)) {
        out.runs.back().text += text;
        return;
      }
      last = look;
      out.runs.push_back(
          ui::TextRun{.text = std::string(text),
                      .strong = look.strong,
                      .emphasis = look.emphasis,
                      .code = look.code,
                      .strikethrough = look.strikethrough,
                      .link = look.link >= 0 ? links_[std::size_t(look.link)] : std::string()});
    });
    return out;
  }

  std::string_view s_;
  Index n_;
  BacktickRuns backticks_;
  TailScanner tails_;
  std::vector<Item> items_;
  std::vector<Delimiter> delimiters_;
  Index top_ = 0;
  std::deque<Bracket> brackets_;
  std::vector<StyleEdge> edges_;
  std::size_t offset_;     // where the text starts in the text it is a piece of
  std::size_t link_cost_;  // what the links spent so far, those before the text included
  std::vector<std::string> links_;
  // The line breaks where the text may be cut, when asked for.
  bool want_breaks_;
  std::vector<MarkdownBreak> breaks_;
  Index horizon_ = 0;                   // what was read so far depends on the text before this
  Index paired_to_ = 1;                 // delimiters before this were paired at a line break
  std::array<Index, 14> limits_{};      // the limits of that pairing, kept for the next
  std::size_t summed_ = 0, shown_ = 0;  // the items whose sizes were added up, and their sum
};

}  // namespace

namespace {
thread_local std::size_t parsed_bytes = 0;
}  // namespace

std::size_t markdown_parsed_bytes() {
  return parsed_bytes;
}

ui::AttributedString markdown(std::string_view text) {
  return markdown_piece(text, {}).text;
}

MarkdownPiece markdown_piece(std::string_view text, const MarkdownContext& context) {
  parsed_bytes += text.size();
  // Positions are 32-bit; a text beyond that is shown as it is.
  if (text.size() >= kNone)
    return MarkdownPiece{ui::AttributedString(std::string(text)), context.link_cost, {}};
  return Parser(text, context).run();
}

}  // namespace qv::notch
