// Internals of the view tree: nodes (what a View holds), elements (a node expanded at one identity for one
// build, with its layout) and the contexts the passes share.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "qv/ui/runtime.h"
#include "qv/ui/view.h"

namespace qv::ui {

// What flows down the tree to text and symbols.
struct Env {
  Font font = Font::system(13);
  Shading foreground = Color::white();
  int line_limit = 0;
  Truncation truncation = Truncation::tail;
  TextAlignment alignment = TextAlignment::leading;
  double line_spacing = 0;
  TextDirection first_paragraph = TextDirection::natural;
  bool selectable = false;  // text below can be selected and copied
  // The selection group the texts below belong to (its element's id; 0: none).
  std::uint64_t selection_group = 0;
  friend bool operator==(const Env&, const Env&) = default;
};

struct Element;
using ElementPtr = std::unique_ptr<Element>;
class RuntimeCore;
struct Before;

struct BuildCtx {
  RuntimeCore& rt;
};

struct DrawCtx {
  RuntimeCore& rt;
};

struct Node {
  virtual ~Node() = default;
  // Expands the node at `el` (identity and environment set): makes its children.
  virtual void build(Element& el, BuildCtx& ctx) const;
  virtual Size fit(Element& el, const Proposal& p) const;
  // Places the element (and its children) in `r`, in root coordinates.
  virtual void place(Element& el, const Rect& r) const;
  virtual void draw(const Element& el, Canvas& c, DrawCtx& ctx) const;
  // Whether a point inside the element's frame hits it by itself (leaves that draw).
  virtual bool hit_self(const Element&, Point) const { return false; }
  // Transform applied to the children when drawing and hit testing (effects).
  virtual std::optional<Transform> child_transform(const Element&) const { return std::nullopt; }
  // Whether the node finds its children by position (children[0] is its content) rather than treating
  // them all alike, as stacks do.
  virtual bool positional_children() const { return false; }
  // Whether the node must be placed in every frame, even where nothing changed: it reads something
  // besides its rectangle and the tree (the time, the focus) or builds its content at layout time.
  virtual bool placed_every_frame() const { return false; }
  // Whether it draws anew whenever it is placed (the time, content built at layout time); a node placed in
  // every frame for another reason tells the runtime when it looks different (RuntimeCore::note_redrawn).
  virtual bool draws_anew_when_placed() const { return placed_every_frame(); }
  // What the node draws by itself, in root coordinates before the effects of its ancestors (nothing for
  // containers and modifiers that only draw their children).
  virtual Rect ink(const Element&) const { return {}; }
  // Whether what the node draws by itself paints every point inside `r` (its own space) fully opaque, so
  // that nothing under it shows there (an edge may run along the border of `r`).
  virtual bool paints_opaque(const Element&, const Rect&) const { return false; }
  // Whether the node clips its children to its frame; how far its filters spread paint past its content.
  virtual bool clips_children() const { return false; }
  virtual double spread(const Element&) const { return 0; }
  // Whether the node, once its animations settle, shows nothing of its content (an opacity of 0).
  virtual bool conceals_content() const { return false; }
  // What `el`, built again, draws unlike the element it replaces at the same identity (`before`, a node of
  // the same type), once placed: by itself and through what it does to its children, in the space of its
  // frame. Empty: nothing; none: it cannot tell, so all of it. Frames and animated values are compared by
  // the runtime; a node compares what it holds.
  virtual std::optional<Rect> redrawn(const Element&, const Before&) const { return std::nullopt; }
  // Where the child with explicit `id` lies or would lie, in the element's own space, when the node builds
  // its children only where they show (a lazy stack) and has not built that one.
  virtual std::optional<Rect> frame_of_unbuilt(const Element&, const std::string&) const {
    return std::nullopt;
  }
  virtual const char* kind() const = 0;
};

// What an element built again is compared with: the element it replaces at the same identity, as it was
// last placed.
struct Before {
  std::shared_ptr<const Node> node;
  Env env;
  Rect extent;
  std::shared_ptr<void> scratch;
};

// For `Node::redrawn`: a node built again that draws as the one before.
inline std::optional<Rect> nothing_redrawn() {
  return Rect{};
}

// Elements are kept from build to build: only the parts of the tree whose state changed, or whose
// timeline ticked, are built again, and the rest keeps its layout caches.
struct Element {
  Element() = default;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  ~Element();
  std::shared_ptr<const Node> node;
  std::uint64_t id = 0;
  std::string explicit_id;  // from .id(), if any
  Env env;
  Element* parent = nullptr;
  std::vector<ElementPtr> children;
  RuntimeCore* rt = nullptr;
  std::optional<Axis> stack_axis;  // of the stack this element sits in directly
  double priority = 0;
  double z = 0;
  bool leaving = false;      // a removed view still drawn by its transition
  bool needs_layout = true;  // built, or something below it built, since it was last placed
  // From its last placing: an animation ran in it or below it; a node below must be placed every frame.
  bool animating = false;
  bool live = false;
  bool fresh = true;       // never placed yet
  bool concealed = false;  // its content is hidden at rest (RuntimeCore::set_concealed)
  // Where it and its children draw, with every effect below it, in the space of `frame`.
  Rect extent;
  // Where it and its children take pointer input (their shown frames), in the space of `frame`.
  Rect reach;
  Rect frame;  // target frame from layout, root coordinates before the effects (and scrolling) above it
  Rect shown;  // frame as drawn now (animated)
  // Proposal → reply, valid until this element or one below it is built again (the last few), and the
  // layout priority it had when they were measured.
  static constexpr std::size_t kKeptFits = 8;
  std::vector<std::pair<Proposal, Size>> fits;
  double fitted_priority = 0;
  // Scratch for nodes (text layouts, shown values).
  std::shared_ptr<void> scratch;
  // Built again in place of an element at the same identity, until it is first placed.
  std::unique_ptr<Before> before;

