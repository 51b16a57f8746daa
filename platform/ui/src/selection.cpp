#include "selection_p.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "input_p.h"
#include "qv/url.h"
#include "text_p.h"

namespace qv::ui {

namespace {

constexpr double kDragSlop = 3;  // points the pointer moves before a press becomes a drag
constexpr auto kMultiClick = std::chrono::milliseconds(350);

const Element* find(const Element* el, std::uint64_t id) {
  if (!el) return nullptr;
  if (el->id == id && !el->leaving) return el;
  for (const auto& c : el->children)
    if (const Element* hit = find(c.get(), id)) return hit;
  return nullptr;
}

// The caret offset of `p` (root coordinates) in a placed text element.
int index_in(const Element& el, const TextLayout& t, Point p) {
  const Point local = to_element_space(el, p);
  const Point origin = text_origin(el);
  return t.index_at({local.x - origin.x, local.y - origin.y});
}

// Only web addresses open from text; anything else (file:, custom schemes) would run a handler.
bool web_link(const std::string& link) {
  auto url = Url::parse(link);
  return url && (url->scheme() == "http" || url->scheme() == "https");
}

bool selectable_text(const Element& el, std::uint64_t group) {
  return std::string_view(el.node->kind()) == "text" && el.env.selectable && el.env.selection_group == group;
}

void collect_texts(const Element& el, std::uint64_t group, std::vector<const Element*>& out) {
  if (el.leaving) return;
  if (selectable_text(el, group)) {
    out.push_back(&el);
    return;
  }
  for (const auto& c : el.children) collect_texts(*c, group, out);
}

// Whether the text of `unit` (a group's texts and separators, or a text alone) begins with `prefix`, read
// only as far as it agrees: a history of long answers is not copied whole to find the one that does.
bool begins_with(const Element& unit, bool group, std::string_view prefix) {
  if (!group) return text_of(*unit.node).starts_with(prefix);
  const auto texts = group_texts(unit);
  for (std::size_t i = 0; i < texts.size() && !prefix.empty(); ++i) {
    const std::string text = text_of(*texts[i]->node);
    for (std::string_view part :
         {i ? group_separator(unit, i - 1) : std::string_view(), std::string_view(text)}) {
      const std::size_t n = std::min(part.size(), prefix.size());
      if (part.substr(0, n) != prefix.substr(0, n)) return false;
      prefix.remove_prefix(n);
    }
  }
  return prefix.empty();
}

// Of the selectable texts and groups under `el` that begin above `q` (in the space of el's frame), the one
// whose bottom lies lowest, if it is less than `gap` above `q`. Nested clips are not entered: what shows
// through them is not above the press. What a nested clip shows (a code block's lines, a picture) is its
// own, so one that lies lower than any text takes the press from the texts beyond it: `best` is then none.
void lowest_above(const Element& el, Point q, const Element*& best, double& gap) {
  if (el.leaving || el.concealed) return;
  if (const auto* in = dynamic_cast<const InputNode*>(el.node.get());
      in && (in->hit_testing_off || in->is_button))
    return;
  if ((el.env.selectable && el.env.selection_group == el.id) || selectable_text(el, 0)) {
    if (el.shown.y <= q.y && q.y - el.shown.max_y() < gap) {
      best = &el;
      gap = q.y - el.shown.max_y();
    }
    return;
  }
  if (auto t = el.node->child_transform(el)) {
    if (!t->invertible()) return;
    q = t->inverted().apply(q);
  }
  for (const auto& c : el.children) {
    if (c->fresh || c->leaving || c->concealed || c->reach.y > q.y || q.y - c->reach.max_y() >= gap) continue;
    if (!c->node->clips_children()) {
      lowest_above(*c, q, best, gap);
    } else if (c->shown.y <= q.y && q.y - c->shown.max_y() < gap) {
      best = nullptr;
      gap = q.y - c->shown.max_y();
    }
  }
}

// A press on no text belongs to the text (or group) right below which it lies, as a press beside a line
// belongs to that line: the one whose last line is the lowest above the press in the scroll view (or clip)
// it lands in, and shows there. A text that reaches down beside the press has it beside, not below.
const Element* unit_above(const std::vector<Element*>& path, Point p) {
  if (path.empty()) return nullptr;
  const Element* scope = path.front();
  for (const Element* el : path)
    if (el->node->clips_children()) scope = el;
  const Point q = to_element_space(*scope, p);
  double gap = scope->node->clips_children() ? q.y - scope->shown.y : kInfinity;
  const Element* best = nullptr;
  lowest_above(*scope, q, best, gap);
  return gap >= 0 ? best : nullptr;
}

}  // namespace

std::vector<const Element*> group_texts(const Element& group) {
  std::vector<const Element*> out;
  collect_texts(group, group.id, out);
  return out;
}

std::string joined_text(const Element& group, const std::vector<const Element*>& texts) {
  // Sized once: a long answer's group holds megabytes, and growing by doubling copies them again.
  std::size_t size = 0;
  for (std::size_t i = 0; i < texts.size(); ++i)
    size += (i ? group_separator(group, i - 1).size() : 0) + text_of(*texts[i]->node).size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += group_separator(group, i - 1);
    out += text_of(*texts[i]->node);
  }
  return out;
}

