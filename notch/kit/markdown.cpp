// An inline Markdown parser in the manner of CommonMark's inline rules (code spans, links, autolinks,
// backslash escapes, emphasis by delimiter runs with the flanking rules), without any block parsing.
#include "markdown.h"

#include <cstring>
#include <string>
#include <vector>

namespace qv::notch {

namespace {

struct Item {
  std::string text;
  int strong = 0, emphasis = 0, strike = 0;
  bool code = false;
  std::string link;
  // Delimiter runs still waiting for a partner.
  char delim = 0;
  int count = 0, original = 0;
  bool can_open = false, can_close = false, active = false;
};

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_punct(unsigned char c) {
  return c < 128 && std::ispunct(c);
}

// Index of the `]` closing the `[` at `open`, skipping escapes and code spans; npos when none.
std::size_t closing_bracket(std::string_view s, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '`') {
      std::size_t run = 0;
      while (i + run < s.size() && s[i + run] == '`') ++run;
      const std::size_t close = s.find(std::string(run, '`'), i + run);
      if (close != std::string_view::npos)
        i = close + run - 1;
      else
        i += run - 1;
    } else if (s[i] == '[') {
      ++depth;
    } else if (s[i] == ']') {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

// Parses "(destination)" or "(destination "title")" at `at`; returns the end index past ')' or npos.
std::size_t link_tail(std::string_view s, std::size_t at, std::string& dest) {
  if (at >= s.size() || s[at] != '(') return std::string_view::npos;
  std::size_t i = at + 1;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  dest.clear();
  if (i < s.size() && s[i] == '<') {
    const std::size_t close = s.find('>', i + 1);
    if (close == std::string_view::npos ||
        s.substr(i + 1, close - i - 1).find('\n') != std::string_view::npos)
      return std::string_view::npos;
    dest = std::string(s.substr(i + 1, close - i - 1));
    i = close + 1;
  } else {
    int parens = 0;
    while (i < s.size() && !is_space(s[i])) {
      if (s[i] == '\\' && i + 1 < s.size() && is_punct(s[i + 1])) {
        dest += s[i + 1];
        i += 2;
        continue;
      }
      if (s[i] == '(') ++parens;
      if (s[i] == ')') {
        if (parens == 0) break;
        --parens;
      }
      dest += s[i++];
    }
  }
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
    const char q = s[i];
    const std::size_t close = s.find(q, i + 1);
    if (close == std::string_view::npos) return std::string_view::npos;
    i = close + 1;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  if (i >= s.size() || s[i] != ')') return std::string_view::npos;
  return i + 1;
}

bool is_autolink(std::string_view s) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon < 2 || colon > 32) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = s[i];
    if (!std::isalnum(c) && c != '+' && c != '.' && c != '-') return false;
  }
  for (unsigned char c : s)
    if (is_space(c) || c == '<' || c == '>') return false;
  return true;
}

void tokenize(std::string_view s, std::vector<Item>& out);
void resolve(std::vector<Item>& items);

void add_text(std::vector<Item>& out, std::string_view t) {
  if (t.empty()) return;
  if (!out.empty() && !out.back().delim && !out.back().code && out.back().link.empty()) {
    out.back().text += t;
    return;
  }
  Item it;
  it.text = std::string(t);
  out.push_back(std::move(it));
}

