#include "selection_p.h"

#include <cmath>
#include <functional>

#include "input_p.h"
#include "qv/url.h"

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

}  // namespace

bool TextSelection::press(const std::vector<Element*>& path, Point p, TimePoint now) {
  pressing_ = true;
  dragging_ = false;
  press_at_ = p;
  link_.clear();
  link_id_ = 0;
  const bool had = !empty();
  // A button's label is the button's: no selection or link inside it.
  const Element* text = nullptr;
  for (const Element* el : path) {
    if (const auto* in = dynamic_cast<const InputNode*>(el->node.get()); in && in->is_button) return clear();
    if (laid_out_text(*el)) text = el;
  }
  if (!text) {
    last_press_id_ = 0;
    return clear();
  }
  const TextLayout& t = *laid_out_text(*text);
  const Point local = to_element_space(*text, p);
  const Point origin = text_origin(*text);
  std::string link = t.link_at({local.x - origin.x, local.y - origin.y});
  if (!link.empty()) {
    link_ = std::move(link);
    link_id_ = text->id;
  }
  // Presses count together while they come quickly on about the same spot.
  const bool again = last_press_id_ == text->id && now - last_press_ < kMultiClick &&
                     std::hypot(p.x - last_press_at_.x, p.y - last_press_at_.y) < 2 * kDragSlop;
  clicks_ = again ? clicks_ + 1 : 1;
  last_press_id_ = text->id;
  last_press_ = now;
  last_press_at_ = p;
  if (!text->env.selectable) return clear();
  id_ = text->id;
  plain_ = text_of(*text->node);
  const int at = index_in(*text, t, p);
  if (clicks_ == 2)
    unit_ = t.word_at(at);
  else if (clicks_ >= 3)
    unit_ = {0, t.text_length()};
  else
    unit_ = {at, at};
  anchor_ = unit_.first;
  focus_ = unit_.second;
  return had || !empty();
}

void TextSelection::extend_to(const Element& el, Point p) {
  const TextLayout* t = laid_out_text(el);
  if (!t) return;
  const int at = index_in(el, *t, p);
  if (clicks_ < 2) {
    focus_ = at;
    return;
  }
  // After a double (triple) click the selection grows by words (by the whole text).
  const auto unit = clicks_ == 2 ? t->word_at(at) : std::pair{0, t->text_length()};
  if (at < unit_.first) {
    anchor_ = unit_.second;
    focus_ = unit.first;
  } else {
    anchor_ = unit_.first;
    focus_ = std::max(unit.second, unit_.second);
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
  if (!id_ || id != id_ || empty()) return std::nullopt;
  return ordered();
}

std::string TextSelection::text() const {
  if (!id_ || empty()) return {};
  const auto [a, b] = ordered();
  if (a < 0 || std::size_t(b) > plain_.size()) return {};
  return plain_.substr(std::size_t(a), std::size_t(b - a));
}

bool TextSelection::revalidate(const Element* root) {
  if (!id_) return false;
  const Element* el = find(root, id_);
  if (el && std::string_view(el->node->kind()) == "text" && el->env.selectable) {
    std::string now = text_of(*el->node);
    const std::size_t end = std::size_t(std::max(anchor_, focus_));
    if (now.size() >= end && now.compare(0, end, plain_, 0, end) == 0) {
      plain_ = std::move(now);
      return false;
    }
  }
  return clear();
}

bool TextSelection::clear() {
  const bool had = id_ && !empty();
  id_ = 0;
  plain_.clear();
  anchor_ = focus_ = 0;
  return had;
}

}  // namespace qv::ui
