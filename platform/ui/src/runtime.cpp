// The view runtime: builds, lays out, animates, draws and routes input for one hosted tree.
#include "qv/ui/runtime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "input_p.h"
#include "selection_p.h"

namespace qv::ui {

struct TransitionNode;

namespace {

double seconds(Duration d) {
  return std::chrono::duration<double>(d).count();
}

double system_date_2001() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() - 978307200.0;
}

const InputNode* as_input(const Element& el) {
  return dynamic_cast<const InputNode*>(el.node.get());
}

// Whether anything in the subtree at `el` shows in the accessibility tree or names what does there.
bool speaks(const Element& el) {
  const std::string_view kind = el.node->kind();
  if (kind == "text" || kind == "textfield") return true;
  if (kind == "input" || kind == "button")
    if (const auto* in = as_input(el);
        in && (in->is_button || in->a11y_label || in->a11y_hidden || !in->help.empty()))
      return true;
  for (const auto& c : el.children)
    if (speaks(*c)) return true;
  return false;
}

// Children in the order they are drawn.
std::vector<Element*> draw_order(const Element& el) {
  std::vector<Element*> out;
  for (const auto& c : el.children) out.push_back(c.get());
  const std::string_view kind = el.node->kind();
  if (kind == "background" && out.size() == 2) std::swap(out[0], out[1]);
  if (kind == "zstack")
    std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->z < b->z; });
  return out;
}

struct Sink final : detail::StateSink {
  std::function<void(detail::CellBase&)> fire;
  void state_changed(detail::CellBase& cell) override {
    if (fire) fire(cell);
  }
};

// The identity of the root builder as a reader of state: a change it read rebuilds the whole tree.
constexpr std::uint64_t kRootPart = 0;

}  // namespace

struct ViewRuntime::Impl final : RuntimeCore, ScrollProxy, detail::ReadTracker {
  Impl(Scheduler& s, std::function<View()> r)
      : sched(s), root_fn(std::move(r)), sink(std::make_shared<Sink>()) {}
  ~Impl() override {
    // Elements leave the maps as they go; the maps must outlive them.
    ghosts.clear();
    root.reset();
  }

  Scheduler& sched;
  std::function<View()> root_fn;
  Size size{100, 100};
  std::function<double()> wall = system_date_2001;
  std::function<void()> redraw;
  std::shared_ptr<Sink> sink;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  // Every live element by identity (the last built, where two share one).
  std::unordered_map<std::uint64_t, Element*> elements;
  ElementPtr root;
  bool dirty = true;
  // Parts (components, timelines, buttons) to build again on their own at the next update.
  std::unordered_set<std::uint64_t> dirty_parts, parts_taken;
  // A frame without any rebuild (scrolling, focus, size, a text field's text).
  bool frame_wanted = false;
  // The parts whose build is running, innermost last; reads of state go to the innermost.
  std::vector<std::uint64_t> parts;
  // Identities that left the tree in a rebuild; what they kept is dropped after the next layout unless
  // they came back (views built at layout time, inside geometry readers, come back only then).
  std::vector<std::uint64_t> gone_candidates;
  struct Timeline {
    double interval;
    TimePoint last;
    // Whether it waits inside hidden content; found again after it is built or content hides or shows.
    std::optional<bool> paused;
  };
  std::unordered_map<std::uint64_t, Timeline> timelines;
  bool posted = false;
  bool layout_dirty = true;
  int builds = 0;
  // Moves on whenever the accessibility tree may have changed (see accessibility_version()).
  std::uint64_t a11y_version = 0;
  std::optional<Animation> pending_anim;
  std::optional<Animation> build_anim;
  std::vector<std::optional<Animation>> anim_stack;
  std::uint64_t frame_no = 0;
  bool animating = false;
  TimePoint frame_time{};

  struct Rec {
    std::vector<double> from, target;
    TimePoint start{};
    std::optional<Animation> anim;
  };
  std::unordered_map<std::uint64_t, Rec> recs;
  // The animated values each element asked for when it was last placed: one it no longer asks for is
  // dropped then, and all of them when the element leaves the tree. An element that is not placed again
  // (hidden, or unchanged) keeps them.
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> rec_keys;
  // Keys asked for by the elements being placed, innermost last, and where each element's own begin.
  std::vector<std::uint64_t> place_keys;
  std::vector<std::size_t> place_marks;
  // Elements whose content is hidden at rest (see `set_concealed`).
  std::unordered_set<std::uint64_t> concealed;

  struct Comp {
    std::uint64_t id = 0;
    std::vector<std::shared_ptr<detail::CellBase>> cells;
    std::map<Observable*, Connection> obs;
    std::set<Observable*> seen;
  };
  std::unordered_map<std::uint64_t, Comp> comps;

  struct ScopeImpl final : Scope {
    Impl* rt;
    Comp* comp;
    ScopeImpl(Impl* r, Comp* c) : rt(r), comp(c) {}
    void observe(Observable& model) override {
      comp->seen.insert(&model);
      if (!comp->obs.count(&model)) {
        // A change of the model rebuilds this component alone.
        std::weak_ptr<bool> w = rt->alive;
        Impl* impl = rt;
        const std::uint64_t id = comp->id;
        comp->obs.emplace(&model, model.observe([w, impl, id] {
          if (!w.expired()) impl->mark_part(id);
        }));
      }
    }
    void post(std::function<void()> task) override { rt->after_build.push_back(std::move(task)); }

   protected:
    std::shared_ptr<detail::CellBase> cell_at(int slot) override {
      return slot < int(comp->cells.size()) ? comp->cells[slot] : nullptr;
    }
    void store_cell(int slot, std::shared_ptr<detail::CellBase> cell) override {
      if (int(comp->cells.size()) <= slot) comp->cells.resize(slot + 1);
      cell->sink = rt->sink;
      comp->cells[slot] = std::move(cell);
    }
  };
  std::vector<std::unique_ptr<ScopeImpl>> scopes;

  struct Seen {
    std::string value;
  };
  std::unordered_map<std::uint64_t, Seen> values;
  struct Appear {
    std::function<void()> disappear;
  };
  std::unordered_map<std::uint64_t, Appear> appeared;
  std::vector<std::function<void()>> after_build;
  std::unordered_map<std::string, Element*> explicit_ids;

  std::unordered_map<std::uint64_t, double> scroll_offsets, scroll_extents;
  std::vector<std::pair<std::string, UnitPoint>> scroll_requests;

  std::optional<double> tick_interval;
  TaskId tick_task = 0;
  // When the next tick is due, and when the timer fires (later, when a host's frames serve the ticks).
  TimePoint tick_due{}, timer_at{};
  // A host's frame period when its frame clock serves ticks (serve_ticks); zero when it does not.
  Duration frame_period{};

  std::optional<std::uint64_t> pressed_id, down_id;
  std::unordered_map<std::uint64_t, std::function<void(bool)>> hovered;
  std::uint64_t last_tap_id = 0;
  InputTime last_tap_time{};
  int tap_count = 0;
  std::function<void(bool)> drop_targeted;
  std::uint64_t drop_target_id = 0;

  std::vector<TextFieldSlot> fields;
  std::optional<std::uint64_t> focused;

  struct Ghost {
    ElementPtr owned;  // set only while between trees
    Element* el;       // owned by its parent's children otherwise
    Element* trans;    // the transition inside it
    std::uint64_t parent_id;
    std::size_t index;
    std::vector<double> from, to;
    TimePoint start;
    Animation anim;
  };
  std::vector<Ghost> ghosts;

