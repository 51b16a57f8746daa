// Containers and the views built at layout or tick time: stacks, grids, scroll views, geometry readers,
// timelines, components, buttons, text fields, identity and change modifiers, input modifiers.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "input_p.h"

namespace qv::ui {

namespace {

double along(Size s, Axis a) {
  return a == Axis::horizontal ? s.width : s.height;
}
double across(Size s, Axis a) {
  return a == Axis::horizontal ? s.height : s.width;
}
Size make_size(double main, double cross, Axis a) {
  return a == Axis::horizontal ? Size{main, cross} : Size{cross, main};
}
// An empty length stays empty in the proposal, which tells the child that nothing is offered along
// that side; it is not the same as an offer of zero.
Proposal make_proposal(std::optional<double> main, std::optional<double> cross, Axis a) {
  return a == Axis::horizontal ? Proposal{main, cross} : Proposal{cross, main};
}

// A stack shares its length among its children: the proposal minus spacing goes to the children in
// order of layout priority (highest first, with the minimum lengths of the lower groups held back), and
// within a priority to the least flexible first, each offered an equal share of what is left.
struct StackNode final : Node {
  Axis axis;
  double align;  // cross-axis alignment, 0…1
  double spacing;
  std::vector<View> items;
  StackNode(Axis a, double al, double sp, std::vector<View> it)
      : axis(a), align(al), spacing(sp), items(std::move(it)) {}

  void build(Element& el, BuildCtx&) const override {
    for (std::size_t i = 0; i < items.size(); ++i) el.add_child(items[i], i).stack_axis = axis;
  }

  // fit and place both go through this list, so an index into the sizes from allocate means the
  // same child in each. Children on their way out and empty views are left off it: they take
  // neither length nor spacing, and place does not move them.
  std::vector<Element*> live(Element& el) const {
    std::vector<Element*> out;
    for (auto& c : el.children)
      if (!c->leaving && !c->empty_view()) out.push_back(c.get());
    return out;
  }

  // Lengths along the axis for a proposal.
  std::vector<Size> allocate(Element& el, const Proposal& p, const std::vector<Element*>& kids) const {
    // The sizes come back in the order of `kids`, whatever order the offers were made in. With
    // width 316, spacing 8 and three children of one priority, 300 is shared: the least flexible
    // is offered 100, and if it takes 40, the next is offered 130 of the 260 left.
    std::vector<Size> sizes(kids.size());
    const std::optional<double> main = axis == Axis::horizontal ? p.width : p.height;
    const std::optional<double> cross = axis == Axis::horizontal ? p.height : p.width;
    // Without a finite length there is nothing to share out, so each child gets the same open
    // offer. This also keeps infinity out of the subtractions below, where it would spoil the
    // shares.
    if (!main || !std::isfinite(*main)) {
      for (std::size_t i = 0; i < kids.size(); ++i) sizes[i] = kids[i]->fit(make_proposal(main, cross, axis));
      return sizes;
    }
    (void)el;
    // The empty case is tested first because size() is unsigned: 0 - 1 would wrap round to a huge
    // number of gaps.
    const double gaps = kids.empty() ? 0 : spacing * double(kids.size() - 1);
    double remaining = *main - gaps;
    // A child's least and greatest lengths are asked for only where the sharing reads them: the least of
    // children held back for a higher priority, the flexibility of children that share a priority with
    // others of their kind. A long text offered no width (or any) lays out at that width, which costs more
    // than the text at the width it gets.
    std::vector<std::optional<double>> min_len(kids.size()), flex(kids.size());
    // Both lambdas keep what they measured, since the sort and the groups of higher priority can
    // ask for the same child several times.
    auto least = [&](std::size_t i) {
      if (!min_len[i]) min_len[i] = along(kids[i]->fit(make_proposal(0.0, cross, axis)), axis);
      return *min_len[i];
    };
    // A child that takes whatever it is offered comes out as infinitely flexible. Several of those
    // compare equal, and the stable sort then leaves them in child order.
    auto flexibility = [&](std::size_t i) {
      if (!flex[i]) flex[i] = along(kids[i]->fit(make_proposal(kInfinity, cross, axis)), axis) - least(i);
      return *flex[i];
    };
    std::vector<double> priorities;
    for (auto* k : kids) priorities.push_back(k->priority);
    // Highest priority first. unique drops only neighbours that are equal, so it relies on the
    // sort before it.
    std::sort(priorities.begin(), priorities.end(), std::greater<>());
    priorities.erase(std::unique(priorities.begin(), priorities.end()), priorities.end());
    auto is_spacer = [&](std::size_t i) { return std::string_view(kids[i]->node->kind()) == "spacer"; };
    for (double pr : priorities) {
      std::vector<std::size_t> group;
      double held_back = 0;
      std::size_t spacers = 0;
      for (std::size_t i = 0; i < kids.size(); ++i) {
        if (kids[i]->priority == pr) {
          group.push_back(i);
          spacers += is_spacer(i) ? 1 : 0;
        }
        // The least lengths of lower priorities are set aside before this group shares anything.
        // With 300 remaining and one lower child that needs 50, the group shares 250.
        if (kids[i]->priority < pr) held_back += least(i);
      }
      // Spacers take what the other views leave; among the rest the least flexible go first.
      if (spacers > 1 || group.size() - spacers > 1) {
        // Spacers sort behind the other children, and flexibility is compared only between two of
        // the same kind. The comparison stays a strict order: for a mixed pair it is true exactly
        // when `b` is the spacer.
        std::stable_sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) {
          if (is_spacer(a) != is_spacer(b)) return is_spacer(b);
          return flexibility(a) < flexibility(b);
        });
      } else {
        // With at most one spacer and one other child, their order follows from their kind alone,
        // so nothing has to be measured for it.
        std::stable_partition(group.begin(), group.end(), [&](std::size_t i) { return !is_spacer(i); });
      }
      // `remaining` can fall below zero when children take more than they were offered; the group
      // is then offered zero rather than a negative length. What was held back is not taken from
      // `remaining`, so it is there again for the next group.
      double pool = std::max(remaining - held_back, 0.0);
      std::size_t left = group.size();
      for (std::size_t i : group) {
        // The share is worked out anew for each child, so what one leaves unused goes to those
        // after it and what one takes too much is missing from theirs.
        const double offer = std::max(pool / double(left), 0.0);
        sizes[i] = kids[i]->fit(make_proposal(offer, cross, axis));
        pool -= along(sizes[i], axis);
        remaining -= along(sizes[i], axis);
        --left;
      }
    }
    return sizes;
  }

