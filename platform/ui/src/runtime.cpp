// The view runtime: builds, lays out, animates, draws and routes input for one hosted tree.
#include "qv/ui/runtime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "input_p.h"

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
  std::function<void()> fire;
  void state_changed() override {
    if (fire) fire();
  }
};

}  // namespace

struct ViewRuntime::Impl final : RuntimeCore, ScrollProxy {
  Impl(Scheduler& s, std::function<View()> r)
      : sched(s), root_fn(std::move(r)), sink(std::make_shared<Sink>()) {}

  Scheduler& sched;
  std::function<View()> root_fn;
  Size size{100, 100};
  std::function<double()> wall = system_date_2001;
  std::function<void()> redraw;
  std::shared_ptr<Sink> sink;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  ElementPtr root;
  bool dirty = true;
  bool posted = false;
  bool layout_dirty = true;
  int builds = 0;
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
    std::uint64_t seen = 0;
  };
  std::unordered_map<std::uint64_t, Rec> recs;

  struct Comp {
    std::vector<std::shared_ptr<detail::CellBase>> cells;
    std::map<Observable*, Connection> obs;
    std::set<Observable*> seen;
    bool visited = false;
  };
  std::unordered_map<std::uint64_t, Comp> comps;

  struct ScopeImpl final : Scope {
    Impl* rt;
    Comp* comp;
    ScopeImpl(Impl* r, Comp* c) : rt(r), comp(c) {}
    void observe(Observable& model) override {
      comp->seen.insert(&model);
      if (!comp->obs.count(&model)) {
        std::weak_ptr<Sink> w = rt->sink;
        comp->obs.emplace(&model, model.observe([w] {
          if (auto s = w.lock()) s->state_changed();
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
    bool visited = false;
  };
  std::unordered_map<std::uint64_t, Seen> values;
  struct Appear {
    std::function<void()> disappear;
    bool visited = false;
  };
  std::unordered_map<std::uint64_t, Appear> appeared;
  std::vector<std::function<void()>> after_build;
  std::unordered_map<std::string, Element*> explicit_ids;

  std::unordered_map<std::uint64_t, double> scroll_offsets, scroll_extents;
  std::vector<std::pair<std::string, UnitPoint>> scroll_requests;

  std::optional<double> tick_interval;
  TaskId tick_task = 0;

  std::optional<std::uint64_t> pressed_id, down_id;
  std::unordered_map<std::uint64_t, std::function<void(bool)>> hovered;
  std::uint64_t last_tap_id = 0;
  TimePoint last_tap_time{};
  int tap_count = 0;
  std::function<void(bool)> drop_targeted;
  std::uint64_t drop_target_id = 0;

  std::vector<TextFieldSlot> fields;
  std::optional<std::uint64_t> focused;

  struct TextKey {
    std::string key;
    std::uint64_t last_frame;
    TextLayout layout;
  };
  std::unordered_map<std::string, TextKey> text_cache;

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
  void mark_dirty() {
    if (auto a = current_transaction()) pending_anim = a;
    dirty = true;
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

  // ---- RuntimeCore ----
  std::vector<double> animate(std::uint64_t id, int slot, const std::vector<double>& target,
                              const std::optional<std::vector<double>>& initial) override {
    const std::uint64_t key = mix_id(id, std::uint64_t(slot) + 77);
    const auto anim = animation_now();
    auto it = recs.find(key);
    if (it == recs.end()) {
      Rec r;
      r.target = target;
      if (initial && anim && initial->size() == target.size()) {
        r.from = *initial;
        r.anim = anim;
        r.start = frame_time;
      }
      r.seen = frame_no;
      it = recs.emplace(key, std::move(r)).first;
      return present(it->second);
    }
    Rec& r = it->second;
    r.seen = frame_no;
    if (r.target.size() != target.size()) {
      r = Rec{{}, target, {}, std::nullopt, frame_no};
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
    c.visited = true;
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

  TextLayout text_layout(const AttributedString& s, const TextStyle& st, double width) override {
    std::string key;
    key.reserve(64);
    for (const auto& r : s.runs) {
      key += r.text;
      key += char(1 + r.strong + 2 * r.emphasis + 4 * r.code + 8 * r.strikethrough);
      key += r.link;
      key += '\x1f';
    }
    char buf[256];
    std::snprintf(buf, sizeof buf, "|%g,%d,%d,%d,%d|%g,%g,%g,%g|%d,%d,%d,%g|%g", st.font.size,
                  int(st.font.weight), int(st.font.design), int(st.font.italic), 0, st.color.red,
                  st.color.green, st.color.blue, st.color.alpha, int(st.alignment), st.line_limit,
                  int(st.truncation), st.line_spacing,
                  std::isfinite(width) ? std::round(width * 4) / 4 : -1.0);
    key += buf;
    auto it = text_cache.find(key);
    if (it != text_cache.end()) {
      it->second.last_frame = frame_no;
      return it->second.layout;
    }
    TextLayout t(s, st, width);
    text_cache.emplace(key, TextKey{key, frame_no, t});
    return t;
  }

  bool pressed(std::uint64_t id) const override { return pressed_id == id; }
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
    mark_dirty();
  }
  double wall_date() const override { return wall(); }
  void want_tick(double s) override { tick_interval = tick_interval ? std::min(*tick_interval, s) : s; }
  bool value_changed(std::uint64_t id, const std::string& value,
                     const std::function<void(const std::string&, const std::string&)>& handler) override {
    auto [it, fresh] = values.try_emplace(id, Seen{value, true});
    it->second.visited = true;
    if (fresh || it->second.value == value) return false;
    std::string old = std::exchange(it->second.value, value);
    if (handler) after_build.push_back([handler, old, value] { handler(old, value); });
    return true;
  }
  void note_appear(std::uint64_t id, const std::function<void()>& on_appear,
                   const std::function<void()>& on_disappear) override {
    auto [it, fresh] = appeared.try_emplace(id);
    it->second.visited = true;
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
    fields.push_back({el->id, el->frame, text, options, focused == el->id});
  }
  void build_child_late(Element& el, const View& v) override {
    el.children.clear();
    BuildCtx ctx{*this};
    el.children.push_back(build_element(v, &el, mix_id(el.id, 1), ctx));
  }
  TimePoint now() const override { return frame_time; }

  // ---- frames ----
  static void collect(Element* el, std::unordered_map<std::uint64_t, Element*>& out) {
    out[el->id] = el;
    for (auto& c : el->children) collect(c.get(), out);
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

  void rebuild() {
    dirty = false;
    ++builds;
    build_anim = pending_anim;
    pending_anim.reset();
    for (auto& [id, c] : comps) c.visited = false;
    for (auto& [id, v] : values) v.visited = false;
    for (auto& [id, a] : appeared) a.visited = false;
    explicit_ids.clear();
    // Live ghosts leave the old tree before it goes.
    for (auto& g : ghosts) g.owned = detach(g.el);
    std::unordered_map<std::uint64_t, Element*> old_map;
    if (root) collect(root.get(), old_map);
    BuildCtx ctx{*this};
    ElementPtr fresh = build_element(root_fn(), nullptr, 1, ctx);
    std::unordered_map<std::uint64_t, Element*> new_map;
    collect(fresh.get(), new_map);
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
    root = std::move(fresh);
    for (auto& g : ghosts) {
      auto it = new_map.find(g.parent_id);
      if (it == new_map.end() || !g.owned) {
        g.owned.reset();
        g.el = nullptr;
        continue;
      }
      Element* p = it->second;
      g.el->parent = p;
      auto& kids = p->children;
      kids.insert(kids.begin() + std::min(g.index, kids.size()), std::move(g.owned));
    }
    ghosts.erase(std::remove_if(ghosts.begin(), ghosts.end(), [](auto& g) { return !g.el; }), ghosts.end());
  }

  std::vector<double> removal_of(const Element& el);

  void cleanup() {
    for (auto it = comps.begin(); it != comps.end();)
      it = it->second.visited ? std::next(it) : comps.erase(it);
    for (auto it = values.begin(); it != values.end();)
      it = it->second.visited ? std::next(it) : values.erase(it);
    for (auto it = appeared.begin(); it != appeared.end();) {
      if (it->second.visited) {
        ++it;
        continue;
      }
      if (it->second.disappear) after_build.push_back(it->second.disappear);
      it = appeared.erase(it);
    }
    std::unordered_map<std::uint64_t, Element*> live;
    if (root) collect(root.get(), live);
    for (auto [id, el] : std::unordered_map<std::uint64_t, Element*>(live))
      live[ScrollNode::horizontal_key(id)] = el;
    for (auto it = scroll_offsets.begin(); it != scroll_offsets.end();)
      it = live.count(it->first) ? std::next(it) : scroll_offsets.erase(it);
  }

  void layout() {
    ++frame_no;
    animating = false;
    fields.clear();
    const Size s = root->fit(Proposal::of(size));
    root->place(align_in({0, 0, size.width, size.height}, s, Alignment::center()));
    if (!scroll_requests.empty()) {
      auto requests = std::move(scroll_requests);
      scroll_requests.clear();
      for (const auto& [id, anchor] : requests) apply_scroll_request(id, anchor);
      ++frame_no;
      fields.clear();
      root->place(align_in({0, 0, size.width, size.height}, s, Alignment::center()));
    }
    for (auto it = recs.begin(); it != recs.end();)
      it = it->second.seen + 1 >= frame_no ? std::next(it) : recs.erase(it);
    step_ghosts();
    if (text_cache.size() > 4096)
      for (auto it = text_cache.begin(); it != text_cache.end();)
        it = it->second.last_frame + 2 < frame_no ? text_cache.erase(it) : std::next(it);
  }

  void apply_scroll_request(const std::string& id, UnitPoint anchor) {
    auto it = explicit_ids.find(id);
    if (it == explicit_ids.end()) return;
    Element* target = it->second;
    for (Element* a = target->parent; a; a = a->parent) {
      auto* sn = dynamic_cast<const ScrollNode*>(a->node.get());
      if (!sn) continue;
      if (sn->v) {
        const double want = scroll_offset(a->id) + target->frame.y - a->frame.y -
                            (a->frame.height - target->frame.height) * anchor.y;
        scroll_offsets[a->id] = std::clamp(want, 0.0, scroll_extents[a->id]);
      }
      if (sn->h) {
        const auto key = ScrollNode::horizontal_key(a->id);
        const double want = scroll_offset(key) + target->frame.x - a->frame.x -
                            (a->frame.width - target->frame.width) * anchor.x;
        scroll_offsets[key] = std::clamp(want, 0.0, scroll_extents[key]);
      }
      return;
    }
  }

  void step_ghosts() {
    for (auto& g : ghosts) {
      const double t = seconds(frame_time - g.start);
      const bool done = t >= g.anim.settle_time();
      const double k = done ? 1 : g.anim.progress(t);
      std::vector<double> v(g.to.size());
      for (std::size_t i = 0; i < v.size(); ++i) v[i] = g.from[i] + (g.to[i] - g.from[i]) * k;
      g.trans->scratch = std::make_shared<std::vector<double>>(v);
      if (done) {
        detach(g.el);
        g.el = nullptr;
      } else {
        animating = true;
      }
    }
    ghosts.erase(std::remove_if(ghosts.begin(), ghosts.end(), [](auto& g) { return !g.el; }), ghosts.end());
  }

  void update() {
    frame_time = sched.now();
    const bool rebuilt = dirty;
    if (dirty || !root) rebuild();
    layout();
    build_anim.reset();
    if (rebuilt) cleanup();
    schedule_tick();
    auto tasks = std::move(after_build);
    after_build.clear();
    for (auto& t : tasks) t();
  }

  void schedule_tick() {
    if (!tick_interval || tick_task) {
      tick_interval.reset();
      return;
    }
    const double s = *tick_interval;
    tick_interval.reset();
    std::weak_ptr<bool> w = alive;
    tick_task =
        sched.post_after(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)), [this, w] {
          if (w.expired()) return;
          tick_task = 0;
          mark_dirty();
        });
  }

  // ---- hit testing ----
  bool hit_walk(Element* el, Point p, std::vector<Element*>& path) const {
    if (el->leaving) return false;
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
        if (hit_walk(*it, q, path)) {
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
  impl_->sink->fire = [self] { self->mark_dirty(); };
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
  impl_->mark_dirty();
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
  return impl_->dirty || impl_->animating || !impl_->ghosts.empty();
}
int ViewRuntime::build_count() const {
  return impl_->builds;
}
void ViewRuntime::invalidate() {
  impl_->mark_dirty();
}

void ViewRuntime::pointer_move(Point p) {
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
  if (impl_->pressed_id) {
    impl_->pressed_id.reset();
    impl_->mark_dirty();
  }
}

void ViewRuntime::pointer_down(Point p, PointerButton button) {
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
  Element* target = impl_->innermost(path, [](const InputNode& n) { return bool(n.tap) || n.is_button; });
  impl_->down_id = target ? std::optional(target->id) : std::nullopt;
  if (target && as_input(*target)->is_button) {
    impl_->pressed_id = target->id;
    impl_->mark_dirty();
  }
}

void ViewRuntime::pointer_up(Point p, PointerButton button) {
  if (button != PointerButton::primary) return;
  auto& I = *impl_;
  if (I.pressed_id) {
    I.pressed_id.reset();
    I.mark_dirty();
  }
  auto down = std::exchange(I.down_id, std::nullopt);
  if (!down) return;
  auto path = I.hit_path(p);
  auto on_path = std::find_if(path.begin(), path.end(), [&](Element* e) { return e->id == *down; });
  if (on_path == path.end()) return;  // released elsewhere: no tap
  const TimePoint now = I.sched.now();
  I.tap_count = (I.last_tap_id == *down && now - I.last_tap_time < std::chrono::milliseconds(350))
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
      I.mark_dirty();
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
  impl_->mark_dirty();
}

std::vector<TextFieldSlot> ViewRuntime::text_fields() const {
  return impl_->fields;
}

void ViewRuntime::focus_text_field(std::optional<std::uint64_t> id) {
  auto& I = *impl_;
  if (I.focused == id) return;
  if (const auto* old = find_field(I.fields, I.focused); old && old->options.focused)
    old->options.focused->set(false);
  I.focused = id;
  if (const auto* f = find_field(I.fields, id); f && f->options.focused) f->options.focused->set(true);
  I.mark_dirty();
}

std::vector<AccessibleNode> ViewRuntime::accessibility_tree() const {
  std::vector<AccessibleNode> out;
  std::function<void(const Element&)> walk = [&](const Element& el) {
    if (el.leaving) return;
    const auto* in = as_input(el);
    if (in && in->a11y_hidden) return;
    const std::string_view kind = el.node->kind();
    if (in && in->a11y_label) {
      out.push_back({in->is_button ? "button" : "group", *in->a11y_label, el.frame});
      return;
    }
    if (in && in->is_button) {
      // A button is named by the texts of its label.
      std::string label;
      std::function<void(const Element&)> texts = [&](const Element& e) {
        if (const auto* tn = dynamic_cast<const InputNode*>(e.node.get()); tn && tn->a11y_hidden) return;
        if (std::string_view(e.node->kind()) == "text" && e.scratch) {
          if (!label.empty()) label += " ";
          label += text_of(*e.node);
        }
        for (const auto& c : e.children) texts(*c);
      };
      texts(el);
      out.push_back({"button", label, el.frame});
      return;
    }
    if (kind == "text") {
      out.push_back({"text", text_of(*el.node), el.frame});
    } else if (kind == "textfield") {
      out.push_back({"text field", "", el.frame});
    }
    for (const auto& c : el.children) walk(*c);
  };
  if (impl_->root) walk(*impl_->root);
  return out;
}

std::optional<Rect> ViewRuntime::frame_of(const std::string& id) const {
  auto it = impl_->explicit_ids.find(id);
  if (it == impl_->explicit_ids.end()) return std::nullopt;
  return it->second->frame;
}

bool ViewRuntime::hit(Point p) const {
  return !impl_->hit_path(p).empty();
}

}  // namespace qv::ui