  // ---- invalidation ----
  // The whole tree is built again.
  void mark_dirty() {
    dirty = true;
    schedule_update();
  }
  // The part at `id` (a component, a timeline, a button's body) is built again, alone.
  void mark_part(std::uint64_t id) {
    if (id == kRootPart) return mark_dirty();
    dirty_parts.insert(id);
    schedule_update();
  }
  // Layout and drawing again, with no rebuild.
  void want_frame() {
    frame_wanted = true;
    schedule_update();
  }
  void schedule_update() {
    if (auto a = current_transaction()) pending_anim = a;
    if (posted) return;
    posted = true;
    std::weak_ptr<bool> w = alive;
    sched.post([this, w] {
      if (w.expired()) return;
      posted = false;
      if (redraw)
        redraw();
      else
        update();
    });
  }

  void cell_changed(detail::CellBase& cell) {
    // The views that read the cell in their last build are built again; they record their reads anew.
    auto readers = std::exchange(cell.readers, {});
    for (std::uint64_t id : readers) mark_part(id);
    // A text field reads its text when it is measured.
    for (const auto& f : fields)
      if (f.text.same_as(cell))
        if (auto it = elements.find(f.id); it != elements.end()) it->second->invalidate_fits();
    // A focus binding set to true brings the keyboard to its field.
    for (const auto& f : fields)
      if (f.options.focused && f.options.focused->same_as(cell) && **f.options.focused && focused != f.id) {
        focus(f.id);
        break;
      }
    want_frame();
  }

  // Moves the keyboard focus, telling the bindings of the field that loses it and the one that gets it.
  void focus(std::optional<std::uint64_t> id);
  std::optional<TextFieldSlot> field_copy(std::optional<std::uint64_t> id) const {
    for (const auto& f : fields)
      if (id && f.id == *id) return f;
    return std::nullopt;
  }

  // ---- ReadTracker ----
  void read(detail::CellBase& cell) override {
    if (cell.sink.lock() != sink) return;
    const std::uint64_t part = parts.empty() ? kRootPart : parts.back();
    if (std::find(cell.readers.begin(), cell.readers.end(), part) == cell.readers.end())
      cell.readers.push_back(part);
  }

  // ---- RuntimeCore ----
  void begin_part(std::uint64_t id) override { parts.push_back(id); }
  void end_part() override { parts.pop_back(); }
  void element_built(Element* el) override { elements[el->id] = el; }
  void element_gone(Element* el) override {
    auto it = elements.find(el->id);
    if (it != elements.end() && it->second == el) elements.erase(it);
  }
  std::vector<double> animate(std::uint64_t id, int slot, const std::vector<double>& target,
                              const std::optional<std::vector<double>>& initial) override {
    const std::uint64_t key = rec_key(id, slot);
    if (!place_marks.empty()) place_keys.push_back(key);
    const auto anim = animation_now();
    auto it = recs.find(key);
    // A view laid out in a new frame moves in the accessibility tree too.
    if (slot == kSlotFrame && (it == recs.end() || it->second.target != target)) ++a11y_version;
    if (it == recs.end() || it->second.anim || it->second.target != target) note_own_change();
    if (it == recs.end()) {
      Rec r;
      r.target = target;
      if (initial && anim && initial->size() == target.size()) {
        r.from = *initial;
        r.anim = anim;
        r.start = frame_time;
      }
      it = recs.emplace(key, std::move(r)).first;
      return present(it->second);
    }
    Rec& r = it->second;
    if (r.target.size() != target.size()) {
      r = Rec{{}, target, {}, std::nullopt};
      return target;
    }
    if (r.target != target) {
      if (anim) {
        r.from = present(r);
        r.start = frame_time;
        r.anim = anim;
      } else {
        r.anim.reset();
      }
      r.target = target;
    }
    return present(r);
  }

