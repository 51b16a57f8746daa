// The voice orb and bars: known values of their motion at fixed dates, and how they look.
#include <gtest/gtest.h>

#include <filesystem>

#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "voice_views.h"

namespace qv::notch {
namespace {

using S = VoiceState;

// The rendered pictures are written here as PNG files, to be looked at by eye; the tests
// themselves check the pixels in memory.
const std::filesystem::path kOut = std::filesystem::path(QV_NOTCH_TEST_OUT) / "voice_views";

// Covers all the states in the table one by one, since several share a mascot state: off and muted
// both look offline, listening and hearing both look idle.
TEST(BigVoiceOrb, MascotStateByVoiceState) {
  const std::pair<S, MascotState> table[] = {
      {S::off, MascotState::offline},       {S::starting, MascotState::thinking},
      {S::listening, MascotState::idle},    {S::hearing, MascotState::idle},
      {S::thinking, MascotState::thinking}, {S::speaking, MascotState::answering},
      {S::muted, MascotState::offline},     {S::error, MascotState::error},
  };
  for (const auto& [voice, mascot] : table) EXPECT_EQ(big_orb_mascot_state(voice), mascot);
}

// In the hearing rows the speed is 0.6 plus the level and the scale is 1 plus 0.06 times the
// level: level 0.16 gives 0.76 and 1.0096. The threshold of 0.15 holds back the rings but not the
// scale.
TEST(BigVoiceOrb, RingsAndScale) {
  const ui::Size frame{130, 130};  // R = 40.3
  struct Case {
    S state;
    double level;
    size_t rings;
    double speed;  // cycles per second
    double scale;
  } cases[] = {
      {S::hearing, 0.15, 0, 0, 1.009},  // exactly 0.15 draws nothing
      {S::hearing, 0.16, 3, 0.76, 1.0096}, {S::hearing, 1, 3, 1.6, 1.06}, {S::speaking, 0, 3, 0.9, 1},
      {S::listening, 0.9, 0, 0, 1},        {S::off, 1, 0, 0, 1},          {S::muted, 1, 0, 0, 1},
      {S::thinking, 1, 0, 0, 1},           {S::error, 1, 0, 0, 1},
  };
  for (const auto& c : cases) {
    const double t = 1000.1;
    const auto rings = voice_rings(c.state, c.level, t, frame);
    ASSERT_EQ(rings.size(), c.rings) << int(c.state) << " " << c.level;
    EXPECT_DOUBLE_EQ(big_orb_scale(c.state, c.level), c.scale);
    for (size_t i = 0; i < rings.size(); ++i) {
      // The rings are a third of a cycle apart and p is the fraction of the cycle done. For
      // speaking, 1000.1 * 0.9 = 900.09, so ring 0 has p = 0.09, radius 1.104 * 40.3 = 44.49 and
      // opacity 0.455.
      const double g = i / 3.0 + t * c.speed;
      const double p = g - std::trunc(g);
      EXPECT_NEAR(rings[i].radius, (1.05 + 0.6 * p) * 40.3, 1e-9);
      EXPECT_NEAR(rings[i].opacity, (1 - p) * 0.5, 1e-9);
      EXPECT_GE(rings[i].radius, 1.05 * 40.3 - 1e-9);
      // Strictly less, because p stays below 1: a ring starts over before it reaches 1.65 R.
      EXPECT_LT(rings[i].radius, 1.65 * 40.3);
    }
  }
  // The phase comes from the absolute date: one cycle later the rings are where they were.
  const auto a = voice_rings(S::speaking, 0, 50, frame);
  const auto b = voice_rings(S::speaking, 0, 50 + 1 / 0.9, frame);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i].radius, b[i].radius, 1e-6);
}

// A height is 3 + 11 * f. At rest f is 0.15, which gives 4.65; while speaking it is at least 0.35,
// which gives 6.85; the full 1 gives 14.
TEST(VoiceBars, Heights) {
  for (double t : {0.0, 0.37, 12.5, 700000.25}) {
    for (double h : voice_bar_heights(0, false, t)) EXPECT_NEAR(h, 4.65, 1e-12);  // still at level 0
    for (double h : voice_bar_heights(0.3, true, t)) {  // speaking ignores the level
      EXPECT_GE(h, 6.85 - 1e-12);
      EXPECT_LE(h, 14 + 1e-12);
    }
    for (double h : voice_bar_heights(1, false, t)) {
      EXPECT_GE(h, 4.65 - 1e-12);
      EXPECT_LE(h, 14 + 1e-12);
    }
  }
  // Bar i follows |sin(1.3 i + 5 t)| while not speaking.
  const auto h = voice_bar_heights(0.5, false, 0.2);
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(h[i], 3 + 11 * (0.15 + 0.85 * 0.5 * std::abs(std::sin(1.3 * i + 0.2 * 5))), 1e-12);
}

