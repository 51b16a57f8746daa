// NotchWindowController: owns the notch panel and keeps it on the notch. It places the panel at the top
// centre of the screen with the (virtual) notch and measures the notch; polls the pointer 30 times a
// second to show the hover state and to let clicks fall through everywhere outside the hot area; keeps
// the panel out of sight while the notch is hidden or switched off by the server; opens the panel on a
// click into the closed notch and closes it on a click outside the open panel.
//
// Clicks that other applications receive are seen through the screens layer's button presses (XInput 2
// raw events on X11); only the left and right buttons count. Tracking ticks 30 times a second while
// anything may change: it starts when the pointer moves, a click comes, the screens, the panel's state or
// the server's switch change, or a hidden time runs out, and stops once the pointer has rested for half a
// second, so a notch that nobody touches costs no wake-ups. Everything runs on the main thread.
#pragma once

#include <memory>
#include <optional>

#include "notch_model.h"
#include "notch_panel.h"
#include "notch_root_view.h"
#include "qv/clock.h"
#include "qv/sys/screens.h"
#include "qv/ui/state.h"
#include "vesk_store.h"

namespace qv::notch {

class NotchWindowController {
 public:
  static constexpr Duration kTrackInterval = std::chrono::nanoseconds(1'000'000'000 / 30);
  // Ticks with the pointer at rest after which tracking sleeps until something happens.
  static constexpr int kQuietTicks = 15;

  // Builds the panel with the root view, positions it, and starts watching screens, clicks and the pointer.
  // Every reference must outlive the controller. `parts` fills the root view's open content, gestures and
  // context menu.
  NotchWindowController(Scheduler& scheduler, NotchModel& model, VeskStore& store, VoiceController& voice,
                        sys::Screens& screens, const PanelFactory& make_panel,
                        NotchRootView::Parts parts = {});
  ~NotchWindowController();
  NotchWindowController(const NotchWindowController&) = delete;
  NotchWindowController& operator=(const NotchWindowController&) = delete;

  void open_panel();
  void close_panel();

  // Start-up and embedded mode order it front or out directly.
  NotchPanel& panel() { return *panel_; }
  NotchRootView& root_view() { return root_; }
  // Whether tracking ticks now (it sleeps while nothing happens).
  bool tracking() const { return timer_ != 0; }
  // The hot rectangle for the current state, in global points.
  ui::Rect hot_rect() const;

 private:
  void position();
  void track_mouse();
  void global_click();
  void schedule_tick();
  // Makes sure tracking ticks (again).
  void wake();
  void set_mouse_area(std::optional<ui::Rect> area);
  // The notch's outline as drawn now, which is all the window shows without a compositing manager.
  void update_drawn_area();
  // The closed notch repaints only around itself; the open panel, and the notch while it closes, anywhere.
  void update_paint_area();

  Scheduler& scheduler_;
  NotchModel& model_;
  VeskStore& store_;
  NotchRootView root_;
  std::unique_ptr<NotchPanel> panel_;
  sys::Screens& screens_;
  ui::Connection screens_changed_;
  ui::Connection presses_;
  ui::Connection motions_;
  std::uint64_t store_slot_ = 0;
  TaskId expiry_timer_ = 0;
  std::optional<TimePoint> expiry_at_;
  int quiet_ticks_ = 0;
  std::optional<ui::Point> last_pointer_;
  TaskId paint_timer_ = 0;
  std::uint64_t model_slot_ = 0;
  TaskId timer_ = 0;
  // The area last given to the panel (global points), so a tick that changes nothing touches nothing.
  std::optional<ui::Rect> mouse_area_;
  bool mouse_area_known_ = false;
  // Queued work holds this weakly and does nothing once the controller is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv::notch
