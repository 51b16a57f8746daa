// The mascot view: its frame clock, its timeline rate, the per-identity brain, the grey-out and the labels.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "mascot_view.h"
#include "qv/ui/offscreen.h"

namespace qv::quenzo {
namespace {

TEST(MascotClock, FirstTickIsOneFrameThenTheRealInterval) {
  MascotClock clock;
  EXPECT_DOUBLE_EQ(clock.tick(1000), 1.0 / 60);
  EXPECT_DOUBLE_EQ(clock.tick(1000.25), 0.25);
  EXPECT_NEAR(clock.tick(1000.05), -0.2, 1e-9);  // a date earlier than the last
  EXPECT_NEAR(clock.tick(1003.05), 3, 1e-9);
  EXPECT_EQ(clock.last, 1003.05);
}

TEST(MascotView, MinimumIntervalFollowsTheRateWithAFloorOfOnePerSecond) {
  const struct {
    double fps, want;
  } rows[] = {{60, 1.0 / 60}, {30, 1.0 / 30}, {1, 1}, {0.5, 1}, {0, 1}, {-5, 1}, {NAN, 1}};
  for (const auto& r : rows)
    EXPECT_DOUBLE_EQ(MascotView(MascotState::idle, 24, true, 0, r.fps).min_interval(), r.want) << r.fps;
}

TEST(MascotView, FrameSizeKeepsTheFiguresProportions) {
  EXPECT_EQ(MascotView(MascotState::idle, 580, false, 0, 60).frame_size(), (Size{545, 580}));
  EXPECT_EQ(MascotView(MascotState::idle, 58, false, 0, 60).frame_size(), (Size{54.5, 58}));
}

TEST(MascotView, LabelsNameTheState) {
  const std::pair<MascotState, std::string_view> rows[] = {
      {MascotState::idle, "Qel Vesk"},
      {MascotState::thinking, "Qel Vesk pensando"},
      {MascotState::answering, "Qel Vesk respondendo"},
      {MascotState::done, "Resposta pronta"},
      {MascotState::error, "O Vesk não conseguiu responder"},
      {MascotState::offline, "Qel Vesk sem conexão"},
      {MascotState::dizzy, "Qel Vesk tonto"},
      {MascotState::listening, "Qel Vesk escutando"},
      {MascotState::muted, "Microfone mutado"},
  };
  for (const auto& [state, label] : rows) {
    MascotView v(state, 24, true, 0, 60);
    EXPECT_EQ(v.accessibility_label(), label);
    v.rig = MascotRig{};  // a given pose still labels itself by the state
    EXPECT_EQ(v.accessibility_label(), label);
  }
}

TEST(MascotView, FramesStepOneBrainPerIdentity) {
  MascotViewState st;
  MascotView v(MascotState::thinking, 24, true, 0.3, 60);
  const MascotRig first = v.frame(st, 500);
  ASSERT_TRUE(st.brain);
  MascotBrain* const brain = st.brain.get();
  // The first frame steps by 1/60 s and enters the view's state at once.
  EXPECT_DOUBLE_EQ(brain->t, 1.0 / 60);
  EXPECT_EQ(brain->state, MascotState::thinking);
  EXPECT_DOUBLE_EQ(first.time, 1.0 / 60);

  // A rebuilt view value (new state, new level) keeps the brain; the brain clamps a long pause.
  MascotView rebuilt(MascotState::answering, 24, true, 0.9, 60);
  rebuilt.frame(st, 510);
  EXPECT_EQ(st.brain.get(), brain);
  EXPECT_DOUBLE_EQ(brain->t, 1.0 / 60 + 0.05);
  EXPECT_EQ(brain->state, MascotState::answering);

  // A still view or a given pose never steps it, and switching back keeps brain and clock.
  MascotView still(MascotState::answering, 24, false, 0, 60);
  EXPECT_EQ(still.frame(st, 520), MascotBrain::rest(MascotState::answering));
  MascotView posed(MascotState::done, 24, true, 0, 60);
  MascotRig pose;
  pose.lean = 7;
  posed.rig = pose;
  EXPECT_EQ(posed.frame(st, 530), pose);
  EXPECT_DOUBLE_EQ(brain->t, 1.0 / 60 + 0.05);
  EXPECT_EQ(st.clock.last, 510);
  rebuilt.frame(st, 510.02);
  EXPECT_EQ(st.brain.get(), brain);
  EXPECT_NEAR(brain->t, 1.0 / 60 + 0.05 + 0.02, 1e-12);
}

TEST(MascotView, TwoViewsGetDifferentSeeds) {
  std::set<std::uint64_t> seeds;
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t s = random_mascot_seed();
    EXPECT_NE(s, 0u);
    seeds.insert(s);
  }
  EXPECT_EQ(seeds.size(), 8u);
  MascotViewState a, b;
  const MascotView v(MascotState::idle, 24, true, 0, 60);
  MascotRig ra, rb;
  for (int i = 0; i < 240; ++i) {
    ra = v.frame(a, i / 60.0);
    rb = v.frame(b, i / 60.0);
  }
  EXPECT_NE(ra, rb);
}

// Mean saturation and alpha of the non-transparent pixels.
struct Look {
  double saturation = 0, alpha = 0;
};
Look look(const ui::OffscreenImage& img) {
  Look l;
  int n = 0;
  for (int y = 0; y < img.pixel_height(); y += 3)
    for (int x = 0; x < img.pixel_width(); x += 3) {
      const ui::Color c = img.pixel(x, y);
      if (c.alpha < 0.5) continue;
      const double hi = std::max({c.red, c.green, c.blue}), lo = std::min({c.red, c.green, c.blue});
      l.saturation = std::max(l.saturation, hi - lo);
      l.alpha = std::max(l.alpha, c.alpha);
      ++n;
    }
  return l;
}

TEST(MascotView, GreyPoseIsDesaturatedAndFaded) {
  MascotView v(MascotState::idle, 290, false, 0, 60);
  const auto render = [&](double gray) {
    MascotRig pose;
    pose.gray = gray;
    v.rig = pose;
    auto img = ui::OffscreenImage::create(v.frame_size());
    ui::Canvas c = img->canvas();
    v.paint(c, pose);
    return look(*img);
  };
  const Look colour = render(0);
  const Look grey = render(1);
  EXPECT_GT(colour.saturation, 0.4);
  EXPECT_NEAR(colour.alpha, 1, 0.01);
  EXPECT_NEAR(grey.saturation, 0.15 * colour.saturation, 0.06);
  EXPECT_NEAR(grey.alpha, 0.75, 0.02);
}

TEST(MascotView, StillAt580IsA545By580Picture) {
  const MascotView v(MascotState::idle, 580, false, 0, 60);
  MascotViewState st;
  auto img = ui::OffscreenImage::create(v.frame_size());
  ASSERT_TRUE(img.ok());
  ui::Canvas c = img->canvas();
  v.paint(c, v.frame(st, 0));
  EXPECT_EQ(img->pixel_width(), 545);
  EXPECT_EQ(img->pixel_height(), 580);
  EXPECT_FALSE(st.brain);  // a still never needs the brain
  // The shadow sits under the feet at (272, 555), scale 1.
  EXPECT_GT(img->pixel(272, 556).alpha, 0.2);
}

}  // namespace
}  // namespace qv::quenzo
