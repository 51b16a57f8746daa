// The two small views of a voice conversation: the large orb of the voice tab (the mascot in the voice
// state's pose, with three rings that grow and fade while someone speaks) and the level meter of the
// closed notch's right ear. Both draw only what their fields say; they keep no state and read nothing
// shared. Their motion takes its phase from each tick's absolute date, so nothing accumulates.
#pragma once

#include <array>

#include "mascot_state.h"
#include "qv/ui/view.h"
#include "voice_controller.h"

namespace qv::notch {

using VoiceState = VoiceController::State;

// The mascot state the big orb shows for a voice state.
MascotState big_orb_mascot_state(VoiceState state);

struct VoiceRing {
  double radius = 0;
  double opacity = 0;
};
// The rings of the big orb at date `t` (seconds since 2001-01-01) in a canvas of `size`: none unless
// speaking, or hearing above level 0.15; else three, a third of a cycle apart.
std::vector<VoiceRing> voice_rings(VoiceState state, double level, double t, ui::Size size);
// How much the mascot of the big orb is scaled.
double big_orb_scale(VoiceState state, double level);

struct BigVoiceOrb {
  VoiceState state = VoiceState::off;
  double level = 0;

  // Fills the frame it is given; a tap anywhere in the inscribed circle reaches the caller's tap action.
  ui::View view() const;
};

// The heights of the meter's four bars at date `t`.
std::array<double, 4> voice_bar_heights(double level, bool speaking, double t);

struct VoiceBars {
  double level = 0;
  bool speaking = false;
  bool muted = false;

  // 16 × 16 points: four green bars, or the crossed-out microphone while muted.
  ui::View view() const;
};

}  // namespace qv::notch
