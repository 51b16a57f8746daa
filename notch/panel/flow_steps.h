// Two small views of the chat's assistant lines: FlowSteps, the tool calls of an answer as one row of chips
// (the last four, after a count of the earlier ones), and TypingDots, three dots that bob while a running
// answer has no text yet. Neither keeps state: the chips come from the steps, the dots from the clock.
#pragma once

#include <cstddef>
#include <vector>

#include "qv/ui/view.h"
#include "vesk_records.h"

namespace qv::notch {

// How many chips the row shows at most.
inline constexpr std::size_t kShownSteps = 4;

// The steps the row shows (the last four, in order) and how many come before them.
struct ShownSteps {
  std::size_t hidden = 0;
  std::vector<Step> shown;
};
ShownSteps shown_steps(const std::vector<Step>& steps);

// One step as a chip: its state mark ("xmark" in red when it failed, even if also done, else "checkmark" in
// green when done, else a dotted circle) and its name in 10-point monospace on one line.
ui::View step_chip(const Step& step);

// One row that never wraps: "+N" (10 points, faint) when steps are hidden, then a chip per shown step: its
// state mark ("xmark" in red when it failed, else "checkmark" in green when done, else a dotted circle)
// and its name in 10-point monospace on one line, cut when the row lacks room.
ui::View FlowSteps(const std::vector<Step>& steps);

// How far dot `index` (0, 1, 2) stands above its baseline at `t` seconds since 2001-01-01 00:00:00 UTC, as
// a vertical offset: −3 · max(0, sin(6t − 0.7 · index)) points (negative is up).
double typing_dot_offset(double t, int index);

// Three 6-point dots, 4 apart, 16 high, redrawn at most 30 times a second from the clock alone. A paused
// timeline schedules nothing (for a panel that is not on screen).
ui::View TypingDots(bool paused = false);

}  // namespace qv::notch
