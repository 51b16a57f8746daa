// The mascot as everybody shows it: a view value with its state, size and voice level, one brain and one
// frame clock per view identity, a timeline that steps the brain once per displayed frame at no more than
// `fps` frames per second, and the grey-out of an offline mascot.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "mascot_brain.h"
#include "mascot_renderer.h"
#include "mascot_state.h"
#include "qv/ui/canvas.h"
#include "qv/ui/view.h"

namespace qv::quenzo {

// Frame times from the dates of the timeline's updates (seconds).
class MascotClock {
 public:
  // The first tick gives 1/60 s; later ones the time since the previous tick (negative when the date went
  // back; the brain ignores those).
  double tick(double date);
  std::optional<double> last;
};

// What a view keeps for its identity: created on first use, kept while the view keeps its identity.
struct MascotViewState {
  std::unique_ptr<MascotBrain> brain;
  MascotClock clock;
  // The brain, created with a fresh random seed on first use.
  MascotBrain& ensure_brain();
};

// A random seed in [1, 2^64 - 1].
std::uint64_t random_mascot_seed();

struct MascotView {
  MascotState state = MascotState::idle;
  double size = 24;  // height in points
  bool animated = true;
  double level = 0;              // voice level 0...1
  std::optional<MascotRig> rig;  // a pose to draw unchanged
  std::vector<MascotProp> props;
  double fps = 60;

  MascotView(MascotState state, double size, bool animated, double level, double fps)
      : state(state), size(size), animated(animated), level(level), fps(fps) {}

  // 545 × 580 proportions: size × 545 / 580 wide, size high.
  Size frame_size() const { return {545 * size / 580, size}; }
  // The timeline's shortest interval between frames.
  double min_interval() const;
  // Whether the content runs on a timeline (animated and no fixed pose).
  bool runs_timeline() const { return !rig && animated; }
  // The label that describes the state to assistive technology.
  std::string_view accessibility_label() const;

  // The pose of one displayed frame at the timeline date `date`: the fixed pose, the state's rest pose, or
  // one brain step by the clock's tick.
  MascotRig frame(MascotViewState& st, double date) const;
  // Draws `pose` into a frame of frame_size() at the canvas's origin, greyed by the pose's `gray`.
  void paint(ui::Canvas& canvas, const MascotRig& pose) const;

  // The view: a frame_size() canvas, animated on a timeline at no more than `fps`, labelled by the state.
  ui::View view() const;
};

// The state's label, as `MascotView` carries it.
std::string_view mascot_accessibility_label(MascotState state);

}  // namespace qv::quenzo
