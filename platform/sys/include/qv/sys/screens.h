// The screens of the display, the pointer on them and the presses of its buttons, as the notch window
// needs them. Coordinates are global points (the display's logical pixels), y growing downwards.
//
// Linux screens have no camera notch. The real backend reports a virtual one: the primary monitor has a
// notch at its top centre, as deep as its top panel (the gap between the monitor's top edge and its work
// area; 32 points when it has no top panel), with no auxiliary areas beside it. Setting the environment
// variable QEL_VESK_SEM_NOTCH to "1" declares that no screen has a notch.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/ui/geometry.h"
#include "qv/ui/state.h"

namespace qv::sys {

struct Screen {
  std::string name;          // the output's name, for diagnostics
  ui::Rect frame;            // the whole monitor
  ui::Rect work_area;        // what panels and docks leave free
  double safe_area_top = 0;  // > 0: the screen has a notch, and this is its depth
  // The strips of the top edge left and right of a hardware notch; a virtual notch has none.
  std::optional<ui::Rect> auxiliary_top_left;
  std::optional<ui::Rect> auxiliary_top_right;
  // The thickness of the system's top bar on this screen.
  double status_bar_thickness = 32;

  friend bool operator==(const Screen&, const Screen&) = default;
};

// The depth of the top panel of a monitor: its work area's top gap, or `fallback` when there is none.
double top_panel_thickness(const ui::Rect& frame, const ui::Rect& work_area, double fallback = 32);

// Screens as the virtual notch describes them: `monitors` in the system's order with their frames and work
// areas; the one at `primary` (or the first) gets the notch unless `notch_disabled`.
struct Monitor {
  std::string name;
  ui::Rect frame;
  ui::Rect work_area;
};
std::vector<Screen> virtual_notch_screens(const std::vector<Monitor>& monitors, std::optional<size_t> primary,
                                          bool notch_disabled);
// Whether QEL_VESK_SEM_NOTCH asks for screens without a notch ("1", "true" or "yes").
bool notch_disabled_by_environment();

enum class MouseButton { left = 1, middle = 2, right = 3 };

struct PointerPress {
  MouseButton button = MouseButton::left;
  // The press went to a window of this process (our input region, a menu of ours), not to another app.
  bool own_window = false;
  friend bool operator==(const PointerPress&, const PointerPress&) = default;
};

class Screens {
 public:
  virtual ~Screens() = default;

  // Every screen, in the system's order.
  std::vector<Screen> screens() const { return screens_impl(); }
  // The main screen (the primary monitor), or none without screens.
  std::optional<Screen> main_screen() const { return main_screen_impl(); }
  // Where the pointer is now.
  ui::Point pointer_location() const { return pointer_impl(); }

  // `f` runs on the main thread after monitors came or went, moved, were resized or their work areas
  // changed. The connection ends the subscription.
  ui::Connection on_change(std::function<void()> f) { return subscribe(changes_, std::move(f)); }
  // `f` runs on the main thread after the pointer moved anywhere on the display (once for a burst of
  // movements that arrive together), so a watcher need not poll while the pointer rests.
  ui::Connection on_pointer_motion(std::function<void()> f) { return subscribe(motions_, std::move(f)); }
  // `f` runs on the main thread for every press of the left, middle or right button anywhere on the
  // display, whichever window receives it (wheel steps are not presses).
  ui::Connection on_button_press(std::function<void(const PointerPress&)> f) {
    return subscribe(presses_, std::move(f));
  }

 protected:
  virtual std::vector<Screen> screens_impl() const = 0;
  virtual std::optional<Screen> main_screen_impl() const = 0;
  virtual ui::Point pointer_impl() const = 0;
  void emit_change();
  void emit_motion();
  void emit_press(const PointerPress& press);

 private:
  template <class F>
  struct Slots {
    std::shared_ptr<std::vector<std::pair<int, F>>> list = std::make_shared<std::vector<std::pair<int, F>>>();
    int next = 1;
  };
  template <class F>
  ui::Connection subscribe(Slots<F>& slots, F f) {
    const int id = slots.next++;
    slots.list->emplace_back(id, std::move(f));
    std::weak_ptr<std::vector<std::pair<int, F>>> weak = slots.list;
    return ui::Connection([weak, id] {
      if (auto list = weak.lock()) std::erase_if(*list, [id](const auto& e) { return e.first == id; });
    });
  }
  Slots<std::function<void()>> changes_;
  Slots<std::function<void()>> motions_;
  Slots<std::function<void(const PointerPress&)>> presses_;
};

// For tests: screens, pointer and presses as the test sets them.
class FakeScreens final : public Screens {
 public:
  std::vector<Screen> list;
  std::optional<size_t> main = 0;  // index into `list`
  ui::Point pointer;

  // Replaces the screens and reports the change.
  void set_screens(std::vector<Screen> screens, std::optional<size_t> main_index = 0);
  // Moves the pointer there and reports the motion.
  void move(ui::Point to);
  // Moves the pointer there and presses `button`, into another app's window unless `own_window`.
  void press(ui::Point at, MouseButton button = MouseButton::left, bool own_window = false);

 protected:
  std::vector<Screen> screens_impl() const override { return list; }
  std::optional<Screen> main_screen_impl() const override;
  ui::Point pointer_impl() const override { return pointer; }
};

// The display's monitors through GDK, the pointer through the default seat and button presses through
// XInput 2 raw events on the root window (X11). Needs gtk_init (or gdk_init) to have run; nullptr
// without an X11 display.
std::unique_ptr<Screens> make_gdk_screens();

}  // namespace qv::sys
