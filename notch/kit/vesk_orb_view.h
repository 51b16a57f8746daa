// The orb of the notch: the mascot at a given height, moving or at rest, with no voice level, and the
// app's three accent colours under the orb's name.
#pragma once

#include "mascot_state.h"
#include "mascot_view.h"
#include "panel_kit.h"
#include "qv/ui/view.h"

namespace qv::notch {

struct VeskOrbView {
  MascotState state = MascotState::idle;
  double size = 24;  // the mascot's height in points
  bool animated = true;

  // Exactly a mascot view of this state, size and flag, level 0 at 60 frames per second.
  quenzo::MascotView mascot() const { return quenzo::MascotView(state, size, animated, 0, 60); }
  ui::View view() const { return mascot().view(); }

  static const ui::Color& green() { return Accent::green(); }
  static const ui::Color& purple() { return Accent::purple(); }
  static const ui::Color& red() { return Accent::red(); }
};

}  // namespace qv::notch
