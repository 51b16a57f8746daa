// Node types shared by the files that implement views.
#pragma once

#include "view_p.h"

namespace qv::ui {

struct EmptyNode final : Node {
  Size fit(Element&, const Proposal&) const override { return {}; }
  void place(Element&, const Rect&) const override {}
  void draw(const Element&, Canvas&, DrawCtx&) const override {}
  std::optional<Rect> redrawn(const Element&, const Before&) const override { return nothing_redrawn(); }
  const char* kind() const override { return "empty"; }
};

// A node with one child that it lays out as itself unless it overrides fit/place.
struct ModifierNode : Node {
  explicit ModifierNode(View c) : child(std::move(c)) {}
  View child;
  // Layout priority and z-index pass up through modifiers, as the stack sees the outermost one.
  void build(Element& el, BuildCtx&) const override {
    Element& c = el.add_child(child, 0);
    el.priority = c.priority;
    el.z = c.z;
  }
  Size fit(Element& el, const Proposal& p) const override { return el.children[0]->fit(p); }
  void place(Element& el, const Rect& r) const override { el.children[0]->place(r); }
  bool positional_children() const override { return true; }
};

// A modifier that only lays its child out (or builds it): built again, it draws nothing of its own.
struct LayoutModifierNode : ModifierNode {
  using ModifierNode::ModifierNode;
  std::optional<Rect> redrawn(const Element&, const Before&) const override { return nothing_redrawn(); }
};

struct IdNode final : ModifierNode {
  IdNode(View c, std::string i) : ModifierNode(std::move(c)), id(std::move(i)) {}
  std::string id;
  std::optional<Rect> redrawn(const Element&, const Before&) const override { return nothing_redrawn(); }
  const char* kind() const override { return "id"; }
};

// Places a child of `size` inside `r` at `alignment`.
inline Rect align_in(const Rect& r, Size size, Alignment a) {
  return {r.x + (r.width - size.width) * a.x, r.y + (r.height - size.height) * a.y, size.width, size.height};
}

}  // namespace qv::ui
