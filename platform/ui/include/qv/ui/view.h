// Views of the view kit: values that describe a piece of interface, rebuilt freely from state, laid out
// by proposal and reply (docs/view-kit.md), drawn through the canvas and hit-tested for input.
//
//   View row = hstack(VAlign::center, 8, {
//       symbol("sparkles").font(Font::system(11)).foreground(Ink::faint()),
//       text("Pensando…").line_limit(1),
//       spacer(),
//   }).padding(EdgeInsets::horizontal(12)).frame({}, 28);
//
// A view never stores its position. Per-view state lives in components (`component`), kept by the
// view's identity: its place in the tree, or an explicit `id`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/ui/animation.h"
#include "qv/ui/canvas.h"
#include "qv/ui/state.h"

namespace qv::ui {

// A proposed size: each dimension may be unspecified (the view's ideal size), 0 (its minimum) or
// infinite (its maximum).
struct Proposal {
  std::optional<double> width;
  std::optional<double> height;
  friend bool operator==(const Proposal&, const Proposal&) = default;
  static Proposal unspecified() { return {}; }
  static Proposal zero() { return {0.0, 0.0}; }
  static Proposal infinity() { return {kInfinity, kInfinity}; }
  static Proposal of(Size s) { return {s.width, s.height}; }
};

// Alignments are unit points: x for horizontal (0 leading, 0.5 centre, 1 trailing), y for vertical.
using Alignment = UnitPoint;
enum class HAlign { leading, center, trailing };
enum class VAlign { top, center, bottom };
enum class Axis { horizontal, vertical };

// A shape: an outline for a rectangle, with one animatable value (interpolated when the shape changes
// inside an animation).
struct Shape {
  std::function<Path(const Rect&, double animatable)> path;
  double animatable = 0;
  std::string kind;  // shapes of different kinds never interpolate

  Path path_in(const Rect& r) const { return path ? path(r, animatable) : Path(); }
  static Shape rect();
  static Shape rounded_rect(double radius, CornerStyle style = CornerStyle::continuous);
  static Shape capsule();
  static Shape circle();
  static Shape ellipse();
  // A shape drawn by `path`, whose value `animatable` animates.
  static Shape custom(std::string kind, double animatable, std::function<Path(const Rect&, double)> path);
};

struct MenuItem {
  std::string title;
  std::function<void()> action;  // empty: a disabled item
  bool checked = false;
  bool separator = false;
  std::vector<MenuItem> submenu = {};
  bool checkable = false;  // a toggle: its check mark shows `checked`, on or off
  static MenuItem divider() { return {"", nullptr, false, true}; }
  static MenuItem check(std::string title, bool on, std::function<void()> action) {
    return {std::move(title), std::move(action), on, false, {}, true};
  }
};

// A transition: how a view enters and leaves the tree inside an animation.
struct TransitionState {
  double opacity = 1;
  double scale = 1;
  Point offset;
};
struct Transition {
  TransitionState insertion;  // where an entering view starts
  TransitionState removal;    // where a leaving view ends
  UnitPoint scale_anchor = UnitPoint::center();