void tokenize(std::string_view s, std::vector<Item>& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\' && i + 1 < s.size() && is_punct(s[i + 1])) {
      add_text(out, s.substr(i + 1, 1));
      i += 2;
      continue;
    }
    if (c == '`') {
      std::size_t run = 0;
      while (i + run < s.size() && s[i + run] == '`') ++run;
      // The closing run must be exactly as long.
      std::size_t search = i + run, close = std::string_view::npos;
      while ((search = s.find('`', search)) != std::string_view::npos) {
        std::size_t r = 0;
        while (search + r < s.size() && s[search + r] == '`') ++r;
        if (r == run) {
          close = search;
          break;
        }
        search += r;
      }
      if (close == std::string_view::npos) {
        add_text(out, s.substr(i, run));
        i += run;
        continue;
      }
      std::string body(s.substr(i + run, close - i - run));
      // One leading and trailing blank come off when both are there and the code is not all blanks.
      if (body.size() >= 2 && body.front() == ' ' && body.back() == ' ' &&
          body.find_first_not_of(' ') != std::string::npos)
        body = body.substr(1, body.size() - 2);
      Item it;
      it.text = body;
      it.code = true;
      out.push_back(std::move(it));
      i = close + run;
      continue;
    }
    if (c == '[') {
      const std::size_t close = closing_bracket(s, i);
      std::string dest;
      const std::size_t end = close == std::string_view::npos ? close : link_tail(s, close + 1, dest);
      if (end != std::string_view::npos && close > i + 1) {
        std::vector<Item> inner;
        tokenize(s.substr(i + 1, close - i - 1), inner);
        for (auto& it : inner) it.link = dest;
        // Delimiters inside the link text pair up among themselves only.
        resolve(inner);
        for (auto& it : inner) {
          it.delim = 0;
          out.push_back(std::move(it));
        }
        i = end;
        continue;
      }
      add_text(out, "[");
      ++i;
      continue;
    }
    if (c == '<') {
      const std::size_t close = s.find('>', i + 1);
      if (close != std::string_view::npos && is_autolink(s.substr(i + 1, close - i - 1))) {
        Item it;
        it.text = std::string(s.substr(i + 1, close - i - 1));
        it.link = it.text;
        out.push_back(std::move(it));
        i = close + 1;
        continue;
      }
    }
    if (c == '*' || c == '_' || c == '~') {
      std::size_t run = 0;
      while (i + run < s.size() && s[i + run] == c) ++run;
      const unsigned char before = i == 0 ? ' ' : s[i - 1];
      const unsigned char after = i + run >= s.size() ? ' ' : s[i + run];
      const bool left = !is_space(after) && (!is_punct(after) || is_space(before) || is_punct(before));
      const bool right = !is_space(before) && (!is_punct(before) || is_space(after) || is_punct(after));
      Item it;
      it.text = std::string(run, c);
      it.delim = c;
      it.count = it.original = int(run);
      if (c == '_') {
        it.can_open = left && (!right || is_punct(before));
        it.can_close = right && (!left || is_punct(after));
      } else {
        it.can_open = left;
        it.can_close = right;
      }
      // Strikethrough takes runs of one or two tildes only.
      if (c == '~' && run > 2) it.can_open = it.can_close = false;
      it.active = it.can_open || it.can_close;
      out.push_back(std::move(it));
      i += run;
      continue;
    }
    std::size_t j = i + 1;
    while (j < s.size() && !std::strchr("\\`[<*_~", s[j])) ++j;
    add_text(out, s.substr(i, j - i));
    i = j;
  }
}

// Pairs delimiter runs, closers from left to right each with the nearest fitting opener, and styles
// the items between them.
void resolve(std::vector<Item>& items) {
  for (std::size_t c = 0; c < items.size(); ++c) {
    Item& closer = items[c];
    if (!closer.delim || !closer.active || !closer.can_close) continue;
    while (closer.count > 0) {
      std::size_t o = c;
      bool found = false;
      while (o-- > 0) {
        Item& op = items[o];
        if (op.delim != closer.delim || !op.active || !op.can_open || op.count == 0) continue;
        if (closer.delim == '~') {
          if (op.count != closer.count) continue;
        } else if ((op.can_close || closer.can_open) && (op.original + closer.original) % 3 == 0 &&
                   !(op.original % 3 == 0 && closer.original % 3 == 0)) {
          continue;
        }
        found = true;
        break;
      }
      if (!found) break;
      Item& op = items[o];
      const int use = closer.delim == '~' ? closer.count : (op.count >= 2 && closer.count >= 2 ? 2 : 1);
      for (std::size_t k = o + 1; k < c; ++k) {
        if (closer.delim == '~')
          ++items[k].strike;
        else if (use == 2)
          ++items[k].strong;
        else
          ++items[k].emphasis;
        // Delimiters inside a matched pair can no longer pair with ones outside it.
        if (items[k].delim) items[k].active = false;
      }
      op.count -= use;
      closer.count -= use;
      op.text = std::string(std::size_t(op.count), op.delim);
      closer.text = std::string(std::size_t(closer.count), closer.delim);
    }
  }
}

}  // namespace

ui::AttributedString markdown(std::string_view text) {
  std::vector<Item> items;
  tokenize(text, items);
  resolve(items);
  ui::AttributedString out;
  for (const auto& it : items) {
    if (it.text.empty()) continue;
    ui::TextRun run{.text = it.text,
                    .strong = it.strong > 0,
                    .emphasis = it.emphasis > 0,
                    .code = it.code,
                    .strikethrough = it.strike > 0,
                    .link = it.link};
    if (!out.runs.empty()) {
      auto& last = out.runs.back();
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

}  // namespace qv::notch