  Size fit(const Proposal& p);
  void place(const Rect& r);
  void draw(Canvas& c, DrawCtx& ctx) const;
  Element& add_child(const View& v, std::size_t index);
  bool empty_view() const;
  // Drops the measured sizes of this element, and of every element above it unless it measures as before.
  void invalidate_fits();
  // This element and every element above it are placed again in the next layout (their sizes stand).
  void invalidate_layout();
};

// Draws `children` (in drawing order) that reach into the canvas's clip: what lies wholly outside it (rows
// scrolled out of view, parts of the window not drawn again) is skipped.
void draw_children(const std::vector<const Element*>& children, Canvas& c, DrawCtx& ctx);

// How many sizes this thread's elements have measured (not found in their caches), for tests.
long fits_computed();

// Combines identities.
std::uint64_t mix_id(std::uint64_t a, std::uint64_t b);
std::uint64_t hash_string(const std::string& s);

// Builds an element for `view` under `parent` with identity derived from `index` (or the view's own id).
ElementPtr build_element(const View& view, Element* parent, std::uint64_t id, BuildCtx& ctx);

// Services of the runtime the nodes use.
class RuntimeCore {
 public:
  virtual ~RuntimeCore() = default;
  // Animates a vector of values kept at (id, slot) towards `target`; returns what is shown now.
  // `initial`, when given, is where a value seen for the first time starts (inside an animation).
  virtual std::vector<double> animate(std::uint64_t id, int slot, const std::vector<double>& target,
                                      const std::optional<std::vector<double>>& initial = std::nullopt) = 0;
  // Whether the value at (id, slot) has reached its target (no animation runs on it).
  virtual bool settled(std::uint64_t id, int slot) const = 0;
  // An element that shows nothing of its content at rest (`hidden`) has its content neither laid out,
  // drawn nor hit, and the timelines and spinners inside it pause until it shows again.
  virtual void set_concealed(Element& el, bool hidden) = 0;
  // An element is being placed: the animated values asked for until `end_place` belong to it.
  virtual void begin_place(Element& el) = 0;
  virtual void end_place(Element& el) = 0;
  // Hidden content laid out between the two asks for no frames, shows no text field and starts no
  // animation that would keep frames coming: it only keeps its layout current.
  virtual void begin_quiet() = 0;
  virtual void end_quiet() = 0;
  virtual Scope& scope_for(std::uint64_t id) = 0;
  virtual void end_scope() = 0;
  // A part of the tree that is rebuilt on its own (a component, a timeline) starts and ends its build:
  // state read in between makes that part depend on it.
  virtual void begin_part(std::uint64_t id) = 0;
  virtual void end_part() = 0;
  // Elements come and go.
  virtual void element_built(Element* el) = 0;
  virtual void element_gone(Element* el) = 0;
  // A text shared by its view, which a layout of part of it keeps to lay it out again.
  virtual TextLayout text_layout(std::shared_ptr<const AttributedString> s, const TextStyle& style,
                                 double width) = 0;
  TextLayout text_layout(AttributedString s, const TextStyle& style, double width) {
    return text_layout(std::make_shared<const AttributedString>(std::move(s)), style, width);
  }
  virtual bool pressed(std::uint64_t id) const = 0;
  virtual bool focused_field(std::uint64_t id) const = 0;
  virtual bool fields_hosted() const = 0;
  virtual double scroll_offset(std::uint64_t id) const = 0;
  virtual void set_scroll_extent(std::uint64_t id, double extent) = 0;
  virtual ScrollProxy& scroll_proxy() = 0;
  virtual double wall_date() const = 0;
  // Another frame (layout and drawing, no rebuild) in `seconds`.
  virtual void want_tick(double seconds) = 0;
  // The timeline at `id` rebuilds its content every `seconds`; none: it is paused.
  virtual void want_timeline(std::uint64_t id, std::optional<double> seconds) = 0;
  // Records the value seen at `id` in this build; true when it differs from the last build's (the handler,
  // if any, then runs after the build). Never true for the first value.
  virtual bool value_changed(std::uint64_t id, const std::string& value,
                             const std::function<void(const std::string&, const std::string&)>& handler) = 0;
  virtual void note_appear(std::uint64_t id, const std::function<void()>& on_appear,
                           const std::function<void()>& on_disappear) = 0;
  virtual void register_explicit(const std::string& id, Element* el) = 0;
  virtual void push_animation(std::optional<Animation> a) = 0;
  virtual void pop_animation() = 0;
  virtual std::optional<Animation> animation_now() const = 0;
  virtual void register_field(Element* el, const State<std::string>& text,
                              const TextFieldOptions& options) = 0;
  virtual void build_child_late(Element& el, const View& v) = 0;
  // Builds `v` as a further child of `el` at layout time; state it reads rebuilds the part around `el`.
  virtual Element& add_child_late(Element& el, const View& v, std::size_t index) = 0;
  // The element being placed draws differently from its last frame (for nodes placed in every frame).
  virtual void note_redrawn() = 0;
  // State a node keeps at its identity across rebuilds; dropped when the view leaves the tree.
  virtual std::shared_ptr<void>& kept_at(std::uint64_t id) = 0;
  // A node that builds its children at layout time, only where they show (a lazy stack): scroll requests for
  // ids it has not built ask it where they lie (Node::frame_of_unbuilt).
  virtual void register_lazy(Element& el) = 0;
  // A child of `owner` that no longer shows goes, but the state of the views in it stays, kept by identity,
  // until the child with the same explicit id is built again (unpark) or `owner` lets it go.
  virtual void park(Element& owner, ElementPtr child) = 0;
  virtual void unpark(const Element& owner, const std::string& key) = 0;
  // Lets go of the parked children of `owner` whose explicit id `keep` refuses.
  virtual void release_parked(const Element& owner, const std::function<bool(const std::string&)>& keep) = 0;
  // The element being placed changed its size while it was placed (children measured at layout time): the
  // tree is placed again before the update ends.
  virtual void place_again(Element& el) = 0;
  // Moves the scroll view `scroll` by `dy` (its content grew or shrank above what shows); placed again.
  virtual void shift_scroll(Element& scroll, double dy) = 0;
  // The scroll view `scroll` shows another part of its content: lazy stacks inside it are placed again, and
  // the accessibility tree moves on when anything in it is named.
  virtual void scrolled(Element& scroll) = 0;
  virtual TimePoint now() const = 0;
  // The selected byte range of the text element `id`, when it holds the selection.
  virtual std::optional<std::pair<int, int>> selection_in(std::uint64_t id) const = 0;
};

// The transition of a transition node; the plain text of a text node.
const Transition& transition_of(const Node& n);
std::string text_of(const Node& n);

// A text element's laid-out text (null before it was placed) and the top-left corner it is drawn at, in
// the element's own coordinates (root coordinates before the effects of its ancestors).
const TextLayout* laid_out_text(const Element& el);
Point text_origin(const Element& el);
// `p` (root coordinates) in the space of `el`'s frame: the drawing effects of its ancestors undone.
Point to_element_space(const Element& el, Point p);

enum Slot { kSlotFrame = 0, kSlotEffect, kSlotShape, kSlotColor, kSlotTransition, kSlotShadow };

// Presented (animated) frame of an element; layout stays at the target.
Rect animate_frame(Element& el, const Rect& target);
std::vector<double> color_vec(const Color& c);
Color vec_color(const std::vector<double>& v, std::size_t at = 0);

}  // namespace qv::ui