  static Transition identity() { return {}; }
  static Transition opacity() { return {{0, 1, {}}, {0, 1, {}}}; }
  static Transition scale(double from = 0, UnitPoint anchor = UnitPoint::center()) {
    return {{1, from, {}}, {1, from, {}}, anchor};
  }
  // Slides in from and out to an edge, by `distance` points.
  static Transition move(Point from_offset) { return {{1, 1, from_offset}, {1, 1, from_offset}}; }
  static Transition asymmetric(const Transition& in, const Transition& out) {
    return {in.insertion, out.removal, in.scale_anchor};
  }
  Transition combined(const Transition& o) const;
};

// What a tap or a drop hands to its handler.
struct DropInfo {
  std::vector<std::string> uris;  // text/uri-list entries, file:// URLs for files
  Point location;
};

struct ButtonStyle;
struct Node;
struct TextFieldOptions;
class Scope;
class ScrollProxy;

class View {
 public:
  View();  // an empty view: takes no space, draws nothing
  explicit View(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  const std::shared_ptr<const Node>& node() const { return node_; }

  // --- layout ---
  View padding(const EdgeInsets& insets) const;
  View padding(double all = 16) const { return padding(EdgeInsets::all(all)); }
  // A fixed frame: each given dimension is fixed, the others follow the content.
  View frame(std::optional<double> width, std::optional<double> height,
             Alignment alignment = Alignment::center()) const;
  // A flexible frame: clamps the proposal (and the reply) between min and max; infinity fills.
  View frame_flex(std::optional<double> min_width, std::optional<double> max_width,
                  std::optional<double> min_height, std::optional<double> max_height,
                  Alignment alignment = Alignment::center()) const;
  View fixed_size(bool horizontal = true, bool vertical = true) const;
  View layout_priority(double priority) const;
  View overlay(View content, Alignment alignment = Alignment::center()) const;
  View background(View content, Alignment alignment = Alignment::center()) const;
  View background(const Shading& fill) const;
  View offset(double x, double y) const;

  // --- effects (drawing only; layout is unchanged) ---
  View opacity(double value) const;
  View scale_effect(double scale, UnitPoint anchor = UnitPoint::center()) const {
    return scale_effect(scale, scale, anchor);
  }
  View scale_effect(double sx, double sy, UnitPoint anchor = UnitPoint::center()) const;
  View rotation_effect(double radians, UnitPoint anchor = UnitPoint::center()) const;
  View clip_shape(const Shape& shape) const;
  View clipped() const { return clip_shape(Shape::rect()); }
  View corner_radius(double radius) const {
    return clip_shape(Shape::rounded_rect(radius, CornerStyle::circular));
  }
  View shadow(const Color& color, double radius, double x = 0, double y = 0) const;
  View blur(double radius) const;
  // Flattens the subtree into one layer before the effects outside it apply.
  View compositing_group() const;
  View saturation(double amount) const;
  View blend_mode(BlendMode mode) const;
  View z_index(double z) const;

  // --- environment for text and symbols below ---
  View font(const Font& font) const;
  View foreground(const Shading& shading) const;
  View line_limit(int lines) const;
  View truncation(Truncation mode) const;
  View multiline_alignment(TextAlignment alignment) const;
  View line_spacing(double spacing) const;
  // The direction of the first paragraph of the texts below, when it goes on from a text before them (a
  // paragraph cut in pieces for cost); natural: found from their own characters.
  View first_paragraph_direction(TextDirection direction) const;
  // Texts below can be selected with the pointer (drag, or a double click for a word) and copied.
  View text_selection(bool enabled = true) const;
  // The selectable texts below select, copy and read to a screen reader as one text: one text cut into
  // pieces, stacked top to bottom in the order they are built. A nested group is a text of its own.
  // `separators[i]` is what the one text holds between the group's text i and text i + 1, which neither
  // shows (the line break where the text was cut); a separator not given is empty.
  View selection_group(std::vector<std::string> separators = {}) const;

  // --- identity and change ---
  // Gives the view an explicit identity; a new id is a new view, with fresh state.
  View id(const std::string& id) const;
  View transition(const Transition& t) const;
  // Changes inside this view animate with `animation` whenever `value` differs from the last build.
  View animation(const Animation& animation, const std::string& value) const;
  View animation(const Animation& animation, double value) const;
  // Runs `handler(old, new)` when `value` changes between builds; never for the first value.
  View on_change(const std::string& value,
                 std::function<void(const std::string&, const std::string&)> handler) const;
  View on_change(double value, std::function<void(double, double)> handler) const;
  View on_appear(std::function<void()> action) const;
  View on_disappear(std::function<void()> action) const;

  // --- input and accessibility ---
  View allows_hit_testing(bool enabled) const;
  View content_shape(const Shape& shape) const;
  View on_tap(std::function<void()> action, int count = 1) const;
  // Secondary (right) clicks; the host shows no menu for it.
  View on_secondary_tap(std::function<void(Point)> action) const;
  View on_hover(std::function<void(bool)> action) const;
  View help(const std::string& tooltip) const;
  View context_menu(std::function<std::vector<MenuItem>()> items) const;
  // File drops (text/uri-list). `targeted` is true while a drag is over the view; the handler returns
  // whether it took the drop.
  View on_drop(std::function<bool(const DropInfo&)> handler, std::optional<State<bool>> targeted = {}) const;
  // The same, with `targeted` called with true when a drag comes over the view and with false when it
  // leaves or drops (before the handler runs): a drag over the view can act before any drop.
  View on_drop(std::function<bool(const DropInfo&)> handler, std::function<void(bool)> targeted) const;
  View accessibility_label(const std::string& label) const;
  View accessibility_hidden(bool hidden = true) const;

 private:
  View wrap(std::shared_ptr<const Node> modifier) const;
  std::shared_ptr<const Node> node_;
};

// --- leaves ---
View text(const AttributedString& s);
// A text that shares `s`, which must never change, instead of copying it: a long text that one build after
// another shows costs no copy.
View text(std::shared_ptr<const AttributedString> s);
// Draws one of the kit's symbols at the environment's font size, weight and foreground.
View symbol(const std::string& name);
enum class ContentMode { fit, fill };
// An image at its own size, or (resizable) stretched to the proposal; with a content mode it keeps its
// aspect ratio, fitting inside or filling (and overflowing) the frame.
View image(const Image& image, bool resizable = false, std::optional<ContentMode> mode = std::nullopt);
View spacer(double min_length = 8);
View color(const Shading& fill);  // fills whatever it is offered
View fill(const Shape& shape, const Shading& shading);
View stroke(const Shape& shape, const Shading& shading, const StrokeStyle& style);
// Stroke kept inside the shape's rectangle.
View stroke_border(const Shape& shape, const Shading& shading, double width);
// A canvas that fills what it is offered and draws with `draw(canvas, size)` every frame.
View canvas_view(std::function<void(Canvas&, Size)> draw);
View progress_spinner(double size = 16);
View divider();

// --- containers ---
View vstack(HAlign alignment, double spacing, std::vector<View> children);
View hstack(VAlign alignment, double spacing, std::vector<View> children);
View vstack(std::vector<View> children);  // centred, spacing 8
View hstack(std::vector<View> children);  // centred, spacing 8
View zstack(Alignment alignment, std::vector<View> children);
// The identities of a list's items from their keys: each key as it is, and a key that comes again made unique
// by its occurrence ("k", "k#2", "k#3", …, passing over keys the list holds itself), so that every item keeps
// a view and a state of its own even where the data repeats a key.
std::vector<std::string> unique_ids(std::vector<std::string> keys);
// Children of `items`, each with identity `key(item)` (unique_ids), so state follows the item, not its
// position.
template <class Item, class Key, class Build>
std::vector<View> for_each(const std::vector<Item>& items, Key key, Build build) {
  std::vector<std::string> ids;
  ids.reserve(items.size());
  for (const auto& it : items) ids.emplace_back(key(it));
  ids = unique_ids(std::move(ids));
  std::vector<View> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out.push_back(build(items[i]).id(ids[i]));
  return out;
}
// A vertical stack, inside a scroll view, whose `count` rows are built, laid out and drawn only near the part
// that shows: row i is `row_at(i)` with identity `id_at(i)` (unique_ids), so its state follows its id and
// survives scrolling out of view and back. Rows never built count with the mean height of those measured; a
// scroll proxy's scroll_to reaches them by id.
View lazy_vstack(HAlign alignment, double spacing, std::size_t count,
                 std::function<std::string(std::size_t)> id_at, std::function<View(std::size_t)> row_at);
template <class Item, class Key, class Build>
View lazy_vstack(HAlign alignment, double spacing, std::vector<Item> items, Key key, Build build) {
  auto shared = std::make_shared<const std::vector<Item>>(std::move(items));
  return lazy_vstack(
      alignment, spacing, shared->size(),
      [shared, key](std::size_t i) { return std::string(key((*shared)[i])); },
      [shared, build](std::size_t i) { return build((*shared)[i]); });
}
// A grid of `columns` flexible columns filled row by row.
View vgrid(int columns, double h_spacing, double v_spacing, std::vector<View> children);
View scroll_view(Axis axis, View content, bool shows_indicators = false);
// Scrolls both ways (code that neither wraps nor truncates).
View scroll_view_both(View content, bool shows_indicators = false);
// Builds content with a proxy that scrolls the enclosing scroll views to a child's id.
View scroll_reader(std::function<View(ScrollProxy&)> build);
View geometry_reader(std::function<View(Size)> build);

struct TimelineContext {
  double date = 0;  // seconds since 2001-01-01 00:00:00 UTC of this tick
};
// Rebuilds `build` on every tick at least `min_interval` seconds apart, while not paused.
View timeline_view(double min_interval, bool paused, std::function<View(const TimelineContext&)> build);

// --- controls ---
struct ButtonConfiguration {
  View label;
  bool pressed = false;
};
struct ButtonStyle {
  std::function<View(const ButtonConfiguration&)> make_body;
  static ButtonStyle plain();
};
View button(View label, std::function<void()> action, const ButtonStyle& style = ButtonStyle::plain());

struct TextFieldOptions {
  std::string placeholder = {};
  int min_lines = 1;
  int max_lines = 1;
  std::function<void()> on_submit = {};  // Return (Shift+Return adds a line)
  // A focus binding: true while the field has the keyboard; setting it to true gives the field the keyboard.
  std::optional<State<bool>> focused = std::nullopt;
};
View text_field(State<std::string> text, TextFieldOptions options);

// --- state ---
// What a component's body gets: per-view state by call order and observation of models.
class Scope {
 public:
  virtual ~Scope() = default;
  template <class T>
  State<T> state(T initial) {
    auto cell = cell_at(next_slot_++);
    if (!cell || !std::dynamic_pointer_cast<detail::Cell<T>>(cell)) {
      cell = std::make_shared<detail::Cell<T>>(std::move(initial));
      store_cell(next_slot_ - 1, cell);
    }
    return State<T>(std::static_pointer_cast<detail::Cell<T>>(cell));
  }
  // Rebuilds this view whenever `model` reports a change, as long as the view exists.
  virtual void observe(Observable& model) = 0;
  // Posts `task` to run after this build on the main thread (for handlers that change state).
  virtual void post(std::function<void()> task) = 0;

 protected:
  virtual std::shared_ptr<detail::CellBase> cell_at(int slot) = 0;
  virtual void store_cell(int slot, std::shared_ptr<detail::CellBase> cell) = 0;
  int next_slot_ = 0;
};
// A view with state: `body` runs at each build with the state kept for this view's identity.
View component(std::function<View(Scope&)> body);

class ScrollProxy {
 public:
  virtual ~ScrollProxy() = default;
  // Scrolls so that the child with `id` sits at `anchor` of the visible area (top by default).
  virtual void scroll_to(const std::string& id, UnitPoint anchor = UnitPoint::top()) = 0;
};

}  // namespace qv::ui