  Size fit(Element& el, const Proposal& p) const override {
    auto kids = live(el);
    auto sizes = allocate(el, p, kids);
    // The stack reports what its children took, not what it was offered, so the result can be
    // shorter or longer than the proposal.
    double main = kids.empty() ? 0 : spacing * double(kids.size() - 1), cross = 0;
    for (const auto& s : sizes) main += along(s, axis), cross = std::max(cross, across(s, axis));
    return make_size(main, cross, axis);
  }

  void place(Element& el, const Rect& r) const override {
    auto kids = live(el);
    // The lengths are shared out again from the rectangle given, as that need not match the
    // proposal of an earlier fit.
    auto sizes = allocate(el, Proposal::of(r.size()), kids);
    double pos = axis == Axis::horizontal ? r.x : r.y;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const Size s = sizes[i];
      // Across the axis, `align` is the part of the free room that goes before the child: at 0.5,
      // a child 20 high in a row 50 high starts 15 down. A child larger than the stack gets a
      // negative offset and sticks out.
      if (axis == Axis::horizontal)
        kids[i]->place({pos, r.y + (r.height - s.height) * align, s.width, s.height});
      else
        kids[i]->place({r.x + (r.width - s.width) * align, pos, s.width, s.height});
      pos += along(s, axis) + spacing;
    }
  }
  // A stack paints nothing of its own, so a change of its node alone gives no area to draw again.
  std::optional<Rect> redrawn(const Element&, const Before&) const override { return nothing_redrawn(); }
  const char* kind() const override { return axis == Axis::horizontal ? "hstack" : "vstack"; }
};

// What a scroll view shows: its content's size, its offsets (clamped) and extents, and its frame.
struct ScrollShown {
  // ScrollNode::place keeps one of these in the element's scratch. LazyStackNode::window and
  // scrolled_frame cast it back without a check, so a ScrollNode's scratch must not hold another
  // type.
  Size content;
  double ox = 0, oy = 0, ex = 0, ey = 0;
  Rect frame;
  bool operator==(const ScrollShown&) const = default;
};

// A vertical stack that builds, lays out and draws only the rows near the part of the scroll view around
// it that shows. Rows not built count with the height they had when last measured, or the mean of the rows
// measured so far; a row that scrolls away goes, and its state stays with its id until it is built again.
struct LazyStackNode final : Node {
  double align;
  double spacing;
  std::size_t count;
  std::function<std::string(std::size_t)> id_at;
  std::function<View(std::size_t)> row_at;
  LazyStackNode(double al, double sp, std::size_t n, std::function<std::string(std::size_t)> ids,
                std::function<View(std::size_t)> rows)
      : align(al), spacing(sp), count(n), id_at(std::move(ids)), row_at(std::move(rows)) {}

  // Kept at the stack's identity across rebuilds.
  struct Kept {
    // One id for each row in list order, without repeats once build is done; `index` is the way
    // back from id to position. The two must change together.
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::size_t> index;
    // Nothing here removes entries, so a row that is built again, or an id that returns to the
    // list, starts from the height it had before.
    std::unordered_map<std::string, double> heights;  // measured, by row id
    // What a row not measured counts for: the mean of the first rows measured. It stays, so that rows
    // measured later move only what lies below them.
    double estimate = 0;
    std::vector<std::string> built;  // the rows built at the last layout, in order
    // The first row that showed at the last layout and where it lay: when rows measured above it change
    // the content's length, the scroll view moves with them and what shows stays still.
    std::optional<std::pair<std::string, double>> anchor;
  };
  // The slot holds no type, so the cast relies on nothing else being kept at this identity. It is
  // filled at first use, which lets fit and place call this without caring whether anything was
  // kept before.
  static Kept& kept(const Element& el) {
    auto& slot = el.rt->kept_at(el.id);
    if (!slot) slot = std::make_shared<Kept>();
    return *static_cast<Kept*>(slot.get());
  }

  // A row's height: as measured, else the mean of those measured.
  static double height(const Kept& k, std::size_t i, double estimate) {
    auto it = k.heights.find(k.keys[i]);
    return it == k.heights.end() ? estimate : it->second;
  }
  double length(const Kept& k) const {
    // Until a first layout has measured rows the estimate is 0 and only the gaps count: 100 rows
    // with spacing 4 give 396. Once the estimate is 40 the same list gives 4396, and place then
    // asks to be placed again.
    const double e = k.estimate;
    double sum = k.keys.empty() ? 0 : spacing * double(k.keys.size() - 1);
    for (std::size_t i = 0; i < k.keys.size(); ++i) sum += height(k, i, e);
    return sum;
  }

  // Ids are asked for the whole list, views just for the rows built at the last layout. The first
  // time there are none of those, so place adds the first rows once it knows which part shows.
  void build(Element& el, BuildCtx& ctx) const override {
    ctx.rt.register_lazy(el);
    Kept& k = kept(el);
    k.keys.clear();
    k.index.clear();
    k.keys.reserve(count);
    bool repeated = false;
    for (std::size_t i = 0; i < count; ++i) {
      k.keys.push_back(id_at(i));
      repeated |= !k.index.emplace(k.keys.back(), i).second;
    }
    // Heights, reuse and the anchor all go by id, so two rows with one id would share them. After
    // the renaming the index is filled from the start, because the first pass left out the
    // position of every repeat.
    if (repeated) {
      k.keys = unique_ids(std::move(k.keys));
      k.index.clear();
      for (std::size_t i = 0; i < count; ++i) k.index.emplace(k.keys[i], i);
    }
    // The runtime asks here whether a parked row's id is still in the list, so this has to come
    // after the index is complete.
    ctx.rt.release_parked(el, [&](const std::string& key) { return k.index.count(key) > 0; });
    // The rows that showed are built again at once, so they are compared with what they drew.
    std::vector<std::size_t> again;
    for (const std::string& key : k.built)
      if (auto it = k.index.find(key); it != k.index.end()) again.push_back(it->second);
    // `built` has the order of the last layout, but the list may have been rearranged since;
    // sorting the positions adds the rows in today's order.
    std::sort(again.begin(), again.end());
    again.erase(std::unique(again.begin(), again.end()), again.end());
    for (std::size_t i : again) add_row(el, i, false);
  }

