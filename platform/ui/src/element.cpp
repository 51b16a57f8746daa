// Elements: a view's node expanded at one identity, with its layout cache and drawing.
#include <algorithm>
#include <cmath>
#include <utility>

#include "view_p.h"

namespace qv::ui {

std::uint64_t mix_id(std::uint64_t a, std::uint64_t b) {
  std::uint64_t x = a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

std::uint64_t hash_string(const std::string& s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

void Node::build(Element&, BuildCtx&) const {}
// By default a node is as large as its largest child and centres its children.
Size Node::fit(Element& el, const Proposal& p) const {
  Size s;
  for (auto& c : el.children)
    if (!c->leaving) {
      Size cs = c->fit(p);
      s = {std::max(s.width, cs.width), std::max(s.height, cs.height)};
    }
  return s;
}
void Node::place(Element& el, const Rect& r) const {
  for (auto& c : el.children)
    if (!c->leaving) {
      const Size s = c->fit(Proposal::of(r.size()));
      c->place({r.x + (r.width - s.width) / 2, r.y + (r.height - s.height) / 2, s.width, s.height});
    }
}
void Node::draw(const Element& el, Canvas& c, DrawCtx& ctx) const {
  if (el.children.size() == 1) return el.children[0]->draw(c, ctx);
  std::vector<const Element*> kids;
  kids.reserve(el.children.size());
  for (const auto& child : el.children) kids.push_back(child.get());
  draw_children(kids, c, ctx);
}

void draw_children(const std::vector<const Element*>& children, Canvas& c, DrawCtx& ctx) {
  if (children.size() < 2) {
    for (const Element* k : children) k->draw(c, ctx);
    return;
  }
  const Rect clip = c.clip_bounds();
  for (const Element* k : children)
    // A leaving view moves with its transition after its last layout; a view never placed has no extent.
    if (k->leaving || k->fresh || !intersect(k->extent, clip).empty()) k->draw(c, ctx);
}

Element::~Element() {
  if (rt) rt->element_gone(this);
}

namespace {
thread_local long fits_made = 0;
}  // namespace

long fits_computed() {
  return fits_made;
}

void Element::invalidate_fits() {
  // Asked again what it replied before: when every reply stands (an answer that grew within its lines, an
  // orb drawn anew at its size), the sizes measured above it stand too, and only placing goes up.
  // A full cache may have dropped a reply those above still rely on; a stack also reads the priority.
  auto before = std::exchange(fits, {});
  bool same = !before.empty() && before.size() < kKeptFits && priority == fitted_priority;
  for (auto it = before.begin(); same && it != before.end(); ++it) same = fit(it->first) == it->second;
  needs_layout = true;
  for (Element* e = parent; e; e = e->parent) {
    if (!same) e->fits.clear();
    e->needs_layout = true;
  }
}

void Element::invalidate_layout() {
  for (Element* e = this; e && !e->needs_layout; e = e->parent) e->needs_layout = true;
}

Size Element::fit(const Proposal& p) {
  for (const auto& [prop, size] : fits)
    if (prop == p) return size;
  ++fits_made;
  Size s = node->fit(*this, p);
  // Infinite replies stand only for infinite proposals (that is how stacks measure flexibility).
  if (std::isnan(s.width) || (std::isinf(s.width) && !(p.width && std::isinf(*p.width)))) s.width = 0;
  if (std::isnan(s.height) || (std::isinf(s.height) && !(p.height && std::isinf(*p.height)))) s.height = 0;
  s = {std::max(s.width, 0.0), std::max(s.height, 0.0)};
  if (fits.size() >= kKeptFits) fits.erase(fits.begin());
  fits.emplace_back(p, s);
  fitted_priority = priority;
  return s;
}

void Element::place(const Rect& r) {
  // Placed where it was, with nothing built, moving or read anew below it: its layout stands.
  if (!needs_layout && !animating && !live && r == frame) return;
  rt->begin_place(*this);
  frame = r;
  shown = animate_frame(*this, r);
  node->place(*this, r);
  needs_layout = false;
  rt->end_place(*this);
}

void Element::draw(Canvas& c, DrawCtx& ctx) const {
  node->draw(*this, c, ctx);
}

bool Element::empty_view() const {
  return std::string_view(node->kind()) == "empty";
}

Element& Element::add_child(const View& v, std::size_t index) {
  BuildCtx ctx{*rt};
  children.push_back(build_element(v, this, mix_id(id, index + 1), ctx));
  return *children.back();
}

Rect animate_frame(Element& el, const Rect& target) {
  auto v = el.rt->animate(el.id, kSlotFrame, {target.x, target.y, target.width, target.height});
  return {v[0], v[1], v[2], v[3]};
}

std::vector<double> color_vec(const Color& c) {
  return {c.red, c.green, c.blue, c.alpha};
}
Color vec_color(const std::vector<double>& v, std::size_t at) {
  return {v[at], v[at + 1], v[at + 2], v[at + 3]};
}

}  // namespace qv::ui
