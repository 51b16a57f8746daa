/*
 * Turns a mascot state and a timeline date into a pose, then draws it. frame() picks the pose: a
 * fixed rig first, then the rest pose, and only otherwise a brain step fed by the clock in the
 * caller's MascotViewState. paint() takes that pose and changes no view state, so brain and clock
 * advance through frame() alone.
 */
#include "mascot_view.h"

#include <algorithm>
#include <limits>
#include <random>

namespace qv::quenzo {

double MascotClock::tick(double date) {
  const std::optional<double> previous = std::exchange(last, date);
  return previous ? date - *previous : 1.0 / 60;
}

std::uint64_t random_mascot_seed() {
  std::random_device device;
  std::seed_seq seq{device(), device(), device(), device()};
  std::mt19937_64 gen(seq);
  std::uniform_int_distribution<std::uint64_t> below_max(0, std::numeric_limits<std::uint64_t>::max() - 1);
  return below_max(gen) + 1;
}

MascotBrain& MascotViewState::ensure_brain() {
  if (!brain) brain = std::make_unique<MascotBrain>(random_mascot_seed());
  return *brain;
}

// std::max(NaN, 1.0) would return the NaN, hence the separate test. 60 gives 1/60 s; 0 or -5 gives
// 1 s.
double MascotView::min_interval() const {
  // NaN counts as the slowest rate, like a zero or negative rate.
  return 1 / (std::isnan(fps) ? 1.0 : std::max(fps, 1.0));
}

std::string_view mascot_accessibility_label(MascotState state) {
  switch (state) {
    case MascotState::idle:
      return "Qel Vesk";
    case MascotState::thinking:
      return "Qel Vesk pensando";
    case MascotState::answering:
      return "Qel Vesk respondendo";
    case MascotState::done:
      return "Resposta pronta";
    case MascotState::error:
      return "O Vesk não conseguiu responder";
    case MascotState::offline:
      return "Qel Vesk sem conexão";
    case MascotState::dizzy:
      return "Qel Vesk tonto";
    case MascotState::listening:
      return "Qel Vesk escutando";
    case MascotState::muted:
      return "Microfone mutado";
  }
  return "Qel Vesk";
}

std::string_view MascotView::accessibility_label() const {
  return mascot_accessibility_label(state);
}

// Both early returns leave `st` untouched: no brain is created and the clock does not tick. Each
// call that passes them advances the animation, so call it once per displayed frame.
MascotRig MascotView::frame(MascotViewState& st, double date) const {
  if (rig) return *rig;
  if (!animated) return MascotBrain::rest(state);
  const double dt = st.clock.tick(date);
  return st.ensure_brain().step(dt, state, level);
}

void MascotView::paint(ui::Canvas& canvas, const MascotRig& pose) const {
  const Size box = frame_size();
  ui::Canvas c = canvas;
  c.clip(Path::rect({0, 0, box.width, box.height}));
  if (pose.gray == 0) {
    // Saturation 1 and opacity 1: the group would change nothing.
    mascot_renderer::draw(c, pose, props, box);
    return;
  }
  // At gray 1 the saturation is 0.15 and the opacity 0.75.
  c.add_filter(ui::SaturationFilter{1 - 0.85 * pose.gray});
  c.set_opacity(1 - 0.25 * pose.gray);
  // One compositing group, so the grey-out applies to the figure as a whole.
  c.draw_layer([&](ui::Canvas& layer) { mascot_renderer::draw(layer, pose, props, box); });
}

}  // namespace qv::quenzo