  // `late` is false during build and true from place, when the build of this element is over and a
  // child has to go in through the runtime. The key becomes the row's explicit id, by which place
  // finds the element again at the next layout.
  Element& add_row(Element& el, std::size_t i, bool late) const {
    const std::string& key = kept(el).keys[i];
    el.rt->unpark(el, key);
    const View v = row_at(i).id(key);
    Element& row = late ? el.rt->add_child_late(el, v, i) : el.add_child(v, i);
    row.stack_axis = Axis::vertical;
    return row;
  }

  Size fit(Element& el, const Proposal& p) const override {
    // The height comes from kept and estimated heights and measures no row. Without a finite width
    // the widest row built so far decides, so rows not yet built have no say in it.
    const Kept& k = kept(el);
    double width = 0;
    if (p.width && std::isfinite(*p.width)) {
      width = *p.width;
    } else {
      for (auto& c : el.children)
        if (!c->leaving) width = std::max(width, c->fit({p.width, std::nullopt}).width);
    }
    return {width, length(k)};
  }

  // The part of the stack that shows, from its top: what the nearest scroll view shows of it, or the host.
  struct Window {
    double top = 0, bottom = 0;
    Element* scroll = nullptr;
    double offset = 0;
  };
  static Window window(Element& el, const Rect& r) {
    // The walk stops at the nearest vertical scroll view that has a ScrollShown; one that scrolls
    // only sideways is passed over. With the scroll view and the stack both at y 100, a height of
    // 400 and an offset of 250, the part that shows runs from 250 to 650.
    Element* a = el.parent;
    for (; a; a = a->parent)
      if (const auto* sn = dynamic_cast<const ScrollNode*>(a->node.get()); sn && sn->v && a->scratch) {
        const double oy = static_cast<const ScrollShown*>(a->scratch.get())->oy;
        const double top = a->frame.y + oy - r.y;
        return {top, top + a->frame.height, a, oy};
      }
    // Without such a scroll view the root's frame is the window. Its top is negative when the
    // stack starts below the top of the root.
    const Element* top = &el;
    while (top->parent) top = top->parent;
    return {top->frame.y - r.y, top->frame.max_y() - r.y, nullptr, 0};
  }

  void place(Element& el, const Rect& r) const override {
    Kept& k = kept(el);
    const Window w = window(el, r);
    // Half a window is built on either side beyond what shows, and at least 50: a window 400 high
    // gets 200 above and 200 below.
    const double margin = std::max(w.bottom - w.top, 100.0) / 2;
    const double e = k.estimate;
    // The rows built last time, by id; leaving rows stay as they are.
    std::unordered_map<std::string, ElementPtr> was;
    // Leaving rows stay out of the map, so they are neither reused for an id nor parked; they go
    // back behind the built rows at the end.
    std::vector<ElementPtr> leaving;
    for (auto& c : el.children)
      (c->leaving ? leaving.emplace_back(std::move(c)) : was[c->explicit_id] = std::move(c));
    el.children.clear();
    std::size_t i = 0;
    double y = 0;
    // Rows that end above the margin are passed over by height alone. With rows of 40, spacing 10,
    // a window top of 500 and a margin of 200, the row at 250 ends at 290 and is skipped; the one
    // at 300 is the first to be built.
    const std::size_t n = k.keys.size();
    while (i < n && y + height(k, i, e) < w.top - margin) y += height(k, i++, e) + spacing;
    k.built.clear();
    std::optional<std::pair<std::string, double>> first_shown;
    // A negative value says that the anchor row was not among the rows built this time, in which
    // case the scroll view is not moved.
    double anchor_at = -1;
    for (; i < n && y <= w.bottom + margin; ++i) {
      const std::string& key = k.keys[i];
      Element* row;
      // A reused element is moved out of the map and leaves a null pointer behind, which is how
      // the loop further down tells the rows that are no longer wanted.
      if (auto it = was.find(key); it != was.end() && it->second) {
        el.children.push_back(std::move(it->second));
        row = el.children.back().get();
      } else {
        row = &add_row(el, i, true);
      }
      const Size s = row->fit({r.width, std::nullopt});
      // The measured height replaces the kept or estimated one, and `y` goes on from it, so rows
      // below in this pass already lie where they belong.
      k.heights[key] = s.height;
      row->place({r.x + (r.width - s.width) * align, r.y + y, s.width, s.height});
      k.built.push_back(key);
      // The first row whose lower edge is below the top of the window, so a row cut by that edge
      // counts. `k.anchor` still holds the last layout's row at this point and must not be
      // replaced before the comparison after the loop.
      if (!first_shown && y + s.height > w.top) first_shown.emplace(key, y);
      if (k.anchor && key == k.anchor->first) anchor_at = y;
      y += s.height + spacing;
    }
    // What is left in the map lies outside the window and its margin. It is handed to the runtime,
    // and add_row asks for it back by key when the row is wanted again.
    for (auto& [key, row] : was)
      if (row) el.rt->park(el, std::move(row));
    // Zero marks an estimate not yet made, so this runs until a first layout has measured rows of
    // some height, and then no more.
    if (k.estimate == 0 && !k.heights.empty()) {
      double sum = 0;
      for (const auto& [key, h] : k.heights) sum += h;
      k.estimate = sum / double(k.heights.size());
    }
    for (auto& c : leaving) el.children.push_back(std::move(c));
    // Rows measured anew above the row that showed first moved it: the scroll view follows, unless it sits at
    // its top (where rows that come first should show).
    if (w.scroll && w.offset > 0 && anchor_at >= 0 && std::abs(anchor_at - k.anchor->second) > 0.5) {
      // An anchor row that lay at 1000 and now lies at 1060 moves the offset by 60. `anchor_at` is
      // set only when the anchor matched, so `k.anchor` has a value here. The same row stays the
      // anchor at its new place, since `first_shown` was found with the offset from before the
      // shift.
      el.rt->shift_scroll(*w.scroll, anchor_at - k.anchor->second);
      k.anchor.emplace(k.anchor->first, anchor_at);
    } else {
      k.anchor = first_shown;
    }
    // `r` was sized from the length known before these rows were measured. If the length has since
    // changed, the stack needs another layout; the tolerance of half a unit keeps rounding from
    // asking for one again and again.
    if (std::abs(length(k) - r.height) > 0.5) el.rt->place_again(el);
  }