std::vector<const Element*> TextSelection::texts(const Element& unit) const {
  std::vector<const Element*> out;
  if (group_)
    collect_texts(unit, group_, out);
  else if (selectable_text(unit, 0))
    out.push_back(&unit);
  return out;
}

void TextSelection::collect(const Element& unit) {
  plain_.clear();
  spans_.clear();
  end_ = 0;
  const auto all = texts(unit);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i) plain_ += group_separator(unit, i - 1);
    const int start = int(plain_.size());
    if (i) spans_[all[i - 1]->id].next = start;
    plain_ += text_of(*all[i]->node);
    // An ellipsis the layout added is no text.
    const TextLayout* t = laid_out_text(*all[i]);
    end_ = t ? std::min(start + t->text_length(), int(plain_.size())) : int(plain_.size());
    spans_[all[i]->id] = {start, end_, end_};
  }
}

std::optional<TextSelection::Hit> TextSelection::hit(const Element& unit, Point p) const {
  const auto all = texts(unit);
  // The texts read top to bottom: the first whose bottom lies below the point, else the last (whose end
  // is nearest to a point below them all).
  auto it = std::partition_point(all.begin(), all.end(), [&](const Element* t) {
    return to_element_space(*t, p).y >= t->shown.max_y();
  });
  const Element* text = it == all.end() ? (all.empty() ? nullptr : all.back()) : *it;
  const auto span = text ? spans_.find(text->id) : spans_.end();
  const TextLayout* t = text ? laid_out_text(*text) : nullptr;
  if (span == spans_.end() || !t) return std::nullopt;
  return Hit{text, index_in(*text, *t, p), span->second.start};
}

std::pair<int, int> TextSelection::word_at(int offset) const {
  return detail::word_around(std::string_view(plain_).substr(0, std::size_t(std::max(end_, 0))), offset);
}

bool TextSelection::press(const std::vector<Element*>& path, Point p, InputTime when, bool extend) {
  pressing_ = true;
  dragging_ = false;
  press_at_ = p;
  link_.clear();
  link_id_ = 0;
  const bool had = !empty();
  // A button's label is the button's: no selection or link inside it. A field's text is the field's.
  const Element* text = nullptr;
  const Element* group = nullptr;  // a selectable group hit beside its texts
  for (const Element* el : path) {
    if (const auto* in = dynamic_cast<const InputNode*>(el->node.get()); in && in->is_button) return clear();
    if (std::string_view(el->node->kind()) == "textfield") {
      last_press_id_ = 0;
      return clear();
    }
    if (laid_out_text(*el))
      text = el;
    else if (el->env.selectable && el->env.selection_group == el->id)
      group = el;
  }
  // The text alone, or the selection group it reads in.
  const Element* unit = text ? text : group;
  if (text && text->env.selectable && text->env.selection_group)
    while (unit && unit->id != text->env.selection_group) unit = unit->parent;
  if (!unit) unit = unit_above(path, p);
  if (!unit) {
    last_press_id_ = 0;
    return clear();
  }
  if (extend && id_ && unit->id == id_) {
    // Shift moves the focus of the selection this text holds, from the anchor it has.
    const auto before = std::pair{anchor_, focus_};
    if (const auto at = hit(*unit, p)) focus_ = at->start + at->local;
    clicks_ = 1;
    last_press_id_ = 0;
    return before != std::pair{anchor_, focus_};
  }
  if (text) {
    const TextLayout& t = *laid_out_text(*text);
    const Point local = to_element_space(*text, p);
    const Point origin = text_origin(*text);
    std::string link = t.link_at({local.x - origin.x, local.y - origin.y});
    if (!link.empty()) {
      link_ = std::move(link);
      link_id_ = text->id;
    }
  }
  // Presses count together while they come quickly on about the same spot of one text: a group's, whatever
  // piece of it lies there now (a streamed answer moves under a pointer that stays).
  const bool again = last_press_id_ == unit->id && within(last_press_, when, kMultiClick) &&
                     std::hypot(p.x - last_press_at_.x, p.y - last_press_at_.y) < 2 * kDragSlop;
  clicks_ = again ? clicks_ + 1 : 1;
  last_press_id_ = unit->id;
  last_press_ = when;
  last_press_at_ = p;
  if (text && !text->env.selectable) return clear();
  id_ = unit->id;
  group_ = unit->env.selection_group;
  collect(*unit);
  // The text pressed, or beside the group's texts the one at that height.
  std::optional<Hit> at;
  if (text) {
    at = Hit{text, index_in(*text, *laid_out_text(*text), p), spans_[text->id].start};
  } else {
    at = hit(*unit, p);
  }
  if (!at) return clear();
  const int caret = at->start + at->local;
  if (clicks_ == 2) {
    unit_ = word_at(caret);
  } else if (clicks_ >= 3) {
    unit_ = {0, end_};
  } else {
    unit_ = {caret, caret};
  }
  anchor_ = unit_.first;
  focus_ = unit_.second;
  reached_ = unit_;
  return had || !empty();
}

