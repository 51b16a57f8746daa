/*
 * Turns a voice state, a level and a date into numbers, and draws the orb and the level meter from
 * them. Each view() copies its fields into the closures of a timeline, which call the plain
 * functions again on every tick with that tick's date. The functions keep nothing between calls,
 * so a skipped or late tick only shows a later point of the same motion. The orb's timeline pauses
 * when nobody speaks or is heard, while the meter's runs whenever it is not muted.
 */
#include "voice_views.h"

#include <cmath>

#include "mascot_view.h"
#include "panel_kit.h"
#include "vesk_orb_view.h"

namespace qv::notch {

using ui::Animation;

namespace {
// By the voice state's position: off, starting, listening, hearing, thinking, speaking, muted, error.
constexpr std::array<MascotState, 8> kOrbMascot{
    MascotState::offline,  MascotState::thinking,  MascotState::idle,    MascotState::idle,
    MascotState::thinking, MascotState::answering, MascotState::offline, MascotState::error,
};
}  // namespace

MascotState big_orb_mascot_state(VoiceState state) {
  // The table is indexed by the enum's value, so its order must follow State exactly.
  return kOrbMascot[static_cast<size_t>(state)];
}

std::vector<VoiceRing> voice_rings(VoiceState state, double level, double t, ui::Size size) {
  const bool speaking = state == VoiceState::speaking;
  // The limit itself is excluded: hearing at exactly 0.15 draws no rings.
  if (!speaking && !(state == VoiceState::hearing && level > 0.15)) return {};
  const double base = std::min(size.width, size.height) / 2 * 0.62;
  // Cycles per second: 0.9 while speaking, and 1.0 when hearing at level 0.4.
  const double f = speaking ? 0.9 : level + 0.6;
  std::vector<VoiceRing> rings;
  for (int i = 0; i < 3; ++i) {
    const double g = i / 3.0 + t * f;
    // The fraction is the ring's place in its cycle. At t = 1 while speaking, ring 1 has g = 1.233
    // and p = 0.233, so its opacity is about 0.38.
    const double p = g - std::trunc(g);
    // A ring grows from 1.05 to 1.65 times the base while its opacity falls from 0.5 to 0. It has
    // faded out when p wraps, so the jump back to the small radius does not show.
    rings.push_back({(1.05 + 0.6 * p) * base, (1 - p) * 0.5});
  }
  return rings;
}

double big_orb_scale(VoiceState state, double level) {
  return state == VoiceState::hearing ? 1 + 0.06 * level : 1;
}

ui::View BigVoiceOrb::view() const {
  const VoiceState st = state;
  const double lv = level;
  const bool moving = st == VoiceState::hearing || st == VoiceState::speaking;
  ui::View rings = ui::timeline_view(1.0 / 60, !moving, [st, lv](const ui::TimelineContext& tick) {
    return ui::canvas_view([st, lv, t = tick.date](ui::Canvas& c, ui::Size size) {
      const ui::Point centre{size.width / 2, size.height / 2};
      for (const VoiceRing& r : voice_rings(st, lv, t, size)) {
        c.stroke(ui::Path::ellipse({centre.x - r.radius, centre.y - r.radius, 2 * r.radius, 2 * r.radius}),
                 VeskOrbView::green().opacity(r.opacity), 2);
      }
    });
  });
  const double hearing_level = st == VoiceState::hearing ? lv : 0;
  ui::View mascot = quenzo::MascotView(big_orb_mascot_state(st), 112, true, hearing_level, 60)
                        .view()
                        .scale_effect(big_orb_scale(st, lv))
                        .animation(Animation::spring(0.2, 1.0), lv);
  // The layers would take taps over their whole rectangles; only the circle may.
  return ui::zstack(ui::Alignment::center(), {rings, mascot})
      .allows_hit_testing(false)
      .content_shape(ui::Shape::circle());
}

std::array<double, 4> voice_bar_heights(double level, bool speaking, double t) {
  std::array<double, 4> heights{};
  const double k = speaking ? 9 : 5;
  for (int i = 0; i < 4; ++i) {
    const double c = std::abs(std::sin(1.3 * i + t * k));
    // Speaking ignores the level and keeps n between 0.35 and 1, so heights run from 6.85 to 14.
    // Otherwise the level scales the swing: at level 0 all bars rest at 4.65, and at level 1 they
    // reach 14, within the 16-point frame.
    const double n = speaking ? 0.35 + 0.65 * c : 0.15 + 0.85 * level * c;
    heights[i] = 3 + 11 * n;
  }
  return heights;
}

ui::View VoiceBars::view() const {
  if (muted)
    return ui::symbol("mic.slash.fill").font(ui::Font::system(11)).foreground(Ink::dim()).frame(16, 16);
  const double lv = level;
  const bool sp = speaking;
  return ui::timeline_view(1.0 / 30, false, [lv, sp](const ui::TimelineContext& tick) {
    const auto heights = voice_bar_heights(lv, sp, tick.date);
    std::vector<ui::View> bars;
    for (int i = 0; i < 4; ++i)
      bars.push_back(
          ui::fill(ui::Shape::capsule(), VeskOrbView::green()).frame(2.5, heights[i]).id(std::to_string(i)));
    return ui::hstack(ui::VAlign::center, 2, std::move(bars)).frame(std::nullopt, 16);
  });
}

}  // namespace qv::notch