  static std::uint64_t rec_key(std::uint64_t id, int slot) { return mix_id(id, std::uint64_t(slot) + 77); }
  bool settled(std::uint64_t id, int slot) const override {
    auto it = recs.find(rec_key(id, slot));
    return it == recs.end() || !it->second.anim;
  }
  // Elements placed in the last layout, and whether an animation ran in the element being placed, for
  // each element being placed, innermost last.
  long placed = 0;
  std::vector<bool> place_animating;
  // Per element being placed: where it drew before, and whether what it draws by itself changed (then
  // its whole extent, before and after, is damaged, and the elements below it are covered by that).
  struct Placing {
    Rect before;
    bool fresh, changed, covered;
  };
  std::vector<Placing> placing;
  int changed_open = 0;
  void note_own_change() {
    if (placing.empty() || placing.back().changed) return;
    placing.back().changed = true;
    if (!placing.back().covered) ++changed_open;
  }
  void begin_place(Element& el) override {
    // A view built again in place of one that drew there is compared with it when placed.
    const bool fresh = el.fresh && !el.before;
    placing.push_back({el.before ? el.before->extent : el.extent, fresh, false, changed_open > 0});
    // Its ancestors' effects apply to what its children damage from now on.
    el.fresh = false;
    // A view placed for the first time, or one that draws what changes with every frame, draws anew.
    if (fresh || el.node->draws_anew_when_placed()) note_own_change();
    ++placed;
    place_marks.push_back(place_keys.size());
    place_animating.push_back(animating);
    animating = false;
  }
  void end_place(Element& el) override {
    el.animating = animating;
    animating = place_animating.back() || animating;
    place_animating.pop_back();
    el.live = el.node->placed_every_frame();
    if (!el.live && !el.concealed)
      for (const auto& c : el.children) el.live = el.live || (c->live && !c->leaving);
    if (el.before) {
      const std::optional<Rect> part = el.node->redrawn(el, *el.before);
      el.before.reset();
      if (!part)
        note_own_change();
      else if (!part->empty() && !placing.back().changed && !placing.back().covered)
        add_damage(to_root(el.parent, *part));
    }
    el.extent = extent_of(el);
    el.reach = el.shown;
    for (const auto& c : el.children)
      if (!c->leaving) el.reach = unite(el.reach, lift(el, c->reach));
    const Placing p = placing.back();
    placing.pop_back();
    if (p.changed && !p.covered) {
      --changed_open;
      add_damage(to_root(el.parent, p.fresh ? el.extent : unite(p.before, el.extent)));
    }
    const std::size_t mark = place_marks.back();
    place_marks.pop_back();
    auto& kept = rec_keys[el.id];
    const auto first = place_keys.begin() + std::ptrdiff_t(mark);
    for (std::uint64_t k : kept)
      if (std::find(first, place_keys.end(), k) == place_keys.end()) recs.erase(k);
    kept.assign(first, place_keys.end());
    place_keys.resize(mark);
  }
  int quiet = 0;
  std::vector<bool> quiet_animating;
  void begin_quiet() override {
    ++quiet;
    quiet_animating.push_back(animating);
  }
  void end_quiet() override {
    --quiet;
    animating = quiet_animating.back();
    quiet_animating.pop_back();
  }
  void set_concealed(Element& el, bool hidden) override {
    if (el.concealed != hidden)
      for (auto& [id, t] : timelines) t.paused.reset();
    el.concealed = hidden;
    if (hidden)
      concealed.insert(el.id);
    else
      concealed.erase(el.id);
  }
  // ---- damage: what changed on screen since the host last asked ----
  // Kept as a few boxes, so that two small things moving far apart (two orbs) are not drawn again with
  // everything between them.
  std::vector<Rect> damage;
  bool damage_all = true;
  void add_damage(Rect r) {
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height)) {
      damage_all = true;
      return;
    }
    if (r.empty()) return;
    const auto area = [](const Rect& b) { return b.width * b.height; };
    // A box joins another when their union is not much larger than the two apart; that may let the union
    // join a third.
    for (bool merged = true; merged;) {
      merged = false;
      for (auto it = damage.begin(); it != damage.end(); ++it) {
        const Rect u = unite(*it, r);
        if (area(u) <= 1.25 * (area(*it) + area(r))) {
          r = u;
          damage.erase(it);
          merged = true;
          break;
        }
      }
    }
    damage.push_back(r);
    if (damage.size() > kDamageBoxes) {
      damage.assign(1, unite(damage));
    }
  }
  static constexpr std::size_t kDamageBoxes = 4;
  // The box around `r` under `t`: the box of its four corners (as of the rectangle's path, transformed),
  // without building the path.
  static Rect transformed(const Transform& t, const Rect& r) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
    for (const Point corner :
         {Point{r.x, r.y}, Point{r.max_x(), r.y}, Point{r.max_x(), r.max_y()}, Point{r.x, r.max_y()}}) {
      const Point p = t.apply(corner);
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    if (x0 > x1) return {};
    return {x0, y0, x1 - x0, y1 - y0};
  }
  // `r`, in the space of `a`'s children, in the space of `a`'s frame: its effects, clip and filters applied.
  static Rect lift(const Element& a, Rect r) {
    if (a.fresh) return r;  // never placed: no effect values yet
    if (auto t = a.node->child_transform(a)) r = transformed(*t, r);
    if (a.node->clips_children()) r = intersect(r, a.shown);
    if (const double s = a.node->spread(a); s > 0) r = r.inset(-s);
    return r;
  }
  // `r`, in the space of `a`'s children, in root coordinates (where it is drawn).
  static Rect to_root(const Element* a, Rect r) {
    for (; a && !r.empty(); a = a->parent) r = lift(*a, r);
    return r;
  }
  static Rect children_extent(const Element& el) {
    Rect r;
    for (const auto& c : el.children) r = unite(r, c->extent);
    return r;
  }
  static Rect extent_of(const Element& el) { return unite(el.node->ink(el), lift(el, children_extent(el))); }

  // Whether `el` sits inside content hidden at rest.
  bool in_concealed(const Element* el) const {
    if (concealed.empty()) return false;
    for (const Element* a = el->parent; a; a = a->parent)
      if (a->concealed) return true;
    return false;
  }
  // Hidden content about to show again (its element built anew, no longer at opacity 0) has its timelines
  // built at once with the current date, before it is laid out for its first visible frame.
  void resume_shown() {
    for (std::uint64_t id : concealed) {
      auto it = elements.find(id);
      if (it == elements.end() || it->second->node->conceals_content()) continue;
      for (const auto& [tid, t] : timelines)
        if (auto te = elements.find(tid); te != elements.end() && inside(te->second, it->second))
          dirty_parts.insert(tid);
    }
    if (!dirty_parts.empty()) rebuild_parts();
  }

  std::vector<double> present(Rec& r) {
    if (!r.anim) return r.target;
    const double t = seconds(frame_time - r.start);
    if (t >= r.anim->settle_time()) {
      r.anim.reset();
      return r.target;
    }
    animating = true;
    const double k = r.anim->progress(t);
    std::vector<double> out(r.target.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = r.from[i] + (r.target[i] - r.from[i]) * k;
    return out;
  }

  Scope& scope_for(std::uint64_t id) override {
    Comp& c = comps[id];
    c.id = id;
    c.seen.clear();
    scopes.push_back(std::make_unique<ScopeImpl>(this, &c));
    return *scopes.back();
  }
  void end_scope() override {
    Comp* c = scopes.back()->comp;
    // Models this build no longer observes are let go.
    for (auto it = c->obs.begin(); it != c->obs.end();)
      it = c->seen.count(it->first) ? std::next(it) : c->obs.erase(it);
    scopes.pop_back();
  }

  long text_layouts = 0;
  // Shaped text is shared by its words, style and width (TextLayout keeps it).
  TextLayout text_layout(std::shared_ptr<const AttributedString> s, const TextStyle& st,
                         double width) override {
    ++text_layouts;
    return TextLayout(std::move(s), st, width);
  }

  bool pressed(std::uint64_t id) const override { return pressed_id == id; }
  // A button's body is built again when it is pressed or let go.
  void set_pressed(std::optional<std::uint64_t> id) {
    for (auto b : {pressed_id, id})
      if (b)
        if (auto it = elements.find(*b); it != elements.end() && !it->second->children.empty())
          mark_part(it->second->children[0]->id);
    pressed_id = id;
  }
  bool focused_field(std::uint64_t id) const override { return focused == id; }
  bool fields_hosted() const override { return hosted_fields; }
  bool hosted_fields = false;
  double scroll_offset(std::uint64_t id) const override {
    auto it = scroll_offsets.find(id);
    return it == scroll_offsets.end() ? 0 : it->second;
  }
  void set_scroll_extent(std::uint64_t id, double extent) override { scroll_extents[id] = extent; }
  ScrollProxy& scroll_proxy() override { return *this; }
  void scroll_to(const std::string& id, UnitPoint anchor) override {
    scroll_requests.emplace_back(id, anchor);
    layout_dirty = true;
    want_frame();
  }
  double wall_date() const override { return wall(); }
  void want_tick(double s) override {
    if (quiet) return;
    tick_interval = tick_interval ? std::min(*tick_interval, s) : s;
  }
  void want_timeline(std::uint64_t id, std::optional<double> s) override {
    if (s)
      timelines[id] = {*s, frame_time, std::nullopt};
    else
      timelines.erase(id);
  }
  bool value_changed(std::uint64_t id, const std::string& value,
                     const std::function<void(const std::string&, const std::string&)>& handler) override {
    auto [it, fresh] = values.try_emplace(id, Seen{value});
    if (fresh || it->second.value == value) return false;
    std::string old = std::exchange(it->second.value, value);
    if (handler) after_build.push_back([handler, old, value] { handler(old, value); });
    return true;
  }
  void note_appear(std::uint64_t id, const std::function<void()>& on_appear,
                   const std::function<void()>& on_disappear) override {
    auto [it, fresh] = appeared.try_emplace(id);
    it->second.disappear = on_disappear;
    if (fresh && on_appear) after_build.push_back(on_appear);
  }
  void register_explicit(const std::string& id, Element* el) override { explicit_ids[id] = el; }
  void push_animation(std::optional<Animation> a) override { anim_stack.push_back(a); }
  void pop_animation() override { anim_stack.pop_back(); }
  std::optional<Animation> animation_now() const override {
    for (auto it = anim_stack.rbegin(); it != anim_stack.rend(); ++it)
      if (*it) return *it;
    return build_anim;
  }
  void register_field(Element* el, const State<std::string>& text, const TextFieldOptions& options) override {
    if (quiet) return;
    fields.push_back({el->id, scrolled_frame(*el), text, options, focused == el->id});
  }
  void note_redrawn() override { note_own_change(); }

  // ---- lazy stacks ----
  std::unordered_map<std::uint64_t, std::shared_ptr<void>> kept;
  std::unordered_set<std::uint64_t> lazies;
  // Children that no longer show, by owner and explicit id: the identities of the views that were in them,
  // whose state stays until they are built again or let go.
  std::unordered_map<std::uint64_t, std::unordered_map<std::string, std::vector<std::uint64_t>>> parked;
  std::unordered_set<std::uint64_t> parked_ids;
  std::vector<std::uint64_t> placed_again;
  std::shared_ptr<void>& kept_at(std::uint64_t id) override { return kept[id]; }
  void register_lazy(Element& el) override { lazies.insert(el.id); }
  void park(Element& owner, ElementPtr child) override {
    std::vector<std::uint64_t> ids;
    collect_ids(child.get(), ids);
    forget_explicit(child.get());
    // Leaving views inside go with it; timelines inside wait until it is built again.
    for (auto& g : ghosts)
      if (g.el && inside(g.el, child.get())) g.el = nullptr;
    ghosts.erase(std::remove_if(ghosts.begin(), ghosts.end(), [](auto& g) { return !g.el; }), ghosts.end());
    for (std::uint64_t id : ids) {
      timelines.erase(id);
      concealed.erase(id);
      parked_ids.insert(id);
    }
    add_damage(to_root(&owner, child->extent));
    ++a11y_version;
    auto& slot = parked[owner.id][child->explicit_id];
    slot.insert(slot.end(), ids.begin(), ids.end());
  }
  // The identities parked under `key` leave the parked set: what is not built again is dropped after layout.
  void let_go(std::vector<std::uint64_t>& ids) {
    for (std::uint64_t id : ids) parked_ids.erase(id);
    gone_candidates.insert(gone_candidates.end(), ids.begin(), ids.end());
  }
  void unpark(const Element& owner, const std::string& key) override {
    auto o = parked.find(owner.id);
    if (o == parked.end()) return;
    if (auto it = o->second.find(key); it != o->second.end()) {
      let_go(it->second);
      o->second.erase(it);
    }
  }
  void release_parked(const Element& owner, const std::function<bool(const std::string&)>& keep) override {
    auto o = parked.find(owner.id);
    if (o == parked.end()) return;
    for (auto it = o->second.begin(); it != o->second.end();) {
      if (keep(it->first)) {
        ++it;
        continue;
      }
      let_go(it->second);
      it = o->second.erase(it);
    }
  }
  void place_again(Element& el) override { placed_again.push_back(el.id); }
  void shift_scroll(Element& scroll, double dy) override {
    scroll_offsets[scroll.id] = scroll_offset(scroll.id) + dy;
    scroll.invalidate_layout();
    add_damage(to_root(scroll.parent, scroll.extent));
    placed_again.push_back(scroll.id);
  }
  void scrolled(Element& scroll) override {
    // The views inside moved on screen without being laid out again: a screen reader must hear where.
    if (speaks(scroll)) ++a11y_version;
    for (std::uint64_t id : lazies) {
      auto it = elements.find(id);
      if (it == elements.end()) continue;
      for (Element* a = it->second->parent; a; a = a->parent)
        if (dynamic_cast<const ScrollNode*>(a->node.get())) {
          if (a == &scroll) it->second->invalidate_layout();
          break;
        }
    }
  }
  void build_child_late(Element& el, const View& v) override {
    for (auto& c : el.children) collect_ids(c.get(), gone_candidates);
    el.children.clear();
    BuildCtx ctx{*this};
    el.children.push_back(build_element(v, &el, mix_id(el.id, 1), ctx));
  }
  Element& add_child_late(Element& el, const View& v, std::size_t index) override {
    detail::ReadTracker* outer = std::exchange(detail::current_read_tracker(), this);
    std::uint64_t reader = kRootPart;
    for (const Element* a = &el; a; a = a->parent)
      if (timelines.count(a->id) || comps.count(a->id)) {
        reader = a->id;
        break;
      }
    begin_part(reader);
    Element& child = el.add_child(v, index);
    end_part();
    detail::current_read_tracker() = outer;
    return child;
  }
  TimePoint now() const override { return frame_time; }
  std::optional<std::pair<int, int>> selection_in(std::uint64_t id) const override {
    return selection.range_in(id);
  }

  // ---- text selection ----
  TextSelection selection;
  std::function<void()> selection_hook;
  std::function<void(const std::string&)> link_handler;
  bool selection_built_again() const {
    if (!selection.holder()) return false;
    auto it = elements.find(selection.holder());
    return it == elements.end() || it->second->needs_layout || it->second->leaving;
  }
  // The highlight changed: draw again (no rebuild needed) and tell the host.
  void selection_changed() {
    damage_all = true;
    // Drawn in a frame of its own: the change comes in the middle of input or of an update.
    want_frame();
    if (selection_hook) selection_hook();
  }

  // ---- frames ----
  static void collect(Element* el, std::unordered_map<std::uint64_t, Element*>& out) {
    out[el->id] = el;
    for (auto& c : el->children) collect(c.get(), out);
  }
  static void collect_ids(const Element* el, std::vector<std::uint64_t>& out) {
    out.push_back(el->id);
    for (const auto& c : el->children) collect_ids(c.get(), out);
  }

  // The explicit ids of the views in the subtree at `el`, which is going, are let go.
  void forget_explicit(const Element* el) {
    if (!el->explicit_id.empty())
      if (auto it = explicit_ids.find(el->explicit_id); it != explicit_ids.end() && it->second == el)
        explicit_ids.erase(it);
    for (const auto& c : el->children) forget_explicit(c.get());
  }

  // Takes `el` out of its parent's children, handing over ownership.
  static ElementPtr detach(Element* el) {
    ElementPtr out;
    if (!el->parent) return out;
    auto& kids = el->parent->children;
    for (auto& k : kids)
      if (k.get() == el) out = std::move(k);
    kids.erase(std::remove(kids.begin(), kids.end(), nullptr), kids.end());
    return out;
  }

  static bool inside(const Element* el, const Element* top) {
    for (; el; el = el->parent)
      if (el == top) return true;
    return false;
  }

  // Builds the whole tree again from the root builder.
  void rebuild() {
    dirty = false;
    ++a11y_version;
    dirty_parts.clear();
    if (root) collect_ids(root.get(), gone_candidates);
    auto run = [&] {
      BuildCtx ctx{*this};
      return build_element(root_fn(), nullptr, 1, ctx);
    };
    replace(nullptr, run);
  }

  // Builds again the parts marked since the last update, each alone; a part inside another that is
  // built again goes with it.
  void rebuild_parts() {
    // The marks are taken (the set's buckets are kept for the next ones).
    parts_taken.clear();
    std::swap(parts_taken, dirty_parts);
    std::vector<Element*> todo;
    for (std::uint64_t id : parts_taken)
      if (auto it = elements.find(id); it != elements.end()) todo.push_back(it->second);
    // Which parts to build is settled before any is built: building one frees the elements below it,
    // which may be marked too.
    std::vector<std::uint64_t> keep;
    for (Element* el : todo) {
      bool covered = false, leaving = false;
      for (const Element* a = el; a; a = a->parent) {
        leaving = leaving || a->leaving;
        if (a != el && std::find(todo.begin(), todo.end(), a) != todo.end()) covered = true;
      }
      if (!covered && !leaving) keep.push_back(el->id);  // leaving views are no longer built
    }
    for (std::uint64_t id : keep) {
      auto found = elements.find(id);
      if (found == elements.end()) continue;
      Element* el = found->second;
      // A part that names nothing, before and after (a timeline's drawing), leaves the accessibility tree.
      const bool spoke = speaks(*el);
      for (auto& c : el->children) collect_ids(c.get(), gone_candidates);
      replace(el, [&, el] {
        BuildCtx ctx{*this};
        el->children.clear();
        // A part that is no component or timeline (a button's body) reads on behalf of the nearest one.
        std::uint64_t reader = kRootPart;
        for (const Element* a = el; a; a = a->parent)
          if (timelines.count(a->id) || comps.count(a->id)) {
            reader = a->id;
            break;
          }
        const std::string_view kind = el->node->kind();
        const bool own = kind == "component" || kind == "timeline";
        if (!own) begin_part(reader);
        el->node->build(*el, ctx);
        if (!own) end_part();
        return ElementPtr();
      });
      el->invalidate_fits();
      if (spoke || speaks(*el)) ++a11y_version;
    }
  }

  // Replaces the subtree below `at` (its children; the whole tree when null) with what `build` makes,
  // keeping the views that leave inside an animation as ghosts until their transition ends.
  template <class Build>
  void replace(Element* at, Build build) {
    detail::ReadTracker* outer = std::exchange(detail::current_read_tracker(), this);
    // A whole rebuild draws everything again; a part built again is compared with the old one below.
    if (!at) damage_all = true;
    // Live ghosts inside the old subtree leave it before it goes.
    for (auto& g : ghosts)
      if (!at || inside(g.el, at)) g.owned = detach(g.el);
    // The old and new subtrees by identity are needed only to find views that leave inside an animation
    // and to put leaving views back: a timeline's tick with nothing animating builds no maps.
    const bool track = build_anim || !ghosts.empty();
    // The old subtree stays alive (under a holder) until the new one is built.
    Element holder;
    std::unordered_map<std::uint64_t, Element*> old_map;
    ElementPtr old_root;
    if (at) {
      holder.id = at->id;
      holder.node = at->node;
      holder.children = std::move(at->children);
      at->children.clear();
      for (auto& c : holder.children) {
        c->parent = &holder;
        forget_explicit(c.get());
        if (track) collect(c.get(), old_map);
      }
      if (track) old_map[at->id] = &holder;
    } else if (root) {
      old_root = std::move(root);
      forget_explicit(old_root.get());
      if (track) collect(old_root.get(), old_map);
    }
    ElementPtr fresh = build();
    if (at && !at->fresh) compare_rebuilt(*at, holder);
    std::unordered_map<std::uint64_t, Element*> new_map;
    if (track && at) {
      new_map[at->id] = at;
      for (auto& c : at->children) collect(c.get(), new_map);
    } else if (track) {
      collect(fresh.get(), new_map);
    }
    // Views with a transition that left inside an animation stay as ghosts until it ends. Only the
    // outermost leaving transition of a subtree counts.
    if (build_anim) {
      std::vector<Element*> leaving;
      for (auto& [id, el] : old_map) {
        if (new_map.count(id) || std::string_view(el->node->kind()) != "transition" || !el->parent ||
            !el->scratch)
          continue;
        bool nested = false;
        for (Element* a = el->parent; a; a = a->parent)
          if (!new_map.count(a->id) && std::string_view(a->node->kind()) == "transition") nested = true;
        if (!nested) leaving.push_back(el);
      }
      for (Element* trans : leaving) {
        // The whole removed subtree around the transition leaves with it.
        Element* top = trans;
        while (top->parent && top->parent->parent && !new_map.count(top->parent->id)) top = top->parent;
        if (!top->parent) continue;
        const auto& kids = top->parent->children;
        const std::size_t index = std::size_t(
            std::find_if(kids.begin(), kids.end(), [&](auto& k) { return k.get() == top; }) - kids.begin());
        Ghost g{nullptr, top, trans, top->parent->id, index, {}, {}, frame_time, *build_anim};
        g.from = *std::static_pointer_cast<std::vector<double>>(trans->scratch);
        g.to = removal_of(*trans);
        g.owned = detach(top);
        top->leaving = true;
        ghosts.push_back(std::move(g));
      }
    }
    if (!at) root = std::move(fresh);
    for (auto& g : ghosts) {
      if (!g.owned) continue;
      auto it = new_map.find(g.parent_id);
      if (it == new_map.end()) {
        g.owned.reset();
        g.el = nullptr;
        continue;
      }
      Element* p = it->second;
      g.el->parent = p;
      auto& kids = p->children;
      // A parent that finds its content by position (a modifier, a layer) keeps it in front: the leaving
      // view goes after it, where it is still drawn but never taken for the content laid out.
      const std::size_t at = p->node->positional_children() ? kids.size() : std::min(g.index, kids.size());
      kids.insert(kids.begin() + std::ptrdiff_t(at), std::move(g.owned));
    }
    ghosts.erase(std::remove_if(ghosts.begin(), ghosts.end(), [](auto& g) { return !g.el; }), ghosts.end());
    detail::current_read_tracker() = outer;
  }

  std::vector<double> removal_of(const Element& el);

  // A part built again at `at` (its old children under `holder`) damages only what changed: a new element
  // whose parent was matched too, at the identity of an old one of the same type, is compared with it when
  // placed; every old element left without such a match is damaged where it drew.
  void compare_rebuilt(Element& at, Element& holder) {
    // The old elements by identity, with their places among their siblings (which decide what is drawn
    // over what).
    std::unordered_map<std::uint64_t, std::pair<Element*, std::size_t>> old;
    const auto collect_old = [&](const auto& self, Element& parent) -> void {
      for (std::size_t i = 0; i < parent.children.size(); ++i) {
        old[parent.children[i]->id] = {parent.children[i].get(), i};
        self(self, *parent.children[i]);
      }
    };
    collect_old(collect_old, holder);
    std::unordered_set<const Element*> matched;
    const auto match = [&](const auto& self, Element& parent) -> void {
      for (std::size_t i = 0; i < parent.children.size(); ++i) {
        Element& el = *parent.children[i];
        auto it = old.find(el.id);
        if (it == old.end()) continue;
        const auto [o, index] = it->second;
        const Node &was = *o->node, &now = *el.node;
        if (o->fresh || o->leaving || el.leaving || index != i || o->z != el.z ||
            typeid(was) != typeid(now) || (o->parent != &holder && !matched.count(o->parent)))
          continue;
        matched.insert(o);
        el.before = std::make_unique<Before>(Before{o->node, o->env, o->extent, o->scratch});
        self(self, el);
      }
    };
    match(match, at);
    const auto damage_unmatched = [&](const auto& self, const Element& o) -> void {
      if (o.leaving) return;  // a ghost damages its own area
      if (matched.count(&o)) {
        for (const auto& c : o.children) self(self, *c);
        return;
      }
      Rect r = o.extent;
      for (const Element* a = o.parent; a && a != &holder && !r.empty(); a = a->parent) r = lift(*a, r);
      if (!o.fresh) add_damage(to_root(&at, r));
    };
    for (const auto& c : holder.children) damage_unmatched(damage_unmatched, *c);
  }

  // Drops what views that left the tree kept: state, observation, change and appearance records,
  // scroll offsets, timelines. Views inside a leaving ghost count as gone.
  void cleanup() {
    // Letting go of a lazy stack's parked rows brings more identities to look at.
    while (!gone_candidates.empty()) cleanup_once();
  }
  void cleanup_once() {
    auto ids = std::exchange(gone_candidates, {});
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (std::uint64_t id : ids) {
      if (parked_ids.count(id)) continue;  // a row scrolled out of a lazy stack keeps its state
      auto it = elements.find(id);
      bool gone = it == elements.end();
      // Only views inside a leaving ghost can be leaving: without ghosts there is nothing to look for.
      if (!ghosts.empty())
        for (const Element* a = gone ? nullptr : it->second; a && !gone; a = a->parent) gone = a->leaving;
      if (!gone) continue;
      comps.erase(id);
      values.erase(id);
      timelines.erase(id);
      concealed.erase(id);
      if (auto k = rec_keys.find(id); k != rec_keys.end()) {
        for (std::uint64_t key : k->second) recs.erase(key);
        rec_keys.erase(k);
      }
      scroll_offsets.erase(id);
      scroll_offsets.erase(ScrollNode::horizontal_key(id));
      kept.erase(id);
      lazies.erase(id);
      if (auto o = parked.find(id); o != parked.end()) {
        for (auto& [key, kept_ids] : o->second) let_go(kept_ids);
        parked.erase(o);
      }
      if (auto a = appeared.find(id); a != appeared.end()) {
        if (a->second.disappear) after_build.push_back(a->second.disappear);
        appeared.erase(a);
      }
    }
  }

  void layout() {
    ++frame_no;
    animating = false;
    placed = 0;
    fields.clear();
    const auto place_root = [this] {
      const Size s = root->fit(Proposal::of(size));
      root->place(align_in({0, 0, size.width, size.height}, s, Alignment::center()));
    };
    place_root();
    // Placed again while rows measured at layout time change a lazy stack's size or a scroll request moves a
    // scroll view (one to a row not built yet goes where the row should lie, then where it lies once built).
    for (int pass = 0; pass < kLayoutPasses; ++pass) {
      bool again = false;
      for (std::uint64_t id : std::exchange(placed_again, {}))
        if (auto it = elements.find(id); it != elements.end()) {
          it->second->invalidate_fits();
          again = true;
        }
      auto requests = std::exchange(scroll_requests, {});
      for (const auto& [id, anchor] : requests) {
        const ScrollMove m = apply_scroll_request(id, anchor);
        // A request for where the view already is (following a growing answer that has not yet filled
        // a new line) changes nothing on screen.
        again = again || m.moved;
        if (m.estimated) scroll_requests.emplace_back(id, anchor);
      }
      if (!again) break;
      ++frame_no;
      fields.clear();
      place_root();
    }
    scroll_requests.clear();
    placed_again.clear();
    step_ghosts();
  }

  static constexpr int kLayoutPasses = 6;
  struct ScrollMove {
    bool moved = false;
    bool estimated = false;  // the view is not built yet: it went where a lazy stack says it lies
  };
  // Scrolls the nearest scroll view around the view `id` to show it at `anchor`.
  ScrollMove apply_scroll_request(const std::string& id, UnitPoint anchor) {
    Element* from = nullptr;
    Rect frame;
    bool estimated = false;
    if (auto it = explicit_ids.find(id); it != explicit_ids.end()) {
      from = it->second->parent;
      frame = it->second->frame;
    } else {
      for (std::uint64_t lazy : lazies)
        if (auto e = elements.find(lazy); e != elements.end())
          if (auto f = e->second->node->frame_of_unbuilt(*e->second, id)) {
            from = e->second;
            frame = *f;
            estimated = true;
            break;
          }
    }
    if (!from) return {};
    for (Element* a = from; a; a = a->parent) {
      auto* sn = dynamic_cast<const ScrollNode*>(a->node.get());
      if (!sn) continue;
      // The content lies unscrolled from the view's own corner: the target's place in it is its offset.
      bool moved = false;
      auto go = [&](std::uint64_t key, double want) {
        const double next = std::clamp(want, 0.0, scroll_extents[key]);
        if (next == scroll_offset(key)) return;
        scroll_offsets[key] = next;
        moved = true;
      };
      if (sn->v) go(a->id, frame.y - a->frame.y - (a->frame.height - frame.height) * anchor.y);
      if (sn->h)
        go(ScrollNode::horizontal_key(a->id),
           frame.x - a->frame.x - (a->frame.width - frame.width) * anchor.x);
      if (moved) {
        a->invalidate_layout();
        add_damage(to_root(a->parent, a->extent));
      }
      return {moved, estimated && moved};
    }
    return {};
  }

  void step_ghosts() {
    for (auto& g : ghosts) {
      // A leaving view is drawn again where it was and where it goes.
      auto ghost_area = [&] { return to_root(g.trans, children_extent(*g.trans)); };
      add_damage(ghost_area());
      const double t = seconds(frame_time - g.start);
      const bool done = t >= g.anim.settle_time();
      const double k = done ? 1 : g.anim.progress(t);
      std::vector<double> v(g.to.size());
      for (std::size_t i = 0; i < v.size(); ++i) v[i] = g.from[i] + (g.to[i] - g.from[i]) * k;
      g.trans->scratch = std::make_shared<std::vector<double>>(v);
      add_damage(ghost_area());
      if (done) {
        detach(g.el);
        g.el = nullptr;
        ++a11y_version;
      } else {
        animating = true;
      }
    }
    ghosts.erase(std::remove_if(ghosts.begin(), ghosts.end(), [](auto& g) { return !g.el; }), ghosts.end());
  }

  // The fonts the tree was laid out with: when they change, every text measures anew, and so does every
  // view around one.
  unsigned fonts = 0;
  bool fonts_changed() const { return fonts != TextLayout::fonts_serial(); }

  void update() {
    frame_time = sched.now();
    frame_wanted = false;
    if (fonts_changed()) {
      fonts = TextLayout::fonts_serial();
      dirty = true;
    }
    const bool whole = dirty || !root;
    const bool rebuilt = whole || !dirty_parts.empty();
    build_anim = pending_anim;
    pending_anim.reset();
    if (rebuilt) ++builds;
    // Where the selection's text lies, in case the rebuild replaces it.
    if (rebuilt && selection.holder())
      if (auto it = elements.find(selection.holder()); it != elements.end())
        selection.note_place(*it->second);
    if (whole)
      rebuild();
    else if (rebuilt)
      rebuild_parts();
    if (rebuilt && !concealed.empty()) resume_shown();
    // Whether the rebuild built any of the texts that hold the selection again (known until layout places
    // them): most rebuilds (an animation's timeline) build none, and a long text is then not read again.
    const bool reread = rebuilt && selection_built_again();
    layout();
    build_anim.reset();
    if (!gone_candidates.empty()) cleanup();
    if (reread && selection.revalidate(root.get())) selection_changed();
    schedule_tick();
    auto tasks = std::move(after_build);
    after_build.clear();
    for (auto& t : tasks) t();
  }

  // A timeline inside hidden content waits until it shows.
  bool timeline_paused(std::uint64_t id, Timeline& t) const {
    if (!t.paused) {
      auto it = elements.find(id);
      t.paused = it != elements.end() && in_concealed(it->second);
    }
    return *t.paused;
  }

  // One timer serves every timeline and spinner: it fires at the shortest interval any of them wants and
  // rebuilds the timelines whose own interval has passed.
  void schedule_tick() {
    const TimePoint at = sched.now();
    // A timeline waits for what is left of its interval, so one whose interval changed, or that was built
    // between two ticks, is not served a whole timer period late.
    for (auto& [id, t] : timelines)
      if (!timeline_paused(id, t)) want_tick(std::max(0.001, t.interval - seconds(at - t.last)));
    if (!tick_interval) return;
    const double s = *tick_interval;
    tick_interval.reset();
    const TimePoint due = at + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
    // A tick due by the host's next frames is served by them; the timer stands in only when they stop. It
    // then fires at least two frames late, and is set again only when the ticks the frames serve come
    // closer to it than that (not on every frame).
    const bool served = frame_period > Duration::zero() && due - at <= frame_period + frame_period / 2;
    if (tick_task) {
      if (served ? timer_at >= due + 2 * frame_period : timer_at <= due) {
        if (served) tick_due = due;
        return;
      }
      sched.cancel(std::exchange(tick_task, 0));
    }
    tick_due = due;
    arm(served ? due + 8 * frame_period : due);
  }

  // Sets the runtime's timer to fire at `at`.
  void arm(TimePoint at) {
    timer_at = at;
    std::weak_ptr<bool> w = alive;
    tick_task = sched.post_after(std::max(Duration::zero(), at - sched.now()), [this, w] {
      if (w.expired()) return;
      tick_task = 0;
      // A little early still counts: timers and frame clocks do not fire on the exact instant.
      tick(std::chrono::milliseconds(2));
      // The timer already runs on the main loop: a host is asked for its frame straight away, without
      // another turn of the loop in between.
      if (redraw && !posted)
        redraw();
      else
        schedule_update();
    });
  }

  // Marks the timelines whose interval has passed, or passes within `early`, to be built, and wants a
  // frame (for the spinners).
  void tick(Duration early) {
    const TimePoint now = sched.now();
    for (auto& [id, t] : timelines)
      if (seconds(now - t.last) + seconds(early) >= t.interval && !timeline_paused(id, t))
        dirty_parts.insert(id);
    frame_wanted = true;
  }

  // ---- hit testing ----
  bool hit_walk(Element* el, Point p, std::vector<Element*>& path) const {
    if (el->leaving || el->concealed) return false;
    const auto* in = as_input(*el);
    if (in && in->hit_testing_off) return false;
    Point q = p;
    if (auto t = el->node->child_transform(*el)) {
      if (!t->invertible()) return false;
      q = t->inverted().apply(p);
    }
    const std::string_view kind = el->node->kind();
    const bool clips = kind == "scroll" || kind == "clip";
    if (!clips || el->shown.contains(p)) {
      auto order = draw_order(*el);
      for (auto it = order.rbegin(); it != order.rend(); ++it)
        // A child whose views all lie elsewhere (a row scrolled out of view) is not visited.
        if (((*it)->fresh || (*it)->reach.contains(q)) && hit_walk(*it, q, path)) {
          path.push_back(el);
          return true;
        }
    }
    if (el->node->hit_self(*el, p) && (in || el->shown.contains(p))) {
      path.push_back(el);
      return true;
    }
    return false;
  }

  // Root-first chain of elements under `p`.
  std::vector<Element*> hit_path(Point p) const {
    std::vector<Element*> path;
    if (root) hit_walk(root.get(), p, path);
    std::reverse(path.begin(), path.end());
    return path;
  }

  template <class Pred>
  Element* innermost(const std::vector<Element*>& path, Pred pred) const {
    for (auto it = path.rbegin(); it != path.rend(); ++it)
      if (const auto* in = as_input(**it); in && pred(*in)) return *it;
    return nullptr;
  }
};