  std::optional<Rect> frame_of_unbuilt(const Element& el, const std::string& id) const override {
    const Kept& k = kept(el);
    auto it = k.index.find(id);
    if (it == k.index.end()) return std::nullopt;
    // Adds up the rows above the one asked for, so the place is as exact as their heights are:
    // rows not yet measured count with the estimate. An id that is not in the list gives no frame.
    const double e = k.estimate;
    double y = 0;
    for (std::size_t i = 0; i < it->second; ++i) y += height(k, i, e) + spacing;
    return Rect{el.frame.x, el.frame.y + y, el.frame.width, height(k, it->second, e)};
  }
  std::optional<Rect> redrawn(const Element&, const Before&) const override { return nothing_redrawn(); }
  const char* kind() const override { return "lazyvstack"; }
};

struct ZStackNode final : Node {
  Alignment align;
  std::vector<View> items;
  ZStackNode(Alignment a, std::vector<View> it) : align(a), items(std::move(it)) {}
  void build(Element& el, BuildCtx&) const override {
    for (std::size_t i = 0; i < items.size(); ++i) el.add_child(items[i], i);
  }
  Size fit(Element& el, const Proposal& p) const override {
    // Every child gets the whole proposal, and the two sides grow separately: children of 100 by
    // 20 and 30 by 50 make a stack of 100 by 50.
    Size s;
    for (auto& c : el.children)
      if (!c->leaving) {
        Size cs = c->fit(p);
        s = {std::max(s.width, cs.width), std::max(s.height, cs.height)};
      }
    return s;
  }
  void place(Element& el, const Rect& r) const override {
    for (auto& c : el.children)
      if (!c->leaving) c->place(align_in(r, c->fit(Proposal::of(r.size())), align));
  }
  void draw(const Element& el, Canvas& c, DrawCtx& ctx) const override {
    // Only the drawing order follows `z`, and children with equal `z` keep their order, later ones
    // on top. Leaving children are included, so they can still be seen while they go.
    std::vector<const Element*> order;
    for (const auto& ch : el.children) order.push_back(ch.get());
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->z < b->z; });
    draw_children(order, c, ctx);
  }
  std::optional<Rect> redrawn(const Element&, const Before&) const override { return nothing_redrawn(); }
  const char* kind() const override { return "zstack"; }
};

struct GridNode final : Node {
  int columns;
  double hs, vs;
  std::vector<View> items;
  // At least one column, because the count is a divisor in column_width and the step from row to
  // row in the loops.
  GridNode(int c, double h, double v, std::vector<View> it)
      : columns(std::max(c, 1)), hs(h), vs(v), items(std::move(it)) {}
  void build(Element& el, BuildCtx&) const override {
    for (std::size_t i = 0; i < items.size(); ++i) el.add_child(items[i], i);
  }
  double column_width(Element& el, const Proposal& p) const {
    // A width of 320 with three columns and gaps of 10 gives columns of 100. Gaps wider than the
    // offer give 0 instead of a negative width.
    if (p.width && std::isfinite(*p.width)) return std::max((*p.width - hs * (columns - 1)) / columns, 0.0);
    double w = 0;
    // Without a finite width all columns are as wide as the widest child would like to be.
    for (auto& c : el.children) w = std::max(w, c->fit({std::nullopt, std::nullopt}).width);
    return w;
  }
  Size fit(Element& el, const Proposal& p) const override {
    const double cw = column_width(el, p);
    double h = 0;
    const std::size_t n = el.children.size();
    for (std::size_t row = 0; row * columns < n; ++row) {
      double rh = 0;
      for (std::size_t i = row * columns; i < std::min(n, (row + 1) * columns); ++i)
        rh = std::max(rh, el.children[i]->fit({cw, std::nullopt}).height);
      h += rh + (row ? vs : 0);
    }
    return {cw * columns + hs * (columns - 1), h};
  }
  void place(Element& el, const Rect& r) const override {
    const double cw = column_width(el, Proposal::of(r.size()));
    double y = r.y;
    const std::size_t n = el.children.size();
    for (std::size_t row = 0; row * columns < n; ++row) {
      // The row's height has to be known before any of its cells is placed, so each row is gone
      // through twice: once for the tallest child at the column's width, once to place.
      double rh = 0;
      for (std::size_t i = row * columns; i < std::min(n, (row + 1) * columns); ++i)
        rh = std::max(rh, el.children[i]->fit({cw, std::nullopt}).height);
      for (std::size_t i = row * columns; i < std::min(n, (row + 1) * columns); ++i) {
        const double x = r.x + double(i - row * columns) * (cw + hs);
        // Measured again with the row's height on offer, a flexible child can fill its cell; one
        // that stays smaller is centred in it.
        Size s = el.children[i]->fit({cw, rh});
        el.children[i]->place(align_in({x, y, cw, rh}, s, Alignment::center()));
      }
      y += rh + vs;
    }
  }
  std::optional<Rect> redrawn(const Element&, const Before&) const override { return nothing_redrawn(); }
  const char* kind() const override { return "grid"; }
};

struct ReaderNode final : Node {
  std::function<View(Size)> build_fn;
  explicit ReaderNode(std::function<View(Size)> f) : build_fn(std::move(f)) {}
  // The content does not exist yet, as it is made from the final size in place, so the reader
  // takes what it is offered and falls back on 10 for a side without an offer.
  Size fit(Element&, const Proposal& p) const override {
    return {p.width.value_or(10), p.height.value_or(10)};
  }
  void place(Element& el, const Rect& r) const override {
    // The child is made here, during layout, and has to be there before the next line reads
    // `children[0]`.
    el.rt->build_child_late(el, build_fn(r.size()));
    Size s = el.children[0]->fit(Proposal::of(r.size()));
    el.children[0]->place(align_in(r, s, Alignment::top_leading()));
  }
  bool positional_children() const override { return true; }
  bool placed_every_frame() const override { return true; }
  std::optional<Rect> redrawn(const Element&, const Before&) const override { return nothing_redrawn(); }
  const char* kind() const override { return "geometry"; }
};

struct TimelineNode final : Node {
  double interval;
  bool paused;
  std::function<View(const TimelineContext&)> build_fn;
  TimelineNode(double i, bool p, std::function<View(const TimelineContext&)> f)
      : interval(i), paused(p), build_fn(std::move(f)) {}
  void build(Element& el, BuildCtx& ctx) const override {
    ctx.rt.begin_part(el.id);
    el.add_child(build_fn({ctx.rt.wall_date()}), 0);
    ctx.rt.end_part();
    // The interval is held to at least 1/120 of a second, so an interval of 0 asks for 120 updates
    // a second at most. A paused timeline passes no interval at all.
    ctx.rt.want_timeline(el.id, paused ? std::nullopt : std::optional(std::max(interval, 1.0 / 120)));
  }
  std::optional<Rect> redrawn(const Element&, const Before&) const override { return nothing_redrawn(); }
  const char* kind() const override { return "timeline"; }
};