// Renders `view` in a `size` host at the timeline date `date`.
ui::OffscreenImage render_at(const ui::View& view, ui::Size size, double date, const std::string& name) {
  ManualScheduler sched;
  ui::ViewRuntime rt(sched, [view] { return view; });
  rt.set_size(size);
  // The motion depends on the date, so a fixed clock makes each run draw the same picture.
  rt.set_wall_clock([date] { return date; });
  auto img = ui::render(rt, 4);
  EXPECT_TRUE(img.ok());
  std::filesystem::create_directories(kOut);
  EXPECT_TRUE(img->write_png(kOut / (name + ".png")).ok());
  return std::move(*img);
}

// Counts solid green pixels. The alpha limit drops faint edges, and the red limit drops white and
// grey, which are high in green too.
int green_pixels(const ui::OffscreenImage& img) {
  int n = 0;
  for (int y = 0; y < img.pixel_height(); ++y)
    for (int x = 0; x < img.pixel_width(); ++x) {
      const auto c = img.pixel(x, y);
      if (c.alpha > 0.5 && c.green > 0.55 && c.red < 0.4) ++n;
    }
  return n;
}

TEST(VoiceBars, LooksLikeAMeterOrAMutedMicrophone) {
  const auto bars = render_at(VoiceBars{0.8, false, false}.view(), {16, 16}, 100.3, "bars_level_08");
  const auto speaking = render_at(VoiceBars{0, true, false}.view(), {16, 16}, 100.3, "bars_speaking");
  // Level 1 and speaking are both set on purpose: muted has to win over them.
  const auto muted = render_at(VoiceBars{1, true, true}.view(), {16, 16}, 100.3, "bars_muted");
  EXPECT_GT(green_pixels(bars), 40);
  EXPECT_GT(green_pixels(speaking), 40);
  EXPECT_EQ(green_pixels(muted), 0);  // the crossed-out microphone, no bars
  // Counts pixels of any colour, because an empty picture would also pass the check for no green.
  int drawn = 0;
  for (int y = 0; y < muted.pixel_height(); ++y)
    for (int x = 0; x < muted.pixel_width(); ++x) drawn += muted.pixel(x, y).alpha > 0.3;
  EXPECT_GT(drawn, 40);
}

TEST(BigVoiceOrb, DrawsRingsOnlyWhileSomeoneSpeaks) {
  const auto speaking = render_at(BigVoiceOrb{S::speaking, 0}.view(), {130, 130}, 200.1, "orb_speaking");
  const auto listening = render_at(BigVoiceOrb{S::listening, 0.9}.view(), {130, 130}, 200.1, "orb_listening");
  const auto hearing = render_at(BigVoiceOrb{S::hearing, 0.7}.view(), {130, 130}, 200.1, "orb_hearing");
  // Rings lie outside the mascot, beyond 1.05 R from the centre: look at a band around it.
  auto ring_band = [](const ui::OffscreenImage& img) {
    int n = 0;
    const double s = img.scale();
    for (int y = 0; y < img.pixel_height(); ++y)
      for (int x = 0; x < img.pixel_width(); ++x) {
        // Pixels are turned into points and measured from the centre of the 130-point frame, at
        // 65.
        const double r = std::hypot(x / s - 65, y / s - 65);
        const auto c = img.pixel(x, y);
        // At date 200.1 the outermost speaking ring has p = 0.757, so its radius is 60.6 and its
        // opacity 0.12, inside both limits. With another date check this again: a ring with p
        // above 0.9 is fainter than 0.05.
        if (r > 58 && c.alpha > 0.05 && c.green > c.red) ++n;
      }
    return n;
  };
  EXPECT_GT(ring_band(speaking), 100);
  EXPECT_GT(ring_band(hearing), 100);
  EXPECT_EQ(ring_band(listening), 0);
}

}  // namespace
}  // namespace qv::notch