std::vector<double> ViewRuntime::Impl::removal_of(const Element& el) {
  const Transition& t = transition_of(*el.node);
  return {t.removal.opacity, t.removal.scale, t.removal.offset.x, t.removal.offset.y};
}

ViewRuntime::ViewRuntime(Scheduler& scheduler, std::function<View()> root)
    : impl_(std::make_shared<Impl>(scheduler, std::move(root))) {
  Impl* self = impl_.get();
  impl_->sink->fire = [self](detail::CellBase& cell) { self->cell_changed(cell); };
}
ViewRuntime::~ViewRuntime() {
  *impl_->alive = false;
  impl_->alive.reset();
  if (impl_->tick_task) impl_->sched.cancel(impl_->tick_task);
  impl_->sink->fire = nullptr;
}

void ViewRuntime::set_size(Size s) {
  if (s == impl_->size) return;
  impl_->size = s;
  impl_->damage_all = true;
  impl_->want_frame();
}
Size ViewRuntime::size() const {
  return impl_->size;
}
void ViewRuntime::set_wall_clock(std::function<double()> clock) {
  impl_->wall = std::move(clock);
}
void ViewRuntime::set_redraw_hook(std::function<void()> hook) {
  impl_->redraw = std::move(hook);
}
void ViewRuntime::update() {
  impl_->update();
}
void ViewRuntime::draw(Canvas& canvas) {
  if (!impl_->root) impl_->update();
  DrawCtx ctx{*impl_};
  impl_->root->draw(canvas, ctx);
}
bool ViewRuntime::needs_frame() const {
  const auto& I = *impl_;
  return I.dirty || !I.dirty_parts.empty() || I.frame_wanted || I.animating || !I.ghosts.empty() ||
         I.fonts_changed();
}
std::optional<TimePoint> ViewRuntime::next_tick() const {
  if (!impl_->tick_task) return std::nullopt;
  return impl_->tick_due;
}
bool ViewRuntime::serve_ticks(Duration early) {
  auto& I = *impl_;
  if (!I.tick_task || I.tick_due > I.sched.now() + early) return false;
  I.tick(early);
  return true;
}
void ViewRuntime::set_frame_ticks(Duration frame) {
  auto& I = *impl_;
  if (I.frame_period == frame) return;
  I.frame_period = frame;
  // A timer set to stand in late for frames that no longer come fires when the tick is due.
  if (frame == Duration::zero() && I.tick_task && I.timer_at > I.tick_due) {
    I.sched.cancel(std::exchange(I.tick_task, 0));
    I.arm(I.tick_due);
  }
}
int ViewRuntime::build_count() const {
  return impl_->builds;
}
long ViewRuntime::text_layout_count() const {
  return impl_->text_layouts;
}
long ViewRuntime::placed_count() const {
  return impl_->placed;
}
std::optional<std::vector<Rect>> ViewRuntime::take_damage_areas() {
  auto& I = *impl_;
  const bool all = std::exchange(I.damage_all, false);
  std::vector<Rect> boxes = std::exchange(I.damage, {});
  if (all) return std::nullopt;
  std::vector<Rect> out;
  for (const Rect& b : boxes) {
    const Rect shown = intersect(b, {0, 0, I.size.width, I.size.height});
    if (!shown.empty()) out.push_back(shown);
  }
  return out;
}
std::optional<Rect> ViewRuntime::take_damage() {
  const auto boxes = take_damage_areas();
  if (!boxes) return std::nullopt;
  return unite(*boxes);
}
void ViewRuntime::invalidate() {
  impl_->mark_dirty();
}