struct ComponentNode final : Node {
  std::function<View(Scope&)> body;
  explicit ComponentNode(std::function<View(Scope&)> b) : body(std::move(b)) {}
  void build(Element& el, BuildCtx& ctx) const override {
    // What the body and the views it returns read while they are built makes this component depend on it.
    ctx.rt.begin_part(el.id);
    View v = body(ctx.rt.scope_for(el.id));
    // The scope closes as soon as the body has returned, while the part stays open until the child
    // is built. Each begin needs its end in this order.
    ctx.rt.end_scope();
    el.add_child(v, 0);
    ctx.rt.end_part();
  }
  std::optional<Rect> redrawn(const Element&, const Before&) const override { return nothing_redrawn(); }
  const char* kind() const override { return "component"; }
};

struct ScrollReaderNode final : Node {
  std::function<View(ScrollProxy&)> build_fn;
  explicit ScrollReaderNode(std::function<View(ScrollProxy&)> f) : build_fn(std::move(f)) {}
  void build(Element& el, BuildCtx& ctx) const override { el.add_child(build_fn(ctx.rt.scroll_proxy()), 0); }
  std::optional<Rect> redrawn(const Element&, const Before&) const override { return nothing_redrawn(); }
  const char* kind() const override { return "scrollreader"; }
};

struct ButtonNode final : Node {
  View label;
  std::function<void()> action;
  ButtonStyle style;
  ButtonNode(View l, std::function<void()> a, ButtonStyle s)
      : label(std::move(l)), action(std::move(a)), style(std::move(s)) {}
  void build(Element& el, BuildCtx& ctx) const override {
    // The input node sits at this element's identity, so the press state survives rebuilds.
    const bool pressed = el.parent && ctx.rt.pressed(el.parent->id);
    // The style gets the press state as a plain value, so a change of it shows only when this node
    // is built again. Without a parent the button counts as not pressed.
    el.add_child(style.make_body({label, pressed}), 0);
  }
  std::optional<Rect> redrawn(const Element&, const Before&) const override { return nothing_redrawn(); }
  const char* kind() const override { return "buttonbody"; }
};

// Identity-carrying modifiers evaluated at build time.
struct ChangeNode final : LayoutModifierNode {
  // View::animation sets `anim` and View::on_change sets `handler`; the other one stays empty, and
  // kind() tells the two uses apart by `anim`.
  std::string value;
  std::optional<Animation> anim;
  std::function<void(const std::string&, const std::string&)> handler;
  ChangeNode(View c, std::string v) : LayoutModifierNode(std::move(c)), value(std::move(v)) {}
  void build(Element& el, BuildCtx& ctx) const override {
    // The answer is kept in the scratch because it is found at build time but needed in place,
    // which runs later.
    el.scratch = std::make_shared<bool>(ctx.rt.value_changed(el.id, value, handler));
    ModifierNode::build(el, ctx);
  }
  void place(Element& el, const Rect& r) const override {
    // Changes in the subtree animate with `anim` in the first layout after the value changed.
    auto& changed = *std::static_pointer_cast<bool>(el.scratch);
    const bool push = anim && changed;
    // Clearing through the reference changes the flag in the scratch, so another layout without a
    // build in between does not animate again. The push and the pop have to enclose the subtree's
    // placement as a pair, or the animation would reach views outside it.
    changed = false;
    if (push) el.rt->push_animation(anim);
    ModifierNode::place(el, r);
    if (push) el.rt->pop_animation();
  }
  const char* kind() const override { return anim ? "animation" : "onchange"; }
};

struct AppearNode final : LayoutModifierNode {
  std::function<void()> appear, disappear;
  AppearNode(View c, std::function<void()> a, std::function<void()> d)
      : LayoutModifierNode(std::move(c)), appear(std::move(a)), disappear(std::move(d)) {}
  void build(Element& el, BuildCtx& ctx) const override {
    ctx.rt.note_appear(el.id, appear, disappear);
    ModifierNode::build(el, ctx);
  }
  const char* kind() const override { return "appear"; }
};

}  // namespace

// Transition node: insertion and removal drawn with animated transition state.
struct TransitionNode final : ModifierNode {
  Transition t;
  TransitionNode(View c, Transition tr) : ModifierNode(std::move(c)), t(tr) {}
  void place(Element& el, const Rect& r) const override {
    const auto& from = t.insertion;
    // The four numbers are opacity, scale, x offset and y offset; child_transform and draw read
    // them by position. The goal is the view at rest, the second list the state it starts from
    // when it is inserted.
    auto v = el.rt->animate(el.id, kSlotTransition, {1, 1, 0, 0},
                            std::vector<double>{from.opacity, from.scale, from.offset.x, from.offset.y});
    el.scratch = std::make_shared<std::vector<double>>(v);
    ModifierNode::place(el, r);
  }
  std::optional<Rect> redrawn(const Element&, const Before& before) const override {
    return static_cast<const TransitionNode&>(*before.node).t.scale_anchor == t.scale_anchor
               ? nothing_redrawn()
               : std::nullopt;
  }
  std::optional<Transform> child_transform(const Element& el) const override {
    const auto& v = *std::static_pointer_cast<std::vector<double>>(el.scratch);
    // Scaling works about the origin, so the anchor is moved there first and back afterwards,
    // together with the offset. With the anchor at (50, 50) and a scale of 0.5, the point (70, 50)
    // goes to (20, 0), then (10, 0), and ends at (60, 50).
    const Point a = t.scale_anchor.in(el.shown);
    return Transform::translation(-a.x, -a.y)
        .then(Transform::scaling(v[1], v[1]))
        .then(Transform::translation(a.x + v[2], a.y + v[3]));
  }
  void draw(const Element& el, Canvas& c, DrawCtx& ctx) const override {
    const auto& v = *std::static_pointer_cast<std::vector<double>>(el.scratch);
    if (v[0] <= 0.001) return;
    Canvas inner = c;
    inner.concat(*child_transform(el));
    // The canvas' own opacity is multiplied in, so nested transitions fade together. The clamp
    // holds an animated value that runs past its goal within 0…1.
    inner.set_opacity(c.opacity() * std::clamp(v[0], 0.0, 1.0));
    el.children[0]->draw(inner, ctx);
  }
  const char* kind() const override { return "transition"; }
};