void TextSelection::extend_to(const Element& unit, Point p) {
  const auto h = hit(unit, p);
  if (!h) return;
  const int at = h->start + h->local;
  if (clicks_ < 2) {
    focus_ = at;
    return;
  }
  // After a double (triple) click the selection grows by words (by the whole text).
  std::pair<int, int> grown{0, end_};
  // Inside the word the double click picked, or the one the drag last reached, that word: a long one is not
  // read again at every move.
  if (clicks_ == 2) {
    if (at < reached_.first || at >= reached_.second) reached_ = word_at(at);
    grown = reached_;
  }
  if (at < unit_.first) {
    anchor_ = unit_.second;
    focus_ = grown.first;
  } else {
    anchor_ = unit_.first;
    focus_ = std::max(grown.second, unit_.second);
  }
}

bool TextSelection::drag(const Element* root, Point p) {
  if (!pressing_) return false;
  if (!dragging_ && std::hypot(p.x - press_at_.x, p.y - press_at_.y) < kDragSlop) return false;
  dragging_ = true;
  link_.clear();
  if (!id_) return false;
  const Element* el = find(root, id_);
  if (!el) return clear();
  const auto before = std::pair{anchor_, focus_};
  extend_to(*el, p);
  return before != std::pair{anchor_, focus_};
}

TextSelection::Release TextSelection::release(const Element* root, Point p) {
  Release out;
  out.dragged = dragging_;
  if (pressing_ && !dragging_ && !link_.empty()) {
    // The click counts when it ends on the same link.
    if (const Element* el = find(root, link_id_); el && laid_out_text(*el)) {
      const Point local = to_element_space(*el, p);
      const Point origin = text_origin(*el);
      if (laid_out_text(*el)->link_at({local.x - origin.x, local.y - origin.y}) == link_)
        out.link = web_link(link_) ? std::optional(link_) : std::optional<std::string>(std::string());
    }
  }
  pressing_ = dragging_ = false;
  link_.clear();
  return out;
}

std::optional<std::pair<int, int>> TextSelection::range_in(std::uint64_t id) const {
  if (!id_ || empty()) return std::nullopt;
  const auto span = spans_.find(id);
  if (span == spans_.end()) return std::nullopt;
  const auto [a, b] = ordered();
  const auto [start, end, next] = span->second;
  if (a >= end || b <= start) return std::nullopt;
  return std::pair{a - start, std::min(b, next) - start};
}

std::string TextSelection::text() const {
  if (!id_ || empty()) return {};
  const auto [a, b] = ordered();
  if (a < 0 || std::size_t(b) > plain_.size()) return {};
  return plain_.substr(std::size_t(a), std::size_t(b - a));
}

const Element* TextSelection::heir(const Element* root, const std::string& was, std::size_t end) const {
  const std::string_view kept = std::string_view(was).substr(0, std::min(end, was.size()));
  const Element* best = nullptr;
  double nearest = 0;
  const auto visit = [&](const auto& self, const Element& el) -> void {
    if (el.leaving) return;
    const bool group = el.env.selection_group == el.id;
    if (group_ ? group : selectable_text(el, 0)) {
      const double d = std::hypot(el.frame.x - place_.x, el.frame.y - place_.y);
      if ((!best || d < nearest) && begins_with(el, group_ != 0, kept)) {
        best = &el;
        nearest = d;
      }
      if (!group_) return;
    }
    for (const auto& c : el.children) self(self, *c);
  };
  if (root) visit(visit, *root);
  return best;
}

bool TextSelection::revalidate(const Element* root) {
  if (!id_) return false;
  const std::string was = std::move(plain_);
  const std::size_t end = std::size_t(std::max(anchor_, focus_));
  const Element* el = find(root, id_);
  if (!el && (el = heir(root, was, end))) {
    id_ = el->id;
    if (group_) group_ = el->id;
  }
  if (el) {
    collect(*el);
    if (!spans_.empty() && plain_.size() >= end && plain_.compare(0, end, was, 0, end) == 0) return false;
  }
  return clear();
}

bool TextSelection::clear() {
  const bool had = id_ && !empty();
  id_ = group_ = 0;
  plain_.clear();
  spans_.clear();
  end_ = 0;
  anchor_ = focus_ = 0;
  return had;
}

}  // namespace qv::ui