void ViewRuntime::pointer_move(Point p) {
  auto& I = *impl_;
  if (I.selection.pressing()) {
    if (I.selection.drag(I.root.get(), p)) I.selection_changed();
    // Dragging over text selects it: the press is no longer a tap or a button press.
    if (I.selection.dragging() && I.down_id) {
      I.down_id.reset();
      if (I.pressed_id) {
        I.pressed_id.reset();
        I.mark_dirty();
      }
    }
  }
  auto path = impl_->hit_path(p);
  std::unordered_map<std::uint64_t, std::function<void(bool)>> now;
  for (auto* el : path)
    if (const auto* in = as_input(*el); in && in->hover) now.emplace(el->id, in->hover);
  auto before = std::move(impl_->hovered);
  impl_->hovered = now;
  for (auto& [id, f] : before)
    if (!now.count(id)) f(false);
  for (auto& [id, f] : now)
    if (!before.count(id)) f(true);
}

void ViewRuntime::pointer_leave() {
  auto before = std::move(impl_->hovered);
  impl_->hovered.clear();
  for (auto& [id, f] : before) f(false);
  if (impl_->pressed_id) impl_->set_pressed(std::nullopt);
}

void ViewRuntime::pointer_down(Point p, PointerButton button, bool shift,
                               std::optional<std::uint32_t> event_ms) {
  auto path = impl_->hit_path(p);
  if (button == PointerButton::secondary) {
    if (Element* el = impl_->innermost(path, [](const InputNode& n) { return bool(n.secondary_tap); }))
      as_input(*el)->secondary_tap(p);
    return;
  }
  if (button != PointerButton::primary) return;
  // A click in a text field focuses it; anywhere else takes the focus away.
  std::optional<std::uint64_t> field;
  for (auto* el : path)
    if (std::string_view(el->node->kind()) == "textfield") field = el->id;
  focus_text_field(field);
  if (impl_->selection.press(path, p, InputTime{impl_->sched.now(), event_ms}, shift))
    impl_->selection_changed();
  Element* target = impl_->innermost(path, [](const InputNode& n) { return bool(n.tap) || n.is_button; });
  impl_->down_id = target ? std::optional(target->id) : std::nullopt;
  if (target && as_input(*target)->is_button) impl_->set_pressed(target->id);
}