const Transition& transition_of(const Node& n) {
  // The cast is not checked: the caller must already know that `n` is a TransitionNode.
  return static_cast<const TransitionNode&>(n).t;
}

// ---- text field ----

namespace {
TextStyle field_style(const Element& el, bool placeholder) {
  TextStyle st;
  st.font = el.env.font;
  Color fg =
      std::holds_alternative<Color>(el.env.foreground) ? std::get<Color>(el.env.foreground) : Color::white();
  // A foreground that is not a plain colour has been replaced by white above. The caret in draw
  // counts on the 0.35 used here and has to change with it.
  st.color = placeholder ? fg.opacity(0.35) : fg;
  return st;
}
}  // namespace

Size TextFieldNode::fit(Element& el, const Proposal& p) const {
  const double w = p.width && std::isfinite(*p.width) ? *p.width : 200;
  const bool empty = text->empty();
  // An empty field is measured by its placeholder, and by a single space when there is none, so
  // there is a line to measure in each case.
  TextLayout t =
      el.rt->text_layout(empty ? AttributedString(options.placeholder.empty() ? " " : options.placeholder)
                               : AttributedString(*text),
                         field_style(el, empty), w);
  // The height is a whole number of lines as high as a lone space. Text that wraps to five lines
  // in a field of at most three, with lines of 17.2, gives 51.6, rounded up to 52.
  TextLayout one = el.rt->text_layout(AttributedString(" "), field_style(el, false), w);
  const double line = one.size().height;
  const int lines =
      std::clamp(t.line_count(), std::max(options.min_lines, 1), std::max(options.max_lines, 1));
  return {w, std::ceil(line * lines)};
}

namespace {
// What a text field draws, to tell whether a frame changed it.
struct FieldLook {
  Rect shown;
  Env env;
  bool hosted, caret;
  std::string drawn;  // the placeholder or the text it draws (none when a host widget shows the text)
  bool operator==(const FieldLook&) const = default;
};
FieldLook field_look(const Element& el, const TextFieldNode& node) {
  // While a host widget shows the text, typing leaves this look unchanged and costs no redraw
  // here; a placeholder that comes or goes still changes it.
  const bool hosted = el.rt->fields_hosted(), empty = node.text->empty();
  return {el.shown, el.env, hosted, el.rt->focused_field(el.id) && !hosted,
          empty    ? node.options.placeholder
          : hosted ? std::string()
                   : *node.text};
}
}  // namespace

void TextFieldNode::place(Element& el, const Rect&) const {
  // Registration comes before the early return below, so a field that looks the same is still made
  // known to the runtime in each layout.
  el.rt->register_field(&el, text, options);
  // Placed in every frame, it is drawn again only when what it draws changed.
  FieldLook look = field_look(el, *this);
  if (auto* kept = static_cast<FieldLook*>(el.scratch.get())) {
    if (*kept == look) return;
    *kept = std::move(look);
    el.rt->note_redrawn();
  } else {
    el.scratch = std::make_shared<FieldLook>(std::move(look));
  }
}

std::optional<Rect> TextFieldNode::redrawn(const Element& el, const Before& before) const {
  const auto* was = static_cast<const FieldLook*>(before.scratch.get());
  const auto* now = static_cast<const FieldLook*>(el.scratch.get());
  // If either look is missing there is nothing to compare, and the field is treated as changed.
  return was && now && *was == *now ? nothing_redrawn() : std::nullopt;
}

void TextFieldNode::draw(const Element& el, Canvas& c, DrawCtx& ctx) const {
  const bool empty = text->empty();
  // A host widget shows the text itself; the view keeps only the placeholder under it.
  if (ctx.rt.fields_hosted() && !empty) return;
  TextStyle st = field_style(el, empty);
  // fit counts the lines without a limit and cuts the number down afterwards; here the layout
  // itself is limited, so that no more lines are drawn than fit made room for.
  st.line_limit = std::max(options.max_lines, 1);
  TextLayout t = ctx.rt.text_layout(empty ? AttributedString(options.placeholder) : AttributedString(*text),
                                    st, el.shown.width);
  Canvas inner = c;
  inner.clip(Path::rect(el.shown));
  inner.draw_text(t, el.shown.origin(), UnitPoint::top_leading());
  if (ctx.rt.focused_field(el.id) && !ctx.rt.fields_hosted()) {
    // A caret after the text, for hosts that draw the field themselves.
    const Size s = empty ? Size{0, t.size().height} : t.size();
    // The height of one line comes from the drawn text itself; the floor of 1 keeps an empty
    // layout from dividing by zero.
    const double line = t.size().height / std::max(t.line_count(), 1);
    // Over a placeholder, `st.color` is already down to 0.35 of its opacity. The factor 1 / 0.35
    // cancels that, so the caret looks the same in an empty field as after text.
    inner.fill(Path::rect({el.shown.x + std::min(s.width, el.shown.width - 1) + 1,
                           el.shown.y + s.height - line, 1.5, line}),
               st.color.opacity(empty ? 1 / 0.35 : 1));
  }
}

// ---- scroll view ----

Size ScrollNode::fit(Element& el, const Proposal& p) const {
  // Along a scrolling axis the content is measured without an offer, so that it takes its natural
  // length instead of being squeezed into the view.
  Size content = el.children[0]->fit({h ? std::nullopt : p.width, v ? std::nullopt : p.height});
  // Along a scrolling axis the view takes what it is offered; across, a finite offer or the content.
  auto side = [](bool scrolls, std::optional<double> offer, double content_len) {
    if (scrolls) return offer ? *offer : content_len;
    return offer && std::isfinite(*offer) ? *offer : content_len;
  };
  return {side(h, p.width, content.width), side(v, p.height, content.height)};
}

