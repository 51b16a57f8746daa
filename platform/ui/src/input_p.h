// Nodes that carry input handlers and accessibility, read by the runtime's hit testing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "nodes_p.h"

namespace qv::ui {

// When a press or release came: when the runtime handled it, and the window system's own time of the
// event when the host has one (X time: milliseconds on a 32-bit clock that wraps).
struct InputTime {
  TimePoint handled;
  std::optional<std::uint32_t> event;
};

// Whether `later` came less than `limit` after `earlier` (presses of a double click). Event times are
// compared only with event times: a main loop that was busy hands over events late, and together.
inline bool within(const InputTime& earlier, const InputTime& later, std::chrono::milliseconds limit) {
  if (earlier.event && later.event) return std::uint32_t(*later.event - *earlier.event) < limit.count();
  return later.handled - earlier.handled < limit;
}

struct InputNode final : ModifierNode {
  explicit InputNode(View c) : ModifierNode(std::move(c)) {}
  std::function<void()> tap;
  int tap_count = 1;
  std::function<void(Point)> secondary_tap;
  std::function<void(bool)> hover;
  std::string help;
  std::function<std::vector<MenuItem>()> menu;
  std::function<bool(const DropInfo&)> drop;
  std::function<void(bool)> drop_targeted;
  std::optional<Shape> content_shape;
  bool hit_testing_off = false;
  std::optional<std::string> a11y_label;
  bool a11y_hidden = false;
  // Buttons: the press state is kept by this element's identity.
  bool is_button = false;
  // Input and names only: it draws its content as it is.
  std::optional<Rect> redrawn(const Element&, const Before&) const override { return nothing_redrawn(); }

  bool hit_self(const Element& el, Point p) const override {
    return content_shape && content_shape->path_in(el.shown).contains(p);
  }
  const char* kind() const override { return is_button ? "button" : "input"; }
};

struct TextFieldNode final : Node {
  State<std::string> text;
  TextFieldOptions options;
  TextFieldNode(State<std::string> t, TextFieldOptions o) : text(std::move(t)), options(std::move(o)) {}
  Size fit(Element& el, const Proposal& p) const override;
  void place(Element& el, const Rect& r) const override;
  void draw(const Element& el, Canvas& c, DrawCtx& ctx) const override;
  bool hit_self(const Element&, Point) const override { return true; }
  Rect ink(const Element& el) const override { return el.shown.inset(-2); }
  // It tells the host where it is and whether it has the keyboard in every frame; it is damaged only when
  // what it draws changes.
  bool placed_every_frame() const override { return true; }
  bool draws_anew_when_placed() const override { return false; }
  std::optional<Rect> redrawn(const Element& el, const Before& before) const override;
  const char* kind() const override { return "textfield"; }
};

// Scrolls along one axis or both. The vertical offset is kept at the element's id, the horizontal one at
// horizontal_key(id).
struct ScrollNode final : ModifierNode {
  bool h, v, indicators;
  ScrollNode(View c, bool h_, bool v_, bool ind)
      : ModifierNode(std::move(c)), h(h_), v(v_), indicators(ind) {}
  static std::uint64_t horizontal_key(std::uint64_t id) { return mix_id(id, 0x68); }
  Size fit(Element& el, const Proposal& p) const override;
  void place(Element& el, const Rect& r) const override;
  void draw(const Element& el, Canvas& c, DrawCtx& ctx) const override;
  bool hit_self(const Element&, Point) const override { return true; }
  Rect ink(const Element& el) const override { return el.shown; }
  bool clips_children() const override { return true; }
  std::optional<Rect> redrawn(const Element& el, const Before& before) const override;
  // The content is laid out where it lies unscrolled and moved by its offset when drawn and hit: scrolling
  // changes no layout below the scroll view, and content that grows keeps the layout of what it had.
  std::optional<Transform> child_transform(const Element& el) const override;
  const char* kind() const override { return "scroll"; }
};

// An element's laid-out frame where it shows: moved by the offsets of the scroll views around it (the
// other drawing effects aside), as hosts, screen readers and scroll requests see it.
Rect scrolled_frame(const Element& el);

}  // namespace qv::ui
