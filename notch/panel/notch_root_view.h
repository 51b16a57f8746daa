// NotchRootView: the one view of the notch panel. At the top centre of the 720 × 380 window it draws the
// closed notch (a black shape a little wider than the notch, the orb on the left ear and a status badge
// on the right) or, while the panel is open, the black 660 × 300 frame of the open panel. It redraws when
// the fields it reads change, and only then.
//
// Three things come from the panel's other views through `Parts`: the open panel's content (navigation
// row and tab), the gestures (the orb's taps, the drop target, the change handlers) and the context menu.
// Without them the open frame is empty, a tap on the orb does nothing and there is no menu.
#pragma once

#include <functional>
#include <vector>

#include "mascot_state.h"
#include "notch_model.h"
#include "qv/clock.h"
#include "qv/ui/view.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace qv::notch {

// The state every orb of the root view shows: dizzy first, then a voice conversation's state, then
// offline without a session, else the store's orb.
MascotState root_orb_state(bool dizzy, VoiceController::State voice, bool logged_in, MascotState store_orb);

// How far the root view draws beyond the notch's shape (its shadow); nothing lies farther out.
inline constexpr double kShadowReach = 40;
// After the panel closes, its closing animation has this long before repaints shrink to the notch.
inline constexpr Duration kCloseSettle = std::chrono::milliseconds(700);

// Size, corners and shadow of the notch shape in each state (the hover state is ignored while open).
struct NotchLook {
  double width = 0;
  double height = 0;
  double bottom_radius = 0;
  double top_radius = 6;
  ui::Color shadow;
  double shadow_radius = 0;
  double shadow_x = 0;
  double shadow_y = 0;
  friend bool operator==(const NotchLook&, const NotchLook&) = default;
};
NotchLook notch_look(bool open, bool hover, double notch_width, double notch_height);

// What the right ear shows, by the first case that holds.
enum class Badge { voice_bars, signed_out, running, done, problem, sparkles };
Badge right_badge_kind(VoiceController::State voice, bool logged_in, int running_count,
                       MascotState store_orb);
// The badge itself.
ui::View right_badge(VoiceController::State voice, double level, bool muted, bool logged_in,
                     int running_count, MascotState store_orb);

class NotchRootView {
 public:
  // What the parts of the panel see: the shared objects and the root view's own state.
  struct Context {
    NotchModel& model;
    VeskStore& store;
    VoiceController& voice;
    const NotchRootView& root;
    ui::State<std::vector<TimePoint>> taps;  // times of recent taps on the orb
    ui::State<bool> wave;                    // the orb bounces while true
  };
  struct Parts {
    // The navigation row and the tab's content of the open panel.
    std::function<ui::View(const Context&)> open_content;
    // A tap on the orb.
    std::function<void(const Context&)> poke;
    // Wraps the root's stack in the drop target and the change handlers.
    std::function<ui::View(ui::View, const Context&)> gestures;
    // The panel's context menu (secondary click).
    std::function<std::vector<ui::MenuItem>(const Context&)> context_menu;
  };

  // Everything the root view reads of the shared objects.
  struct Inputs {
    bool open = false;
    bool hover = false;
    double notch_width = 200;
    double notch_height = 32;
    bool dizzy = false;
    bool logged_in = false;
    MascotState store_orb = MascotState::offline;
    int running_count = 0;
    VoiceController::State voice = VoiceController::State::off;
    double level = 0;
    bool muted = false;
  };

  NotchRootView(NotchModel& model, VeskStore& store, VoiceController& voice, Parts parts = {});
  ~NotchRootView();
  NotchRootView(const NotchRootView&) = delete;
  NotchRootView& operator=(const NotchRootView&) = delete;

  // The view tree; rebuilt from the shared objects whenever a field it reads changes.
  ui::View body() const;

  Inputs read() const;
  // The tree for these inputs (body() builds it from read()).
  ui::View tree(const Context& ctx, const Inputs& in) const;
  // The orb element at `size` points (18 or 21 in the closed notch, 20 in the navigation row).
  ui::View orb(const Context& ctx, const Inputs& in, double size) const;

 private:
  ui::View ears(const Context& ctx, const Inputs& in) const;

  NotchModel& model_;
  VeskStore& store_;
  VoiceController& voice_;
  Parts parts_;
  struct Watches;
  std::unique_ptr<Watches> watches_;
};

}  // namespace qv::notch