void ScrollNode::place(Element& el, const Rect& r) const {
  Size content = el.children[0]->fit(
      {h ? std::nullopt : std::optional(r.width), v ? std::nullopt : std::optional(r.height)});
  ScrollShown s;
  s.content = content;
  s.frame = r;
  if (v) {
    // Content of 1000 in a view of 400 can scroll by 600, and a kept offset of 700 is brought back
    // to 600. Content that fits gives an extent of 0, which also forces the offset to 0.
    s.ey = std::max(content.height - r.height, 0.0);
    el.rt->set_scroll_extent(el.id, s.ey);
    s.oy = std::clamp(el.rt->scroll_offset(el.id), 0.0, s.ey);
  }
  if (h) {
    s.ex = std::max(content.width - r.width, 0.0);
    // The vertical offset already uses the element's own id, so the horizontal one needs a key of
    // its own for both to be kept in a view that scrolls both ways.
    el.rt->set_scroll_extent(horizontal_key(el.id), s.ex);
    s.ox = std::clamp(el.rt->scroll_offset(horizontal_key(el.id)), 0.0, s.ex);
  }
  const auto* was = static_cast<const ScrollShown*>(el.scratch.get());
  // The bars show how much of the content shows and where: content that grew under them moves them.
  if (indicators && was && !(*was == s)) el.rt->note_redrawn();
  // Lazy stacks inside build what now shows.
  if (!was || was->ox != s.ox || was->oy != s.oy || was->frame != s.frame) el.rt->scrolled(el);
  // This comes after the comparisons because `was` points into the object being replaced. It comes
  // before the child is placed because a lazy stack inside reads the offset from here to find the
  // rows that show.
  el.scratch = std::make_shared<ScrollShown>(s);
  // The content is placed as if it were not scrolled, and child_transform moves it when it is
  // drawn. Frames inside therefore do not change with the offset, and scrolled_frame has to take
  // it off.
  el.children[0]->place({r.x, r.y, h ? content.width : r.width, v ? content.height : r.height});
}

std::optional<Rect> ScrollNode::redrawn(const Element& el, const Before& before) const {
  const auto& old = static_cast<const ScrollNode&>(*before.node);
  if (old.h != h || old.v != v || old.indicators != indicators) return std::nullopt;
  const auto* was = static_cast<const ScrollShown*>(before.scratch.get());
  const auto* now = static_cast<const ScrollShown*>(el.scratch.get());
  // The bars depend on every value in ScrollShown, so any difference means drawing again. Without
  // bars the view paints nothing of its own.
  if (indicators && (!was || !now || !(*was == *now))) return std::nullopt;
  return nothing_redrawn();
}

std::optional<Transform> ScrollNode::child_transform(const Element& el) const {
  const auto* s = static_cast<const ScrollShown*>(el.scratch.get());
  if (!s || (s->ox == 0 && s->oy == 0)) return std::nullopt;
  return Transform::translation(-s->ox, -s->oy);
}

Rect scrolled_frame(const Element& el) {
  // The walk starts at the parent, since a scroll view's own offset moves its content and not its
  // own frame. Nested offsets add up: a view at y 500 inside offsets of 300 and 50 shows at 150.
  Rect r = el.frame;
  for (const Element* a = el.parent; a; a = a->parent)
    if (dynamic_cast<const ScrollNode*>(a->node.get()) && a->scratch) {
      const auto& s = *std::static_pointer_cast<ScrollShown>(a->scratch);
      r = r.offset(-s.ox, -s.oy);
    }
  return r;
}

void ScrollNode::draw(const Element& el, Canvas& c, DrawCtx& ctx) const {
  Canvas inner = c;
  inner.clip(Path::rect(el.shown));
  {
    // A second copy of the canvas takes the scroll offset, so the bars drawn on `inner` below stay
    // fixed to the view while sharing its clip.
    Canvas content = inner;
    if (auto t = child_transform(el)) content.concat(*t);
    el.children[0]->draw(content, ctx);
  }
  if (!indicators || !el.scratch) return;
  // Thin bars along the trailing and bottom edges, sized by how much of the content shows.
  const auto& s = *std::static_pointer_cast<ScrollShown>(el.scratch);
  const Rect& r = el.shown;
  const Color bar = Color::white(0.35);
  // A positive extent means the content is longer than the view, so neither division below meets a
  // zero. A view 400 high over content of 1600 gets a bar 100 long; at offset 600 of 1200 it
  // starts 150 down, half of the 300 it can travel.
  if (s.ey > 0) {
    const double len = std::max(r.height * r.height / s.content.height, 12.0);
    const double y = r.y + (r.height - len) * (s.oy / s.ey);
    inner.fill(Path::capsule({r.max_x() - 5, y, 3, len}), bar);
  }
  if (s.ex > 0) {
    const double len = std::max(r.width * r.width / s.content.width, 12.0);
    const double x = r.x + (r.width - len) * (s.ox / s.ex);
    inner.fill(Path::capsule({x, r.max_y() - 5, len, 3}), bar);
  }
}

// ---- factories ----

std::vector<std::string> unique_ids(std::vector<std::string> keys) {
  std::unordered_set<std::string> used;
  used.reserve(keys.size());
  std::vector<std::size_t> again;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (!used.insert(keys[i]).second) again.push_back(i);
  // Without repeats the keys go back unchanged, so ids stay as the caller gave them.
  if (again.empty()) return keys;
  // Every key as given is taken before any repeat is renamed, so a repeat never takes a key that a later
  // item holds itself.
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i : again) {
    // The count starts at 1 for the item that keeps the plain key, so the first repeat tries "#2",
    // and later repeats of that key go on from the last number. The keys a, a, a#2 become a, a#3,
    // a#2, because a#2 is already taken by the third item.
    std::size_t& n = seen.try_emplace(keys[i], 1).first->second;
    std::string id;
    do id = keys[i] + "#" + std::to_string(++n);
    while (!used.insert(id).second);
    keys[i] = std::move(id);
  }
  return keys;
}

