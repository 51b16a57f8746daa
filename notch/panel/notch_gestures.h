// The notch's direct gestures besides the clicks the window controller handles: taps on the orb open the
// panel and, when they come too fast, make the mascot dizzy for a moment; every opening makes the orb
// bounce; files dragged over the closed notch open it on the drop tab, and dropped files wait in the
// store while the notch swallows them; the store's orb ending a turn plays a sound.
//
// Everything runs on the main thread. The short-lived states (dizzy, the bounce) end through timers on the
// injectable scheduler that nothing keeps or cancels; once the gestures object is gone they do nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mascot_state.h"
#include "notch_model.h"
#include "notch_root_view.h"
#include "panel_services.h"
#include "qv/clock.h"
#include "qv/sys/sounds.h"
#include "vesk_store.h"

namespace qv::notch {

// Taps strictly younger than this count.
inline constexpr Duration kTapWindow = std::chrono::milliseconds(1600);
// The tap that finds this many counted taps (itself included) makes the mascot dizzy.
inline constexpr std::size_t kDizzyTaps = 5;
inline constexpr Duration kDizzyTime = std::chrono::seconds(3);
inline constexpr Duration kBounceTime = std::chrono::milliseconds(380);

// One tap on the orb at `now`, given the taps kept so far.
struct TapCount {
  std::vector<TimePoint>
      taps;            // kept after this tap: the ones that still count and this one; none once dizzy
  bool opens = false;  // the panel was closed
  bool turns_dizzy = false;
};
TapCount count_tap(const std::vector<TimePoint>& taps, TimePoint now, bool open, bool dizzy);

// The system sound for the store's orb changing from `from` to `to` while sounds are `sound_on`, if any.
std::optional<sys::SystemSound> orb_sound(MascotState from, MascotState to, bool sound_on);

// The local files among dropped URIs, in their order; web links, text and other hosts' files are left out.
std::vector<std::filesystem::path> dropped_local_files(const std::vector<std::string>& uris);

class NotchGestures {
 public:
  // Every reference must outlive the gestures object.
  NotchGestures(Scheduler& scheduler, NotchModel& model, VeskStore& store, const PanelServices& services);
  ~NotchGestures();
  NotchGestures(const NotchGestures&) = delete;
  NotchGestures& operator=(const NotchGestures&) = delete;

  // A tap on any orb of the root view.
  void poke(const NotchRootView::Context& ctx);
  // Dropped URIs: while signed in, each local file joins the waiting files once and is swallowed.
  // Returns how many swallows that started.
  int take_drop(const std::vector<std::string>& uris);
  // A drag entering (true) or leaving (false) the notch.
  void drag_over(bool entered);
  // The root's stack with the drop target and the change handlers of the store's orb and the panel's
  // opening.
  ui::View attach(ui::View stack, const NotchRootView::Context& ctx);

 private:
  Scheduler& scheduler_;
  NotchModel& model_;
  VeskStore& store_;
  const PanelServices& services_;
  // Timers hold this weakly and do nothing once the object is gone.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace qv::notch