void ViewRuntime::pointer_up(Point p, PointerButton button, std::optional<std::uint32_t> event_ms) {
  if (button != PointerButton::primary) return;
  auto& I = *impl_;
  if (I.pressed_id) I.set_pressed(std::nullopt);
  auto down = std::exchange(I.down_id, std::nullopt);
  const auto text = I.selection.release(I.root.get(), p);
  if (text.link) {
    // A click on a link is the link's, whatever is around it; only web links open.
    if (!text.link->empty() && I.link_handler) I.link_handler(*text.link);
    return;
  }
  if (!down || text.dragged) return;
  auto path = I.hit_path(p);
  auto on_path = std::find_if(path.begin(), path.end(), [&](Element* e) { return e->id == *down; });
  if (on_path == path.end()) return;  // released elsewhere: no tap
  const InputTime now{I.sched.now(), event_ms};
  I.tap_count = I.last_tap_id == *down && within(I.last_tap_time, now, std::chrono::milliseconds(350))
                    ? I.tap_count + 1
                    : 1;
  I.last_tap_id = *down;
  I.last_tap_time = now;
  std::vector<Element*> chain(path.begin(), on_path + 1);
  const int count = I.tap_count;
  Element* exact = I.innermost(chain, [&](const InputNode& n) { return n.tap && n.tap_count == count; });
  Element* single = I.innermost(chain, [&](const InputNode& n) { return n.tap && n.tap_count == 1; });
  Element* chosen = exact ? exact : single;
  if (chosen) {
    auto action = as_input(*chosen)->tap;
    action();
  }
}

