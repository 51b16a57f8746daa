/*
 * Draws a row of chips for the last steps of a list, led by a count of the earlier ones left out,
 * and a row of three moving dots. FlowSteps has shown_steps cut the list and step_chip draw what
 * is kept; TypingDots works each position out from the time alone.
 */
#include "flow_steps.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "panel_kit.h"

namespace qv::notch {

using ui::Font;
using ui::FontWeight;
using ui::View;

// The sizes are compared first because they are unsigned: subtracting from a shorter list would
// wrap to a huge count. Two steps over kShownSteps give hidden = 2, and the first two are cut.
ShownSteps shown_steps(const std::vector<Step>& steps) {
  const std::size_t hidden = steps.size() > kShownSteps ? steps.size() - kShownSteps : 0;
  return {hidden, std::vector<Step>(steps.begin() + std::ptrdiff_t(hidden), steps.end())};
}

View step_chip(const Step& step) {
  // A failed step shows as failed even when it is also marked done.
  View mark = step.error  ? ui::symbol("xmark").foreground(Accent::red())
              : step.done ? ui::symbol("checkmark").foreground(Accent::green())
                          : ui::symbol("circle.dotted").foreground(Ink::dim());
  return ui::hstack(ui::VAlign::center, 3,
                    {mark.font(Font::system(8, FontWeight::bold)),
                     ui::text(step.name)
                         .font(Font::system(10, FontWeight::regular, ui::FontDesign::monospaced))
                         .line_limit(1)})
      .padding(ui::EdgeInsets::horizontal(6))
      .frame(std::nullopt, 18)
      .background(ui::fill(ui::Shape::capsule(), Ink::card()));
}

View FlowSteps(const std::vector<Step>& steps) {
  const ShownSteps s = shown_steps(steps);
  std::vector<View> row;
  if (s.hidden > 0)
    row.push_back(ui::text("+" + std::to_string(s.hidden)).font(Font::system(10)).foreground(Ink::faint()));
  for (View& chip : ui::for_each(
           s.shown, [](const Step& step) { return "step-" + step.id; }, step_chip))
    row.push_back(std::move(chip));
  return ui::hstack(ui::VAlign::center, 4, std::move(row));
}

// Only the sine's positive half moves a dot, so it goes between 0 and -3 and rests for half of
// each cycle of 2π/6, about 1.05 s. Each dot trails the one before by 0.7/6, about 0.12 s.
double typing_dot_offset(double t, int index) {
  return -3 * std::max(0.0, std::sin(6 * t - 0.7 * index));
}

View TypingDots(bool paused) {
  return ui::timeline_view(1.0 / 30, paused, [](const ui::TimelineContext& tick) {
    std::vector<View> dots;
    for (int i = 0; i < 3; ++i)
      dots.push_back(
          ui::fill(ui::Shape::circle(), Ink::dim()).frame(6, 6).offset(0, typing_dot_offset(tick.date, i)));
    return ui::hstack(ui::VAlign::center, 4, std::move(dots)).frame(std::nullopt, 16);
  });
}

}  // namespace qv::notch
