// The runtime of a hosted view tree: rebuilds the tree from its root builder when state changes, lays
// it out, animates what changed, draws it on a canvas and routes input to it. Backends (offscreen, GTK)
// own one runtime per window; tests drive one directly with a ManualScheduler.
//
// Rebuilds are coalesced: any number of state changes in one turn of the main loop give one rebuild,
// posted to the scheduler. A rebuild touches only what changed: a component whose state or observed
// model changed (state read while a component is built makes it depend on that state), a timeline that
// ticked, a button pressed or let go; everything else keeps its elements, sizes and laid-out text.
// `invalidate()` builds the whole tree again, and so does the next update after the fonts changed (its texts
// measure anew). Frames are only needed while `needs_frame()` holds: after a change, while an animation runs
// or a timeline ticks; an idle tree costs nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/clock.h"
#include "qv/ui/view.h"

namespace qv::ui {

enum class PointerButton { primary, secondary, middle };

// One view as a screen reader meets it. Texts are named by their string, buttons by the texts of their
// label (or their help text when the label is a bare symbol), text fields by their placeholder; a view's
// own accessibility label wins.
struct AccessibleNode {
  std::string role;  // "text", "button", "image", "text field", "group"
  std::string label;
  Rect frame;
  std::uint64_t field = 0;  // a text field's id (as in TextFieldSlot), 0 for any other view
};

// A text field as the host sees it: where it is, its text and how it behaves.
struct TextFieldSlot {
  std::uint64_t id = 0;
  Rect frame;
  State<std::string> text;
  TextFieldOptions options;
  bool focused = false;
};

class ViewRuntime {
 public:
  ViewRuntime(Scheduler& scheduler, std::function<View()> root);
  ~ViewRuntime();
  ViewRuntime(const ViewRuntime&) = delete;
  ViewRuntime& operator=(const ViewRuntime&) = delete;

  // The host's size in points; a change lays out again.
  void set_size(Size size);
  Size size() const;
  // Wall clock for timelines, in seconds since 2001-01-01 00:00:00 UTC (the system clock by default).
  void set_wall_clock(std::function<double()> clock);
  // Called (on the main thread) whenever a frame should be drawn; the host then calls update() and draw().
  void set_redraw_hook(std::function<void()> hook);

  // Rebuilds if state changed, then lays out and advances animations to the scheduler's now.
  void update();
  void draw(Canvas& canvas);
  // Whether another frame is wanted now: a rebuild is pending, an animation is running or the fonts changed.
  bool needs_frame() const;
  // When the next tick of a timeline or spinner is due; none while nothing ticks.
  std::optional<TimePoint> next_tick() const;
  // For a host that draws on a frame clock: the ticks due now, or within `early` (up to half a frame), are
  // served in this frame, so timelines tick with the frames and no timer wakes the program between them.
  // True when some were; the host then updates and draws.
  bool serve_ticks(Duration early);
  // Tells the runtime that the host serves ticks on frames of this period: the runtime's own timer, for a
  // tick due by the next frames, then stands in several frames late, only when the frames stop. Zero: no
  // host serves them (the default; a host whose window hides says so, and its ticks come on time).
  void set_frame_ticks(Duration frame);
  // How many updates rebuilt some part of the tree (for tests and benchmarks).
  int build_count() const;
  // How many times a text view asked for its laid-out text (for tests and benchmarks).
  long text_layout_count() const;
  // How many views the last update placed (laid out again): a view whose rectangle is the same, inside
  // which nothing was built again and nothing moves, keeps its layout.
  long placed_count() const;
  // The area, in the host's points, that may look different since the last call: where the views that
  // were built again, moved, animated or left drew before and draw now, with their effects (shadows,
  // transforms, clips). None: anything may have (the first frame, a new size, the whole tree built
  // again); an empty rectangle: nothing did. A host that keeps its last frame draws only this again.
  std::optional<Rect> take_damage();
  // The same area as a few boxes that do not cover much more than what changed (at most four); empty when
  // nothing changed.
  std::optional<std::vector<Rect>> take_damage_areas();
  // Marks the tree as changed, as a state change does.
  void invalidate();

  // --- input (points in the host's space) ---
  void pointer_move(Point p);
  void pointer_leave();
  // With `shift`, a primary press in the text that holds the selection extends the selection to `p`.
  // `event_ms` is the window system's own time of the event (X time: milliseconds, wrapping at 32 bits):
  // the presses of a double click, and taps, are counted by it when both have one, so that a main loop
  // that was busy between them does not part them; without it, by when they are handled.
  void pointer_down(Point p, PointerButton button = PointerButton::primary, bool shift = false,
                    std::optional<std::uint32_t> event_ms = std::nullopt);
  void pointer_up(Point p, PointerButton button = PointerButton::primary,
                  std::optional<std::uint32_t> event_ms = std::nullopt);
  void scroll(Point p, double dx, double dy);
  // The context menu of the view under `p` (empty: none).
  std::vector<MenuItem> context_menu_at(Point p);
  std::string tooltip_at(Point p);
  // A drag carrying `uris` moves over `p`; true when a drop target is under it.
  bool drag_motion(Point p, const std::vector<std::string>& uris);
  void drag_leave();
  // Drops `uris` at `p`; true when a target took them.
  bool drop(Point p, const std::vector<std::string>& uris);
  // Keyboard input for the focused text field, when the host has no widget of its own for it.
  void type_text(const std::string& text);
  void key_return(bool shift = false);
  void key_backspace();

  // --- text selection and links ---
  // The plain text selected in a selectable text or a selection group (a drag, a shift-click, a double
  // click for a word, a triple click for all of it); empty when nothing is. A click elsewhere, or the text
  // view going or changing what it holds up to the selection's end, clears it.
  std::string selected_text() const;
  void clear_selection();
  // Called whenever the selected text changes (the host offers it as the primary selection).
  void set_selection_hook(std::function<void()> hook);
  // Called with a link's address when a link in a text is clicked; only http and https addresses reach
  // it, any other scheme does nothing.
  void set_link_handler(std::function<void(const std::string& url)> handler);

  // --- what the host shows besides drawing ---
  std::vector<TextFieldSlot> text_fields() const;
  void focus_text_field(std::optional<std::uint64_t> id);
  // The host shows text fields with widgets of its own: the views then draw only the placeholder.
  void set_hosted_text_fields(bool hosted);
  std::vector<AccessibleNode> accessibility_tree() const;
  // Moves on whenever accessibility_tree() may have changed (a view that names something built again or
  // gone, a frame laid out anew, a scroll view around named views scrolled); while it holds, so does the
  // tree, and a host need not ask for it again.
  // Frames in which only drawing changes (an animation, a timeline whose content names nothing) keep it.
  std::uint64_t accessibility_version() const;
  // The laid-out (target) frame of the view with explicit `id`, if it is shown.
  std::optional<Rect> frame_of(const std::string& id) const;
  // Whether anything at `p` takes pointer input (hosts use this for click-through).
  bool hit(Point p) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv::ui