void ViewRuntime::scroll(Point p, double dx, double dy) {
  auto& I = *impl_;
  auto path = I.hit_path(p);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    auto* sn = dynamic_cast<const ScrollNode*>((*it)->node.get());
    if (!sn) continue;
    auto move = [&](std::uint64_t key, double d) {
      const double next = std::clamp(I.scroll_offset(key) + d, 0.0, I.scroll_extents[key]);
      if (next == I.scroll_offset(key)) return;
      I.scroll_offsets[key] = next;
      (*it)->invalidate_layout();
      I.add_damage(Impl::to_root((*it)->parent, (*it)->extent));
      I.want_frame();
    };
    if (sn->v) move((*it)->id, dy);
    if (sn->h) move(ScrollNode::horizontal_key((*it)->id), dx);
    return;
  }
}

std::vector<MenuItem> ViewRuntime::context_menu_at(Point p) {
  auto path = impl_->hit_path(p);
  if (Element* el = impl_->innermost(path, [](const InputNode& n) { return bool(n.menu); }))
    return as_input(*el)->menu();
  return {};
}

std::string ViewRuntime::tooltip_at(Point p) {
  auto path = impl_->hit_path(p);
  if (Element* el = impl_->innermost(path, [](const InputNode& n) { return !n.help.empty(); }))
    return as_input(*el)->help;
  return {};
}