View vstack(HAlign a, double spacing, std::vector<View> children) {
  // The alignment becomes the share of free width put to the left of a child: 0 for leading, 0.5
  // for center and 1 for what remains.
  return View(std::make_shared<StackNode>(Axis::vertical,
                                          a == HAlign::leading  ? 0
                                          : a == HAlign::center ? 0.5
                                                                : 1,
                                          spacing, std::move(children)));
}
View hstack(VAlign a, double spacing, std::vector<View> children) {
  return View(std::make_shared<StackNode>(Axis::horizontal,
                                          a == VAlign::top      ? 0
                                          : a == VAlign::center ? 0.5
                                                                : 1,
                                          spacing, std::move(children)));
}
View vstack(std::vector<View> children) {
  return vstack(HAlign::center, 8, std::move(children));
}
View hstack(std::vector<View> children) {
  return hstack(VAlign::center, 8, std::move(children));
}
View lazy_vstack(HAlign a, double spacing, std::size_t count, std::function<std::string(std::size_t)> id_at,
                 std::function<View(std::size_t)> row_at) {
  return View(std::make_shared<LazyStackNode>(a == HAlign::leading  ? 0
                                              : a == HAlign::center ? 0.5
                                                                    : 1,
                                              spacing, count, std::move(id_at), std::move(row_at)));
}
View zstack(Alignment a, std::vector<View> children) {
  return View(std::make_shared<ZStackNode>(a, std::move(children)));
}
View vgrid(int columns, double h_spacing, double v_spacing, std::vector<View> children) {
  return View(std::make_shared<GridNode>(columns, h_spacing, v_spacing, std::move(children)));
}
View scroll_view(Axis axis, View content, bool shows_indicators) {
  return View(std::make_shared<ScrollNode>(std::move(content), axis == Axis::horizontal,
                                           axis == Axis::vertical, shows_indicators));
}
View scroll_view_both(View content, bool shows_indicators) {
  return View(std::make_shared<ScrollNode>(std::move(content), true, true, shows_indicators));
}
View geometry_reader(std::function<View(Size)> build) {
  return View(std::make_shared<ReaderNode>(std::move(build)));
}
View timeline_view(double min_interval, bool paused, std::function<View(const TimelineContext&)> build) {
  return View(std::make_shared<TimelineNode>(min_interval, paused, std::move(build)));
}
View component(std::function<View(Scope&)> body) {
  return View(std::make_shared<ComponentNode>(std::move(body)));
}
View scroll_reader(std::function<View(ScrollProxy&)> build) {
  return View(std::make_shared<ScrollReaderNode>(std::move(build)));
}

ButtonStyle ButtonStyle::plain() {
  return {[](const ButtonConfiguration& c) { return c.pressed ? c.label.opacity(0.6) : c.label; }};
}

View button(View label, std::function<void()> action, const ButtonStyle& style) {
  // The action is copied into the body here and moved into the input node afterwards, so the two
  // steps cannot trade places. The input node becomes the direct parent of the body, which is
  // where ButtonNode::build looks up the press state.
  auto body = std::make_shared<ButtonNode>(std::move(label), action, style);
  auto input = std::make_shared<InputNode>(View(body));
  input->tap = std::move(action);
  input->is_button = true;
  return View(input);
}

View text_field(State<std::string> text, TextFieldOptions options) {
  return View(std::make_shared<TextFieldNode>(std::move(text), std::move(options)));
}

View View::transition(const Transition& t) const {
  return wrap(std::make_shared<TransitionNode>(*this, t));
}

namespace {
std::string number_key(double v) {
  char buf[64];
  // 17 significant digits are enough to tell any two finite doubles apart and to read the same
  // value back, which on_change relies on. 0.1 becomes 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}
}  // namespace

View View::animation(const Animation& a, const std::string& value) const {
  auto n = std::make_shared<ChangeNode>(*this, value);
  n->anim = a;
  return wrap(n);
}
View View::animation(const Animation& a, double value) const {
  return animation(a, number_key(value));
}
View View::on_change(const std::string& value,
                     std::function<void(const std::string&, const std::string&)> handler) const {
  auto n = std::make_shared<ChangeNode>(*this, value);
  n->handler = std::move(handler);
  return wrap(n);
}
View View::on_change(double value, std::function<void(double, double)> handler) const {
  // The runtime compares and keeps values as strings, so numbers travel as text and are parsed
  // again just before the handler is called, with their order unchanged.
  return on_change(number_key(value),
                   [handler = std::move(handler)](const std::string& a, const std::string& b) {
                     handler(std::strtod(a.c_str(), nullptr), std::strtod(b.c_str(), nullptr));
                   });
}
View View::on_appear(std::function<void()> action) const {
  // The node takes both callbacks, and the one not asked for is null; on_disappear does the
  // reverse.
  return wrap(std::make_shared<AppearNode>(*this, std::move(action), nullptr));
}
View View::on_disappear(std::function<void()> action) const {
  return wrap(std::make_shared<AppearNode>(*this, nullptr, std::move(action)));
}

namespace {
View input(const View& v, const std::function<void(InputNode&)>& set) {
  // Each modifier wraps the view in a new input node with just its own fields set, so chained
  // modifiers nest instead of overwriting each other. `set` runs before this returns, which is why
  // the lambdas below may capture their arguments by reference.
  auto n = std::make_shared<InputNode>(v);
  set(*n);
  return View(n);
}
}  // namespace

View View::allows_hit_testing(bool enabled) const {
  return input(*this, [&](InputNode& n) { n.hit_testing_off = !enabled; });
}
View View::content_shape(const Shape& shape) const {
  return input(*this, [&](InputNode& n) { n.content_shape = shape; });
}
View View::on_tap(std::function<void()> action, int count) const {
  // A count below 1 is raised to 1, so a tap handler never waits for zero taps.
  return input(*this, [&](InputNode& n) { n.tap = std::move(action), n.tap_count = std::max(count, 1); });
}
View View::on_secondary_tap(std::function<void(Point)> action) const {
  return input(*this, [&](InputNode& n) { n.secondary_tap = std::move(action); });
}
View View::on_hover(std::function<void(bool)> action) const {
  return input(*this, [&](InputNode& n) { n.hover = std::move(action); });
}
View View::help(const std::string& tooltip) const {
  return input(*this, [&](InputNode& n) { n.help = tooltip; });
}
View View::context_menu(std::function<std::vector<MenuItem>()> items) const {
  return input(*this, [&](InputNode& n) { n.menu = std::move(items); });
}
View View::on_drop(std::function<bool(const DropInfo&)> handler, std::optional<State<bool>> targeted) const {
  // Without a state the function stays empty and is passed on as such. With one, the lambda holds
  // its own copy of the State, as it is called long after this function has returned.
  std::function<void(bool)> set;
  if (targeted) set = [targeted = *targeted](bool over) { targeted.set(over); };
  return on_drop(std::move(handler), std::move(set));
}
View View::on_drop(std::function<bool(const DropInfo&)> handler, std::function<void(bool)> targeted) const {
  return input(*this,
               [&](InputNode& n) { n.drop = std::move(handler), n.drop_targeted = std::move(targeted); });
}
View View::accessibility_label(const std::string& label) const {
  return input(*this, [&](InputNode& n) { n.a11y_label = label; });
}
View View::accessibility_hidden(bool hidden) const {
  return input(*this, [&](InputNode& n) { n.a11y_hidden = hidden; });
}

}  // namespace qv::ui
