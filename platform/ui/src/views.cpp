// Leaves and modifiers of the view tree.
#include <algorithm>
#include <cmath>
#include <set>

#include "nodes_p.h"
#include "qv/ui/symbols.h"
#include "selection_p.h"
#include "text_p.h"

namespace qv::ui {

ElementPtr build_element(const View& view, Element* parent, std::uint64_t id, BuildCtx& ctx) {
  static const auto empty = std::make_shared<const EmptyNode>();
  auto el = std::make_unique<Element>();
  el->node = view.node() ? view.node() : empty;
  el->parent = parent;
  el->rt = &ctx.rt;
  if (parent) el->env = parent->env;
  if (auto* idn = dynamic_cast<const IdNode*>(el->node.get())) {
    el->explicit_id = idn->id;
    id = mix_id(parent ? parent->id : 0, hash_string("@" + idn->id));
  }
  el->id = mix_id(id, hash_string(el->node->kind()));
  ctx.rt.element_built(el.get());
  if (!el->explicit_id.empty()) ctx.rt.register_explicit(el->explicit_id, el.get());
  el->node->build(*el, ctx);
  return el;
}

View::View() = default;
View View::wrap(std::shared_ptr<const Node> modifier) const {
  return View(std::move(modifier));
}

namespace {

// ---- leaves ----

// A text's lines as placed, and the width they were placed at.
struct PlacedText {
  double width;
  TextLayout layout;
};

struct TextNode final : Node {
  explicit TextNode(std::shared_ptr<const AttributedString> s) : text(std::move(s)) {}
  // Shared, never changed: a long text shown by one build after another is not copied for each.
  std::shared_ptr<const AttributedString> text;
  bool same_text(const TextNode& other) const { return text == other.text || *text == *other.text; }
  static TextStyle style(const Env& env) {
    TextStyle st;
    st.font = env.font;
    st.color =
        std::holds_alternative<Color>(env.foreground) ? std::get<Color>(env.foreground) : Color::white();
    st.line_limit = env.line_limit;
    st.truncation = env.truncation;
    st.alignment = env.alignment;
    st.line_spacing = env.line_spacing;
    st.first_paragraph = env.first_paragraph;
    return st;
  }
  static TextStyle style(const Element& el) { return style(el.env); }
  // The text laid out at the widths it was measured at, the last few: placing it at a width it already
  // takes, or building it again unchanged, lays nothing out again.
  struct Measured {
    TextStyle style;
    double width;
    TextLayout layout;
  };
  mutable std::vector<Measured> measured;
  const TextLayout* measured_at(const TextStyle& st, double width) const {
    for (const auto& m : measured)
      if (m.width == width && m.style == st) return &m.layout;
    return nullptr;
  }
  const TextLayout& layout_at(Element& el, const TextStyle& st, double width) const {
    if (const TextLayout* t = measured_at(st, width)) return *t;
    const TextLayout* kept = nullptr;
    if (el.before && el.before->node && el.before->node.get() != this) {
      const auto& was = static_cast<const TextNode&>(*el.before->node);
      if (was.same_text(*this)) kept = was.measured_at(st, width);
    }
    if (measured.size() >= Element::kKeptFits) measured.erase(measured.begin());
    measured.push_back({st, width, kept ? *kept : el.rt->text_layout(text, st, width)});
    return measured.back().layout;
  }
  Size fit(Element& el, const Proposal& p) const override {
    const double w = p.width.value_or(kInfinity);
    const TextLayout& t = layout_at(el, style(el), w);
    Size s = t.size();
    // Wrapped text never reports more than it was offered, except for a word that cannot break.
    return {std::isfinite(w) && el.env.line_limit == 0 ? std::min(std::ceil(s.width), std::max(w, 0.0))
                                                       : std::ceil(s.width),
            std::ceil(s.height)};
  }
  void place(Element& el, const Rect& r) const override {
    // The element keeps its text and environment until it is built again: only a new width shapes anew.
    if (auto* p = static_cast<PlacedText*>(el.scratch.get()); p && p->width == r.width) return;
    // Text measured at a width at least this one, whose lines all fit in it, has the lines it would have
    // here (lines break greedily): those are placed, so a long text is not shaped again.
    const TextStyle st = style(el);
    for (const auto& m : measured)
      if (m.style == st && m.width >= r.width && m.layout.size().width <= r.width) {
        el.scratch = std::make_shared<PlacedText>(PlacedText{r.width, m.layout});
        return;
      }
    el.scratch = std::make_shared<PlacedText>(PlacedText{r.width, layout_at(el, st, r.width + 0.5)});
  }
  void draw(const Element& el, Canvas& c, DrawCtx&) const override {
    if (!el.scratch) return;
    // Text above or below the clip (lines scrolled out of a chat, parts of the window not repainted) is
    // not drawn; the margin covers glyphs that reach a little past their box. A word too long for its
    // line may run past the box sideways, so only the vertical extent decides.
    const Rect clip = c.clip_bounds();
    const double m = el.env.font.size;
    if (el.shown.max_y() + m < clip.y || el.shown.y - m > clip.max_y()) return;
    const TextLayout& t = static_cast<const PlacedText*>(el.scratch.get())->layout;
    const Point origin = text_origin(el);
    if (el.env.selectable) {
      if (auto range = el.rt->selection_in(el.id)) {
        // Only the lines the clip shows: a long selection does not shape the text far from the view.
        std::vector<Rect> rects =
            t.range_rects(range->first, range->second, clip.y - origin.y - m, clip.max_y() - origin.y + m);
        // A selection that comes from the text above or goes on into the one below (texts of one selection
        // group) meets its highlight there: the first and last lines reach the frame's edges.
        if (!rects.empty() && range->first < 0) {
          const double top = rects.front().y, to = el.shown.y - origin.y;
          for (Rect& r : rects)
            if (r.y == top && to < r.y) r = {r.x, to, r.width, r.max_y() - to};
        }
        if (!rects.empty() && range->second > t.text_length()) {
          const double bottom = rects.back().y, to = el.shown.max_y() - origin.y;
          for (Rect& r : rects)
            if (r.y == bottom && to > r.max_y()) r.height = to - r.y;
        }
        for (const Rect& r : rects)
          if (r.offset(origin.x, origin.y).max_y() >= clip.y && r.y + origin.y <= clip.max_y())
            c.fill(Path::rect(r.offset(origin.x, origin.y)), kSelectionColor);
      }
    }
    c.draw_text(t, {origin.x, origin.y + t.size().height / 2}, UnitPoint::leading());
  }
  static inline const Color kSelectionColor = Color::rgb(0.26, 0.46, 0.95, 0.55);
  Rect ink(const Element& el) const override {
    Rect r = el.shown;
    if (const auto* p = static_cast<const PlacedText*>(el.scratch.get()))
      r = unite(r, Rect::from(text_origin(el), p->layout.size()));
    // Glyphs reach a little past their boxes.
    return r.inset(-(el.env.font.size / 2 + 2));
  }
  bool hit_self(const Element&, Point) const override { return true; }
  std::optional<Rect> redrawn(const Element& el, const Before& before) const override;
  // Whether `now` is `was` with more text at its end, every run before the last one as it was.
  static bool grew_at_end(const AttributedString& was, const AttributedString& now) {
    if (was.runs.empty() || now.runs.size() < was.runs.size()) return false;
    const std::size_t last = was.runs.size() - 1;
    for (std::size_t i = 0; i < last; ++i)
      if (!(was.runs[i] == now.runs[i])) return false;
    TextRun head = now.runs[last];
    if (!head.text.starts_with(was.runs[last].text)) return false;
    head.text = was.runs[last].text;
    return head == was.runs[last];
  }
  const char* kind() const override { return "text"; }
};

// The same text drawn the same way damages nothing. An answer that grew at its end, at the same width and
// height, damages only its last two lines as they were (the last may wrap anew) down to its bottom, when the
// lines above lie in the new layout just as they lay.
std::optional<Rect> TextNode::redrawn(const Element& el, const Before& before) const {
  const auto& old = static_cast<const TextNode&>(*before.node);
  const auto* now = static_cast<const PlacedText*>(el.scratch.get());
  const auto* was = static_cast<const PlacedText*>(before.scratch.get());
  if (!now || !was || before.env != el.env) return std::nullopt;
  if (old.same_text(*this) && now->width == was->width) return nothing_redrawn();
  if (el.env.alignment != TextAlignment::leading || el.env.line_limit != 0 || now->width != was->width ||
      now->layout.size().height != was->layout.size().height || !grew_at_end(*old.text, *text))
    return std::nullopt;
  // Compared by where the lines lie, which needs none of their glyphs.
  const auto lines = detail::line_boxes(was->layout);
  if (lines.empty()) return std::nullopt;
  const std::size_t kept = lines.size() >= 2 ? lines.size() - 2 : 0;
  const auto again = detail::line_boxes(now->layout);
  if (again.size() < kept || !std::equal(lines.begin(), lines.begin() + std::ptrdiff_t(kept), again.begin()))
    return std::nullopt;
  double top = lines.back().box.y;
  if (lines.size() >= 2) top = std::min(top, lines[lines.size() - 2].box.y);
  const Rect ink = this->ink(el);
  const double y = text_origin(el).y + top - (el.env.font.size / 2 + 2);
  return Rect{ink.x, y, ink.width, ink.max_y() - y};
}

struct SymbolNode final : Node {
  explicit SymbolNode(std::string n) : name(std::move(n)) {}
  std::string name;
  Size fit(Element& el, const Proposal&) const override {
    const double h = std::round(el.env.font.size * 1.2);
    return {std::round(h * symbol_aspect(name)), h};
  }
  void draw(const Element& el, Canvas& c, DrawCtx&) const override {
    draw_symbol(c, name, el.shown, el.env.font.weight, el.env.foreground);
  }
  Rect ink(const Element& el) const override { return el.shown.inset(-(el.env.font.size * 0.15 + 2)); }
  bool hit_self(const Element&, Point) const override { return true; }
  std::optional<Rect> redrawn(const Element& el, const Before& before) const override {
    return static_cast<const SymbolNode&>(*before.node).name == name && before.env.font == el.env.font &&
                   before.env.foreground == el.env.foreground
               ? nothing_redrawn()
               : std::nullopt;
  }
  const char* kind() const override { return "symbol"; }
};

struct ImageNode final : Node {
  Image img;
  bool resizable;
  std::optional<ContentMode> mode;
  ImageNode(Image i, bool r, std::optional<ContentMode> m) : img(std::move(i)), resizable(r), mode(m) {}
  Size fit(Element&, const Proposal& p) const override {
    const Size own = img.size();
    if (!resizable) return own;
    if (!mode) return {p.width.value_or(own.width), p.height.value_or(own.height)};
    if (own.width <= 0 || own.height <= 0) return {};
    const double aspect = own.width / own.height;
    if (!p.width && !p.height) return own;
    if (!p.width) return {*p.height * aspect, *p.height};
    if (!p.height) return {*p.width, *p.width / aspect};
    const double w = *p.width, h = *p.height;
    const bool wide = w / std::max(h, 1e-9) > aspect;
    if (*mode == ContentMode::fit) return wide ? Size{h * aspect, h} : Size{w, w / aspect};
    return wide ? Size{w, w / aspect} : Size{h * aspect, h};
  }
  void draw(const Element& el, Canvas& c, DrawCtx&) const override { c.draw_image(img, el.shown); }
  Rect ink(const Element& el) const override { return el.shown.inset(-1); }
  bool hit_self(const Element&, Point) const override { return true; }
  const char* kind() const override { return "image"; }
};

struct SpacerNode final : Node {
  explicit SpacerNode(double m) : min_length(m) {}
  double min_length;
  Size fit(Element& el, const Proposal& p) const override {
    if (el.stack_axis == Axis::horizontal) return {std::max(p.width.value_or(min_length), min_length), 0};
    if (el.stack_axis == Axis::vertical) return {0, std::max(p.height.value_or(min_length), min_length)};
    return {p.width.value_or(0), p.height.value_or(0)};
  }
  void draw(const Element&, Canvas&, DrawCtx&) const override {}
  std::optional<Rect> redrawn(const Element&, const Before&) const override { return nothing_redrawn(); }
  const char* kind() const override { return "spacer"; }
};

// Whether the segment from `a` to `b` touches `r` (Liang–Barsky).
bool segment_meets(Point a, Point b, const Rect& r) {
  double t0 = 0, t1 = 1;
  auto clip = [&](double p, double q) {
    if (p == 0) return q >= 0;
    const double t = q / p;
    if (p < 0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
    return true;
  };
  const double dx = b.x - a.x, dy = b.y - a.y;
  return clip(-dx, a.x - r.x) && clip(dx, r.max_x() - a.x) && clip(-dy, a.y - r.y) &&
         clip(dy, r.max_y() - a.y);
}

// Whether the triangle `a`, `b`, `c` holds `p`.
bool in_triangle(Point p, Point a, Point b, Point c) {
  auto side = [&](Point u, Point v) { return (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x); };
  const double d1 = side(a, b), d2 = side(b, c), d3 = side(c, a);
  return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
}

// Whether a curve with these control points may come into `r`: its control polygon's hull, which holds the
// curve, meets it.
bool hull_meets(const std::vector<Point>& pts, const Rect& r) {
  for (std::size_t i = 0; i < pts.size(); ++i)
    for (std::size_t j = i + 1; j < pts.size(); ++j)
      if (segment_meets(pts[i], pts[j], r)) return true;
  const Point c = r.center();
  for (std::size_t i = 0; i < pts.size(); ++i)
    for (std::size_t j = i + 1; j < pts.size(); ++j)
      for (std::size_t k = j + 1; k < pts.size(); ++k)
        if (in_triangle(c, pts[i], pts[j], pts[k])) return true;
  return false;
}

// Whether `path`, filled (non-zero), covers every point inside `r`: no edge of the outline comes into it (an
// edge along its border leaves it covered) and its centre lies inside.
bool path_covers(const Path& path, const Rect& r) {
  if (!(r.width > 0) || !(r.height > 0) || !std::isfinite(r.x) || !std::isfinite(r.y) ||
      !std::isfinite(r.width) || !std::isfinite(r.height))
    return false;
  // Far less than the rasteriser's own step: an edge that close to the border counts as on it.
  const Rect inner = r.inset(1e-4);
  Point cur{}, start{};
  bool meets = false;
  for (const auto& e : path.elements()) {
    switch (e.kind) {
      case PathElement::Kind::move:
        meets = meets || segment_meets(cur, start, inner);  // a filled subpath closes by itself
        cur = start = e.p[0];
        break;
      case PathElement::Kind::line:
        meets = meets || segment_meets(cur, e.p[0], inner);
        cur = e.p[0];
        break;
      case PathElement::Kind::quad:
        meets = meets || hull_meets({cur, e.p[0], e.p[1]}, inner);
        cur = e.p[1];
        break;
      case PathElement::Kind::cubic:
        meets = meets || hull_meets({cur, e.p[0], e.p[1], e.p[2]}, inner);
        cur = e.p[2];
        break;
      case PathElement::Kind::close:
        meets = meets || segment_meets(cur, start, inner);
        cur = start;
        break;
    }
    if (meets) return false;
  }
  if (segment_meets(cur, start, inner)) return false;
  const Point c = r.center();
  int winding = 0;
  for (const auto& poly : path.flattened(0.05)) {
    const std::size_t n = poly.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Point a = poly[i], b = poly[(i + 1) % n];
      if ((a.y <= c.y) != (b.y <= c.y) && a.x + (c.y - a.y) * (b.x - a.x) / (b.y - a.y) > c.x)
        winding += b.y > a.y ? 1 : -1;
    }
  }
  return winding != 0;
}

// Whether `r` (drawn under `t`) lies on whole device pixels.
bool on_whole_pixels(const Rect& r, const Transform& t) {
  auto whole = [](double v) { return std::isfinite(v) && std::abs(v - std::round(v)) < 1e-6; };
  return t.b == 0 && t.c == 0 && whole(t.a * r.x + t.tx) && whole(t.a * r.max_x() + t.tx) &&
         whole(t.d * r.y + t.ty) && whole(t.d * r.max_y() + t.ty);
}

// Whether two shapes draw the same outline in the same rectangle: the kit's own shapes, of one kind and
// value (a custom shape's drawing cannot be compared).
bool same_outline(const Shape& a, const Shape& b) {
  static const std::set<std::string, std::less<>> kit{"rect",    "rounded", "rounded.circular",
                                                      "capsule", "circle",  "ellipse"};
  return a.kind == b.kind && a.animatable == b.animatable && kit.count(a.kind) > 0;
}

struct ShapeNode final : Node {
  enum class Mode { fill, stroke, stroke_border };
  Shape shape;
  Shading shading;
  StrokeStyle style;
  Mode mode;
  ShapeNode(Shape s, Shading sh, StrokeStyle st, Mode m)
      : shape(std::move(s)), shading(std::move(sh)), style(std::move(st)), mode(m) {}
  Size fit(Element&, const Proposal& p) const override {
    return {p.width.value_or(10), p.height.value_or(10)};
  }
  void place(Element& el, const Rect&) const override {
    // The shape's own value and a solid colour animate with the frame.
    std::vector<double> target{shape.animatable};
    if (const auto* c = std::get_if<Color>(&shading)) {
      auto cv = color_vec(*c);
      target.insert(target.end(), cv.begin(), cv.end());
    }
    el.scratch = std::make_shared<std::vector<double>>(
        el.rt->animate(mix_id(el.id, hash_string(shape.kind)), kSlotShape, target));
  }
  void draw(const Element& el, Canvas& c, DrawCtx&) const override {
    const auto& v = *std::static_pointer_cast<std::vector<double>>(el.scratch);
    Shading s = v.size() == 5 ? Shading(vec_color(v, 1)) : shading;
    Rect r = el.shown;
    if (mode == Mode::stroke_border) r = r.inset(style.width / 2);
    const Path path = shape.path ? shape.path(r, v[0]) : Path();
    if (mode == Mode::fill)
      c.fill(path, s);
    else
      c.stroke(path, s, style);
  }
  bool hit_self(const Element& el, Point p) const override {
    return shape.path_in(el.shown).contains(p) || mode != Mode::fill;
  }
  bool paints_opaque(const Element& el, const Rect& r) const override {
    if (mode != Mode::fill || !shape.path || !el.scratch) return false;
    const auto& v = *std::static_pointer_cast<std::vector<double>>(el.scratch);
    const Color c = v.size() == 5                            ? vec_color(v, 1)
                    : std::holds_alternative<Color>(shading) ? std::get<Color>(shading)
                                                             : Color::clear();
    return c.alpha >= 1 && path_covers(shape.path(el.shown, v[0]), r);
  }
  // Paints `r`, which the fill covers (paints_opaque), as the fill would: a rectangle on whole pixels is
  // far quicker to fill than the outline around it.
  void fill_covered(const Element& el, Canvas& c, const Rect& r) const {
    const auto& v = *std::static_pointer_cast<std::vector<double>>(el.scratch);
    c.fill(Path::rect(r), v.size() == 5 ? Shading(vec_color(v, 1)) : shading);
  }
  Rect ink(const Element& el) const override {
    return el.shown.inset(-(mode == Mode::stroke ? std::abs(style.width) / 2 + 2 : 1));
  }
  // A solid colour and the shape's value animate (and are compared) with the frame.
  std::optional<Rect> redrawn(const Element&, const Before& before) const override {
    const auto& old = static_cast<const ShapeNode&>(*before.node);
    return same_outline(old.shape, shape) && old.mode == mode && old.style == style && old.shading == shading
               ? nothing_redrawn()
               : std::nullopt;
  }
  const char* kind() const override { return "shape"; }
};

struct CanvasNode final : Node {
  std::function<void(Canvas&, Size)> paint;
  explicit CanvasNode(std::function<void(Canvas&, Size)> f) : paint(std::move(f)) {}
  Size fit(Element&, const Proposal& p) const override {
    return {p.width.value_or(10), p.height.value_or(10)};
  }
  void draw(const Element& el, Canvas& c, DrawCtx&) const override {
    Canvas inner = c;
    // What it paints is kept within half its size around its frame, so that a change is bounded.
    inner.clip(Path::rect(ink(el)));
    inner.translate(el.shown.x, el.shown.y);
    paint(inner, el.shown.size());
  }
  Rect ink(const Element& el) const override {
    return el.shown.inset(-(std::max(el.shown.width, el.shown.height) / 2 + 4));
  }
  bool hit_self(const Element&, Point) const override { return true; }
  const char* kind() const override { return "canvas"; }
};

struct SpinnerNode final : Node {
  double size;
  explicit SpinnerNode(double s) : size(s) {}
  Size fit(Element&, const Proposal&) const override { return {size, size}; }
  void place(Element& el, const Rect&) const override { el.rt->want_tick(1.0 / 30); }
  bool placed_every_frame() const override { return true; }
  void draw(const Element& el, Canvas& c, DrawCtx& ctx) const override {
    // Twelve spokes whose brightness runs round once a second.
    const double t = std::chrono::duration<double>(ctx.rt.now().time_since_epoch()).count();
    const int lead = int(std::fmod(t, 1.0) * 12);
    const Point ctr = el.shown.center();
    const double r = std::min(el.shown.width, el.shown.height) / 2;
    const Color base = std::holds_alternative<Color>(el.env.foreground) ? std::get<Color>(el.env.foreground)
                                                                        : Color::white();
    for (int i = 0; i < 12; ++i) {
      const double a = i * std::numbers::pi / 6 - std::numbers::pi / 2;
      const double k = 1 - double((lead - i + 12) % 12) / 12;
      c.stroke(Path()
                   .move_to({ctr.x + std::cos(a) * r * 0.45, ctr.y + std::sin(a) * r * 0.45})
                   .line_to({ctr.x + std::cos(a) * r * 0.95, ctr.y + std::sin(a) * r * 0.95}),
               base.opacity(0.2 + 0.8 * k), StrokeStyle::round(std::max(r * 0.16, 1.0)));
    }
  }
  Rect ink(const Element& el) const override { return el.shown.inset(-2); }
  const char* kind() const override { return "spinner"; }
};

// ---- modifiers ----

struct PaddingNode final : LayoutModifierNode {
  EdgeInsets in;
  PaddingNode(View c, EdgeInsets i) : LayoutModifierNode(std::move(c)), in(i) {}
  Size fit(Element& el, const Proposal& p) const override {
    const double h = in.leading + in.trailing, v = in.top + in.bottom;
    Proposal q{p.width ? std::optional(std::max(*p.width - h, 0.0)) : std::nullopt,
               p.height ? std::optional(std::max(*p.height - v, 0.0)) : std::nullopt};
    Size s = el.children[0]->fit(q);
    return {s.width + h, s.height + v};
  }
  void place(Element& el, const Rect& r) const override {
    el.children[0]->place({r.x + in.leading, r.y + in.top, std::max(r.width - in.leading - in.trailing, 0.0),
                           std::max(r.height - in.top - in.bottom, 0.0)});
  }
  const char* kind() const override { return "padding"; }
};

struct FrameNode final : LayoutModifierNode {
  std::optional<double> w, h;
  Alignment align;
  FrameNode(View c, std::optional<double> w_, std::optional<double> h_, Alignment a)
      : LayoutModifierNode(std::move(c)), w(w_), h(h_), align(a) {}
  Size fit(Element& el, const Proposal& p) const override {
    Size s = el.children[0]->fit({w ? w : p.width, h ? h : p.height});
    return {w.value_or(s.width), h.value_or(s.height)};
  }
  void place(Element& el, const Rect& r) const override {
    Size s = el.children[0]->fit({w ? w : std::optional(r.width), h ? h : std::optional(r.height)});
    el.children[0]->place(align_in(r, s, align));
  }
  const char* kind() const override { return "frame"; }
};

struct FlexFrameNode final : LayoutModifierNode {
  std::optional<double> min_w, max_w, min_h, max_h;
  Alignment align;
  FlexFrameNode(View c, std::optional<double> a, std::optional<double> b, std::optional<double> d,
                std::optional<double> e, Alignment al)
      : LayoutModifierNode(std::move(c)), min_w(a), max_w(b), min_h(d), max_h(e), align(al) {}
  static std::optional<double> clamp_proposal(std::optional<double> p, std::optional<double> lo,
                                              std::optional<double> hi) {
    if (!p) return p;
    double v = *p;
    if (hi) v = std::min(v, *hi);
    if (lo) v = std::max(v, *lo);
    return v;
  }
  // The frame's own length: the proposal (or, unproposed, the child's) held between min and max, where a
  // missing bound stands for the child's length.
  static double own(std::optional<double> p, double child, std::optional<double> lo,
                    std::optional<double> hi) {
    if (!lo && !hi) return child;
    const double lower = lo.value_or(std::min(child, hi.value_or(child)));
    const double upper = std::max(hi.value_or(std::max(child, lower)), lower);
    const double want = p ? *p : child;
    return std::clamp(want, lower, upper);
  }
  Size fit(Element& el, const Proposal& p) const override {
    Size s =
        el.children[0]->fit({clamp_proposal(p.width, min_w, max_w), clamp_proposal(p.height, min_h, max_h)});
    return {own(p.width, s.width, min_w, max_w), own(p.height, s.height, min_h, max_h)};
  }
  void place(Element& el, const Rect& r) const override {
    Size s =
        el.children[0]->fit({clamp_proposal(r.width, min_w, max_w), clamp_proposal(r.height, min_h, max_h)});
    el.children[0]->place(align_in(r, s, align));
  }
  const char* kind() const override { return "flexframe"; }
};

struct FixedSizeNode final : LayoutModifierNode {
  bool h, v;
  FixedSizeNode(View c, bool h_, bool v_) : LayoutModifierNode(std::move(c)), h(h_), v(v_) {}
  Proposal adjust(const Proposal& p) const {
    return {h ? std::nullopt : p.width, v ? std::nullopt : p.height};
  }
  Size fit(Element& el, const Proposal& p) const override { return el.children[0]->fit(adjust(p)); }
  void place(Element& el, const Rect& r) const override {
    Size s = el.children[0]->fit(adjust(Proposal::of(r.size())));
    el.children[0]->place(align_in(r, s, Alignment::center()));
  }
  const char* kind() const override { return "fixedsize"; }
};

struct PriorityNode final : LayoutModifierNode {
  double priority;
  PriorityNode(View c, double p) : LayoutModifierNode(std::move(c)), priority(p) {}
  void build(Element& el, BuildCtx& ctx) const override {
    ModifierNode::build(el, ctx);
    el.priority = priority;
  }
  const char* kind() const override { return "priority"; }
};

struct ZIndexNode final : LayoutModifierNode {
  double z;
  ZIndexNode(View c, double z_) : LayoutModifierNode(std::move(c)), z(z_) {}
  void build(Element& el, BuildCtx& ctx) const override {
    ModifierNode::build(el, ctx);
    el.z = z;
  }
  const char* kind() const override { return "zindex"; }
};

// Overlay (secondary drawn after) or background (before); the primary child decides the size.
struct LayerNode final : Node {
  View primary, secondary;
  Alignment align;
  bool behind;
  LayerNode(View p, View s, Alignment a, bool b)
      : primary(std::move(p)), secondary(std::move(s)), align(a), behind(b) {}
  void build(Element& el, BuildCtx&) const override {
    el.add_child(primary, 0);
    el.add_child(secondary, 1);
  }
  Size fit(Element& el, const Proposal& p) const override { return el.children[0]->fit(p); }
  bool positional_children() const override { return true; }
  void place(Element& el, const Rect& r) const override {
    el.children[0]->place(r);
    Size s = el.children[1]->fit(Proposal::of(r.size()));
    el.children[1]->place(align_in(r, s, align));
  }
  void draw(const Element& el, Canvas& c, DrawCtx& ctx) const override {
    if (behind) {
      el.children[1]->draw(c, ctx);
      el.children[0]->draw(c, ctx);
    } else {
      el.children[0]->draw(c, ctx);
      el.children[1]->draw(c, ctx);
    }
  }
  std::optional<Rect> redrawn(const Element&, const Before& before) const override {
    return static_cast<const LayerNode&>(*before.node).behind == behind ? nothing_redrawn() : std::nullopt;
  }
  const char* kind() const override { return behind ? "background" : "overlay"; }
};

struct EnvNode final : LayoutModifierNode {
  std::function<void(Env&)> apply;
  EnvNode(View c, std::function<void(Env&)> f) : LayoutModifierNode(std::move(c)), apply(std::move(f)) {}
  void build(Element& el, BuildCtx& ctx) const override {
    apply(el.env);
    ModifierNode::build(el, ctx);
  }
  const char* kind() const override { return "env"; }
};

// The texts below select as one text: the group is named by its own element. The separators are the
// group's, not each text's: a text cut into thousands of pieces would otherwise hold an element more per
// piece.
struct SelectionGroupNode final : LayoutModifierNode {
  SelectionGroupNode(View c, std::vector<std::string> s)
      : LayoutModifierNode(std::move(c)), separators(std::move(s)) {}
  std::vector<std::string> separators;
  void build(Element& el, BuildCtx& ctx) const override {
    el.env.selection_group = el.id;
    ModifierNode::build(el, ctx);
  }
  // One text is hit over all its lines, however short some are: a press beside a short piece (a one-line
  // paragraph) lands on the group, which finds the piece's line by height.
  bool hit_self(const Element& el, Point) const override { return el.env.selectable; }
  const char* kind() const override { return "selection group"; }
};

// Drawing effects: offset, opacity, scale and rotation about an anchor. All animate.
struct EffectNode final : ModifierNode {
  double dx = 0, dy = 0, opacity = 1, sx = 1, sy = 1, angle = 0;
  UnitPoint anchor;
  EffectNode(View c) : ModifierNode(std::move(c)) {}
  void place(Element& el, const Rect& r) const override {
    el.scratch = std::make_shared<std::vector<double>>(
        el.rt->animate(el.id, kSlotEffect, {dx, dy, opacity, sx, sy, angle}));
    // Content faded out for good keeps its last layout and costs nothing until it fades in again.
    const bool hidden = values(el)[2] <= kInvisible && el.rt->settled(el.id, kSlotEffect);
    el.rt->set_concealed(el, hidden);
    if (!hidden) {
      ModifierNode::place(el, r);
    } else if (el.children[0]->needs_layout) {
      // Content built while hidden is laid out once, so that it shows its layout when it fades in.
      el.rt->begin_quiet();
      ModifierNode::place(el, r);
      el.rt->end_quiet();
    }
  }
  bool conceals_content() const override { return opacity <= kInvisible; }
  static constexpr double kInvisible = 0.001;
  static const std::vector<double>& values(const Element& el) {
    return *std::static_pointer_cast<std::vector<double>>(el.scratch);
  }
  std::optional<Transform> child_transform(const Element& el) const override {
    const auto& v = values(el);
    const Point a = anchor.in(el.shown);
    return Transform::translation(-a.x, -a.y)
        .then(Transform::scaling(v[3], v[4]))
        .then(Transform::rotation(v[5]))
        .then(Transform::translation(a.x + v[0], a.y + v[1]));
  }
  void draw(const Element& el, Canvas& c, DrawCtx& ctx) const override {
    const auto& v = values(el);
    if (v[2] <= kInvisible) return;
    Canvas inner = c;
    inner.concat(*child_transform(el));
    inner.set_opacity(c.opacity() * std::clamp(v[2], 0.0, 1.0));
    el.children[0]->draw(inner, ctx);
  }
  // Its values animate (and are compared) with the frame; the anchor is its own.
  std::optional<Rect> redrawn(const Element&, const Before& before) const override {
    return static_cast<const EffectNode&>(*before.node).anchor == anchor ? nothing_redrawn() : std::nullopt;
  }
  const char* kind() const override { return "effect"; }
};

struct ClipNode final : ModifierNode {
  Shape shape;
  ClipNode(View c, Shape s) : ModifierNode(std::move(c)), shape(std::move(s)) {}
  void place(Element& el, const Rect& r) const override {
    el.scratch = std::make_shared<std::vector<double>>(
        el.rt->animate(mix_id(el.id, hash_string(shape.kind)), kSlotShape, {shape.animatable}));
    ModifierNode::place(el, r);
  }
  void draw(const Element& el, Canvas& c, DrawCtx& ctx) const override {
    Canvas inner = c;
    const auto& v = *std::static_pointer_cast<std::vector<double>>(el.scratch);
    inner.clip(shape.path ? shape.path(el.shown, v[0]) : Path());
    el.children[0]->draw(inner, ctx);
  }
  bool clips_children() const override { return true; }
  std::optional<Rect> redrawn(const Element&, const Before& before) const override {
    return same_outline(static_cast<const ClipNode&>(*before.node).shape, shape) ? nothing_redrawn()
                                                                                 : std::nullopt;
  }
  const char* kind() const override { return "clip"; }
};

// The rows of `area` (its space, drawn under `t`) that `content` paints opaque all across, from the top
// and bottom edges of that run to whole device pixels: none when the transform turns or flips the rows, or
// the middle row of the area is not covered. Found by halving, and kept for the last few areas asked.
std::optional<std::pair<double, double>> covered_band(const Element& content, const Rect& area,
                                                      const Transform& t) {
  if (t.b != 0 || t.c != 0 || !(t.d > 0) || !std::isfinite(t.ty) || area.empty()) return std::nullopt;
  // The shape's node (held, so that its address is not another's), its shown value and colour, where it
  // stands and the area asked decide the answer.
  const auto* values = static_cast<const std::vector<double>*>(content.scratch.get());
  if (!values) return std::nullopt;
  struct Kept {
    std::shared_ptr<const Node> node;
    std::vector<double> values;
    Rect shown, area;
    Transform t;
    std::optional<std::pair<double, double>> band;
  };
  thread_local std::vector<Kept> kept;
  for (const auto& k : kept)
    if (k.node == content.node && k.values == *values && k.shown == content.shown && k.area == area &&
        k.t == t)
      return k.band;
  const double first = std::ceil(t.d * area.y + t.ty - 1e-6),
               last = std::floor(t.d * area.max_y() + t.ty + 1e-6);
  auto y_of = [&](double row) { return (row - t.ty) / t.d; };
  auto covered = [&](double top, double bottom) {
    return content.node->paints_opaque(content, {area.x, y_of(top), area.width, y_of(bottom) - y_of(top)});
  };
  std::optional<std::pair<double, double>> band;
  const double mid = std::floor((first + last) / 2);
  if (last - first >= 4 && covered(mid, mid + 1)) {
    double lo = first, hi = mid;  // covered from hi down to mid + 1
    if (covered(lo, mid + 1)) {
      hi = lo;
    } else {
      while (hi - lo > 1) {
        const double m = std::floor((lo + hi) / 2);
        (covered(m, mid + 1) ? hi : lo) = m;
      }
    }
    const double top = hi;
    lo = mid + 1;  // covered from top to lo
    hi = last;
    if (covered(top, hi)) {
      lo = hi;
    } else {
      while (hi - lo > 1) {
        const double m = std::floor((lo + hi) / 2);
        (covered(top, m) ? lo : hi) = m;
      }
    }
    band = std::pair{y_of(top), y_of(lo)};
  }
  if (kept.size() >= 4) kept.erase(kept.begin());
  kept.push_back({content.node, *values, content.shown, area, t, band});
  return band;
}

// Subtree drawn as one layer with filters: shadow, blur, saturation, blend mode, or just grouped.
struct GroupNode final : ModifierNode {
  std::vector<Filter> filters;
  BlendMode blend = BlendMode::normal;
  GroupNode(View c, std::vector<Filter> f, BlendMode b = BlendMode::normal)
      : ModifierNode(std::move(c)), filters(std::move(f)), blend(b) {}
  void place(Element& el, const Rect& r) const override {
    std::vector<double> target;
    for (const auto& f : filters)
      if (const auto* s = std::get_if<ShadowFilter>(&f)) {
        auto cv = color_vec(s->color);
        target.insert(target.end(), cv.begin(), cv.end());
        target.insert(target.end(), {s->radius, s->offset.x, s->offset.y});
      }
    if (!target.empty())
      el.scratch = std::make_shared<std::vector<double>>(el.rt->animate(el.id, kSlotShadow, target));
    ModifierNode::place(el, r);
  }
  void draw(const Element& el, Canvas& c, DrawCtx& ctx) const override {
    Canvas outer = c;
    outer.set_blend_mode(blend);
    const std::vector<double>* shadow =
        el.scratch ? static_cast<std::vector<double>*>(el.scratch.get()) : nullptr;
    std::size_t at = 0;
    bool effects = filters.empty();  // no filters at all: a compositing group, drawn as one layer
    for (const auto& f : filters) {
      if (std::holds_alternative<ShadowFilter>(f) && shadow) {
        const auto& v = *shadow;
        if (v[at + 3] > 0.001) {
          outer.add_filter(ShadowFilter{vec_color(v, at), v[at + 4], {v[at + 5], v[at + 6]}});
          effects = true;
        }
        at += 7;
      } else {
        outer.add_filter(f);
        effects = true;
      }
    }
    // Only shadows too faint to see: the subtree draws as it is, without a window-sized layer each frame.
    if (!effects && blend == BlendMode::normal && outer.opacity() >= 1) {
      el.children[0]->draw(outer, ctx);
      return;
    }
    // Shadows only, under one opaque fill: where the fill covers the area being drawn (a repaint inside a
    // filled panel) no shadow shows, and the content draws as it is, without a layer; the layer is kept to
    // the bands above and below that the fill leaves uncovered.
    if (blend == BlendMode::normal && outer.opacity() >= 1 && c.filters().empty() &&
        el.children.size() == 1 && el.children[0]->children.empty() &&
        std::all_of(filters.begin(), filters.end(),
                    [](const Filter& f) { return std::holds_alternative<ShadowFilter>(f); })) {
      const Element& content = *el.children[0];
      const Rect area = c.clip_bounds();
      // Off whole pixels, the smoothed edge of the fill reaches a pixel past the area.
      const Transform& t = c.transform();
      const bool whole = on_whole_pixels(area, t);
      const double margin = std::max(1.0, 1.5 / std::sqrt(std::abs(t.a * t.d - t.b * t.c)));
      const auto* shape = dynamic_cast<const ShapeNode*>(content.node.get());
      if (const Rect covered = whole ? area : area.inset(-margin);
          shape && content.node->paints_opaque(content, covered)) {
        shape->fill_covered(content, c, covered);
        return;
      }
      if (auto bands = shape && whole ? covered_band(content, area, t) : std::nullopt) {
        // The covered rows filled as a rectangle, on whole device pixels; the layers go wider than the area
        // sideways and past its far edges, where the clip already ends.
        shape->fill_covered(content, c, {area.x, bands->first, area.width, bands->second - bands->first});
        const double x = area.x - 2, w = area.width + 4;
        auto draw = [&](Canvas& layer) { content.draw(layer, ctx); };
        if (bands->first > area.y) outer.draw_layer_in({x, area.y - 2, w, bands->first - area.y + 2}, draw);
        if (bands->second < area.max_y())
          outer.draw_layer_in({x, bands->second, w, area.max_y() + 2 - bands->second}, draw);
        return;
      }
    }
    const double op = outer.opacity();
    outer.set_opacity(op);
    outer.draw_layer([&](Canvas& layer) { el.children[0]->draw(layer, ctx); });
  }
  double spread(const Element& el) const override {
    double s = 0;
    const auto* shadow = el.scratch ? static_cast<const std::vector<double>*>(el.scratch.get()) : nullptr;
    std::size_t at = 0;
    for (const auto& f : filters) {
      if (const auto* b = std::get_if<BlurFilter>(&f)) s += 2 * std::abs(b->radius) + 2;
      if (std::holds_alternative<ShadowFilter>(f) && shadow && shadow->size() >= at + 7) {
        const auto& v = *shadow;
        s += 2 * std::abs(v[at + 4]) + std::abs(v[at + 5]) + std::abs(v[at + 6]) + 2;
        at += 7;
      }
    }
    return std::isfinite(s) ? s : kInfinity;
  }
  // Shadows animate (and are compared) with the frame; the other filters and the blend are its own.
  std::optional<Rect> redrawn(const Element&, const Before& before) const override {
    const auto& old = static_cast<const GroupNode&>(*before.node);
    return old.filters == filters && old.blend == blend ? nothing_redrawn() : std::nullopt;
  }
  const char* kind() const override { return "group"; }
};

}  // namespace

std::string_view group_separator(const Element& group, std::size_t i) {
  const auto* node = dynamic_cast<const SelectionGroupNode*>(group.node.get());
  return node && i < node->separators.size() ? std::string_view(node->separators[i]) : std::string_view();
}

const TextLayout* laid_out_text(const Element& el) {
  if (std::string_view(el.node->kind()) != "text" || !el.scratch) return nullptr;
  return &static_cast<const PlacedText*>(el.scratch.get())->layout;
}

Point text_origin(const Element& el) {
  const TextLayout* t = laid_out_text(el);
  if (!t) return el.shown.origin();
  const Size size = t->size();
  Point origin{el.shown.x, el.shown.mid_y() - size.height / 2};
  if (el.env.alignment == TextAlignment::center) origin.x += (el.shown.width - size.width) / 2;
  if (el.env.alignment == TextAlignment::trailing) origin.x += el.shown.width - size.width;
  return origin;
}

Point to_element_space(const Element& el, Point p) {
  std::vector<const Element*> chain;
  for (const Element* a = el.parent; a; a = a->parent) chain.push_back(a);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (auto t = (*it)->node->child_transform(**it); t && t->invertible()) p = t->inverted().apply(p);
  return p;
}

std::string text_of(const Node& n) {
  return static_cast<const TextNode&>(n).text->plain();
}

// ---- factories ----

View text(const AttributedString& s) {
  return View(std::make_shared<TextNode>(std::make_shared<const AttributedString>(s)));
}
View text(std::shared_ptr<const AttributedString> s) {
  if (!s) s = std::make_shared<const AttributedString>();
  return View(std::make_shared<TextNode>(std::move(s)));
}
View symbol(const std::string& name) {
  return View(std::make_shared<SymbolNode>(name));
}
View image(const Image& img, bool resizable, std::optional<ContentMode> mode) {
  return View(std::make_shared<ImageNode>(img, resizable, mode));
}
View spacer(double min_length) {
  return View(std::make_shared<SpacerNode>(min_length));
}
View color(const Shading& fill_with) {
  return fill(Shape::rect(), fill_with);
}
View fill(const Shape& shape, const Shading& shading) {
  return View(std::make_shared<ShapeNode>(shape, shading, StrokeStyle{}, ShapeNode::Mode::fill));
}
View stroke(const Shape& shape, const Shading& shading, const StrokeStyle& style) {
  return View(std::make_shared<ShapeNode>(shape, shading, style, ShapeNode::Mode::stroke));
}
View stroke_border(const Shape& shape, const Shading& shading, double width) {
  return View(std::make_shared<ShapeNode>(shape, shading, StrokeStyle{.width = width},
                                          ShapeNode::Mode::stroke_border));
}
View canvas_view(std::function<void(Canvas&, Size)> draw) {
  return View(std::make_shared<CanvasNode>(std::move(draw)));
}
View progress_spinner(double size) {
  return View(std::make_shared<SpinnerNode>(size));
}
View divider() {
  return color(Color::white(0.10)).frame_flex(std::nullopt, kInfinity, 1, 1);
}

View View::padding(const EdgeInsets& insets) const {
  return wrap(std::make_shared<PaddingNode>(*this, insets));
}
View View::frame(std::optional<double> width, std::optional<double> height, Alignment alignment) const {
  return wrap(std::make_shared<FrameNode>(*this, width, height, alignment));
}
View View::frame_flex(std::optional<double> min_width, std::optional<double> max_width,
                      std::optional<double> min_height, std::optional<double> max_height,
                      Alignment alignment) const {
  return wrap(
      std::make_shared<FlexFrameNode>(*this, min_width, max_width, min_height, max_height, alignment));
}
View View::fixed_size(bool horizontal, bool vertical) const {
  return wrap(std::make_shared<FixedSizeNode>(*this, horizontal, vertical));
}
View View::layout_priority(double priority) const {
  return wrap(std::make_shared<PriorityNode>(*this, priority));
}
View View::z_index(double z) const {
  return wrap(std::make_shared<ZIndexNode>(*this, z));
}
View View::overlay(View content, Alignment alignment) const {
  return wrap(std::make_shared<LayerNode>(*this, std::move(content), alignment, false));
}
View View::background(View content, Alignment alignment) const {
  return wrap(std::make_shared<LayerNode>(*this, std::move(content), alignment, true));
}
View View::background(const Shading& fill_with) const {
  return background(color(fill_with));
}

namespace {
View effect(const View& v, const std::function<void(EffectNode&)>& set) {
  auto n = std::make_shared<EffectNode>(v);
  set(*n);
  return View(n);
}
}  // namespace

View View::offset(double x, double y) const {
  return effect(*this, [&](EffectNode& n) { n.dx = x, n.dy = y; });
}
View View::opacity(double value) const {
  return effect(*this, [&](EffectNode& n) { n.opacity = value; });
}
View View::scale_effect(double sx, double sy, UnitPoint anchor) const {
  return effect(*this, [&](EffectNode& n) { n.sx = sx, n.sy = sy, n.anchor = anchor; });
}
View View::rotation_effect(double radians, UnitPoint anchor) const {
  return effect(*this, [&](EffectNode& n) { n.angle = radians, n.anchor = anchor; });
}
View View::clip_shape(const Shape& shape) const {
  return wrap(std::make_shared<ClipNode>(*this, shape));
}
View View::shadow(const Color& c, double radius, double x, double y) const {
  return wrap(std::make_shared<GroupNode>(*this, std::vector<Filter>{ShadowFilter{c, radius, {x, y}}}));
}
View View::blur(double radius) const {
  return wrap(std::make_shared<GroupNode>(*this, std::vector<Filter>{BlurFilter{radius}}));
}
View View::compositing_group() const {
  return wrap(std::make_shared<GroupNode>(*this, std::vector<Filter>{}));
}
View View::saturation(double amount) const {
  return wrap(std::make_shared<GroupNode>(*this, std::vector<Filter>{SaturationFilter{amount}}));
}
View View::blend_mode(BlendMode mode) const {
  return wrap(std::make_shared<GroupNode>(*this, std::vector<Filter>{}, mode));
}

namespace {
View env(const View& v, std::function<void(Env&)> f) {
  return View(std::make_shared<EnvNode>(v, std::move(f)));
}
}  // namespace
View View::font(const Font& f) const {
  return env(*this, [f](Env& e) { e.font = f; });
}
View View::foreground(const Shading& s) const {
  return env(*this, [s](Env& e) { e.foreground = s; });
}
View View::line_limit(int lines) const {
  return env(*this, [lines](Env& e) { e.line_limit = lines; });
}
View View::truncation(Truncation mode) const {
  return env(*this, [mode](Env& e) { e.truncation = mode; });
}
View View::multiline_alignment(TextAlignment a) const {
  return env(*this, [a](Env& e) { e.alignment = a; });
}
View View::line_spacing(double spacing) const {
  return env(*this, [spacing](Env& e) { e.line_spacing = spacing; });
}
View View::first_paragraph_direction(TextDirection direction) const {
  return env(*this, [direction](Env& e) { e.first_paragraph = direction; });
}
View View::text_selection(bool enabled) const {
  return env(*this, [enabled](Env& e) { e.selectable = enabled; });
}
View View::selection_group(std::vector<std::string> separators) const {
  return wrap(std::make_shared<SelectionGroupNode>(*this, std::move(separators)));
}
View View::id(const std::string& i) const {
  return wrap(std::make_shared<IdNode>(*this, i));
}

// ---- shapes ----

Shape Shape::rect() {
  return {[](const Rect& r, double) { return Path::rect(r); }, 0, "rect"};
}
Shape Shape::rounded_rect(double radius, CornerStyle style) {
  return {[style](const Rect& r, double rad) { return Path::rounded_rect(r, rad, style); }, radius,
          style == CornerStyle::continuous ? "rounded" : "rounded.circular"};
}
Shape Shape::capsule() {
  return {[](const Rect& r, double) { return Path::capsule(r); }, 0, "capsule"};
}
Shape Shape::circle() {
  return {[](const Rect& r, double) {
            const double d = std::min(r.width, r.height);
            return Path::ellipse({r.mid_x() - d / 2, r.mid_y() - d / 2, d, d});
          },
          0, "circle"};
}
Shape Shape::ellipse() {
  return {[](const Rect& r, double) { return Path::ellipse(r); }, 0, "ellipse"};
}
Shape Shape::custom(std::string kind, double animatable, std::function<Path(const Rect&, double)> path) {
  return {std::move(path), animatable, std::move(kind)};
}

Transition Transition::combined(const Transition& o) const {
  auto mix = [](const TransitionState& a, const TransitionState& b) {
    return TransitionState{a.opacity * b.opacity, a.scale * b.scale, a.offset + b.offset};
  };
  return {mix(insertion, o.insertion), mix(removal, o.removal), scale_anchor};
}

}  // namespace qv::ui