bool ViewRuntime::drag_motion(Point p, const std::vector<std::string>&) {
  auto& I = *impl_;
  auto path = I.hit_path(p);
  Element* el = I.innermost(path, [](const InputNode& n) { return bool(n.drop); });
  const std::uint64_t id = el ? el->id : 0;
  if (id != I.drop_target_id) {
    if (auto left = std::exchange(I.drop_targeted, nullptr)) left(false);
    I.drop_target_id = id;
    if (el && as_input(*el)->drop_targeted) {
      I.drop_targeted = as_input(*el)->drop_targeted;
      I.drop_targeted(true);
    }
  }
  return el != nullptr;
}

void ViewRuntime::drag_leave() {
  auto& I = *impl_;
  if (auto left = std::exchange(I.drop_targeted, nullptr)) left(false);
  I.drop_target_id = 0;
}

bool ViewRuntime::drop(Point p, const std::vector<std::string>& uris) {
  auto path = impl_->hit_path(p);
  Element* el = impl_->innermost(path, [](const InputNode& n) { return bool(n.drop); });
  drag_leave();
  if (!el) return false;
  auto handler = as_input(*el)->drop;
  return handler(DropInfo{uris, p});
}

namespace {
const TextFieldSlot* find_field(const std::vector<TextFieldSlot>& fields, std::optional<std::uint64_t> id) {
  for (const auto& f : fields)
    if (id && f.id == *id) return &f;
  return nullptr;
}
}  // namespace

void ViewRuntime::type_text(const std::string& t) {
  if (const auto* f = find_field(impl_->fields, impl_->focused)) f->text.set(*f->text + t);
}

void ViewRuntime::key_return(bool shift) {
  const auto* f = find_field(impl_->fields, impl_->focused);
  if (!f) return;
  if (shift || !f->options.on_submit) {
    if (f->options.max_lines > 1) f->text.set(*f->text + "\n");
    return;
  }
  auto submit = f->options.on_submit;
  submit();
}

void ViewRuntime::key_backspace() {
  const auto* f = find_field(impl_->fields, impl_->focused);
  if (!f || f->text->empty()) return;
  std::string s = *f->text;
  // Remove one whole UTF-8 character.
  std::size_t n = s.size() - 1;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.erase(n);
  f->text.set(std::move(s));
}

void ViewRuntime::set_hosted_text_fields(bool hosted) {
  impl_->hosted_fields = hosted;
  impl_->damage_all = true;
  impl_->want_frame();
}

std::vector<TextFieldSlot> ViewRuntime::text_fields() const {
  return impl_->fields;
}

void ViewRuntime::focus_text_field(std::optional<std::uint64_t> id) {
  impl_->focus(id);
}

void ViewRuntime::Impl::focus(std::optional<std::uint64_t> id) {
  if (focused == id) return;
  // Copies: setting a binding can lay out again, which fills `fields` anew.
  const std::optional<TextFieldSlot> old = field_copy(focused);
  const std::optional<TextFieldSlot> now = field_copy(id);
  focused = id;
  if (old && old->options.focused) old->options.focused->set(false);
  if (now && now->options.focused) now->options.focused->set(true);
  want_frame();
}

namespace {

// The texts of a button's label, and the first help text inside it.
void label_texts(const Element& e, std::string& label, std::string& help) {
  const auto* in = as_input(e);
  if (in && in->a11y_hidden) return;
  if (in && help.empty()) help = in->help;
  if (std::string_view(e.node->kind()) == "text" && e.scratch) {
    if (!label.empty()) label += " ";
    label += text_of(*e.node);
  }
  for (const auto& c : e.children) label_texts(*c, label, help);
}

// Every view a screen reader should meet is named by default: a text by its string, a button by the
// texts of its label (by its help text when the label has none, a bare symbol), a text field by its
// placeholder. A view's own label wins; around several views it names them as one group.
void accessible_walk(const Element& el, const std::string& help_above, std::vector<AccessibleNode>& out) {
  if (el.leaving) return;
  const auto* in = as_input(el);
  if (in && in->a11y_hidden) return;
  const std::string& help = in && !in->help.empty() ? in->help : help_above;
  if (in && in->a11y_label) {
    std::vector<AccessibleNode> inner;
    if (!in->is_button)
      for (const auto& c : el.children) accessible_walk(*c, help, inner);
    if (inner.size() == 1 && inner[0].role != "group") {
      inner[0].label = *in->a11y_label;
      out.push_back(std::move(inner[0]));
    } else {
      out.push_back({in->is_button ? "button" : "group", *in->a11y_label, scrolled_frame(el)});
    }
    return;
  }
  if (in && in->is_button) {
    std::string label, inner_help;
    label_texts(el, label, inner_help);
    if (label.empty()) label = inner_help.empty() ? help : inner_help;
    out.push_back({"button", label, scrolled_frame(el)});
    return;
  }
  const std::string_view kind = el.node->kind();
  if (kind == "text") {
    // A text of a selection group reads with the group.
    if (!el.env.selectable || !el.env.selection_group)
      out.push_back({"text", text_of(*el.node), scrolled_frame(el)});
  } else if (kind == "selection group") {
    if (const auto texts = group_texts(el); !texts.empty())
      out.push_back({"text", joined_text(el, texts), scrolled_frame(el)});
  } else if (kind == "textfield") {
    const auto& field = static_cast<const TextFieldNode&>(*el.node);
    out.push_back({"text field", field.options.placeholder, scrolled_frame(el), el.id});
  }
  for (const auto& c : el.children) accessible_walk(*c, help, out);
}

}  // namespace

std::vector<AccessibleNode> ViewRuntime::accessibility_tree() const {
  std::vector<AccessibleNode> out;
  if (impl_->root) accessible_walk(*impl_->root, "", out);
  return out;
}

std::uint64_t ViewRuntime::accessibility_version() const {
  return impl_->a11y_version;
}

std::optional<Rect> ViewRuntime::frame_of(const std::string& id) const {
  auto it = impl_->explicit_ids.find(id);
  if (it == impl_->explicit_ids.end()) return std::nullopt;
  return scrolled_frame(*it->second);
}

std::string ViewRuntime::selected_text() const {
  return impl_->selection.text();
}
void ViewRuntime::clear_selection() {
  if (impl_->selection.clear()) impl_->selection_changed();
}
void ViewRuntime::set_selection_hook(std::function<void()> hook) {
  impl_->selection_hook = std::move(hook);
}
void ViewRuntime::set_link_handler(std::function<void(const std::string&)> handler) {
  impl_->link_handler = std::move(handler);
}

bool ViewRuntime::hit(Point p) const {
  return !impl_->hit_path(p).empty();
}

}  // namespace qv::ui
