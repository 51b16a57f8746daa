// The clay scenes' timeline: frame counts, the values each frame carries at known times, the springs over
// a whole run at 30 frames per second, and the touch variant.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "cenas/cena_massinha.h"
#include "cenas/massinha.h"

namespace qv::quenzo::animar {
namespace {

using Q = CenaMassinha::Q;

// Every frame of a whole run, as the renderer asks for them.
std::vector<Q> run(bool toque, double fps) {
  const std::int64_t n = *quadros_da_massinha(toque ? kMassinhaToqueSegundos : kMassinhaSegundos, fps);
  CenaMassinha cena;
  std::vector<Q> frames;
  for (std::int64_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / fps;
    frames.push_back(toque ? cena.quadro_toque(t, 1 / fps) : cena.quadro(t, 1 / fps));
  }
  return frames;
}

const std::vector<Q>& massinha30() {
  static const std::vector<Q> frames = run(false, 30);
  return frames;
}

TEST(Massinha, FrameCountsRoundToTheNearestFrame) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double segundos, fps;
    std::optional<std::int64_t> want;
  };
  const Row rows[] = {
      {kMassinhaSegundos, 30, 258},
      {kMassinhaToqueSegundos, 30, 18},
      {kMassinhaSegundos, 24, 206},
      {kMassinhaToqueSegundos, 24, 14},
      {kMassinhaSegundos, 60, 516},
      {kMassinhaSegundos, 0, 0},
      {kMassinhaToqueSegundos, 1, 1},
      {kMassinhaSegundos, 0.25, 2},
      {kMassinhaSegundos, -30, std::nullopt},
      {kMassinhaSegundos, inf, std::nullopt},
      {kMassinhaSegundos, std::nan(""), std::nullopt},
      {kMassinhaSegundos, 1e300, std::nullopt},
      {kMassinhaSegundos, 1e6, std::nullopt},  // beyond a day at 60 frames per second
  };
  for (const Row& r : rows)
    EXPECT_EQ(quadros_da_massinha(r.segundos, r.fps), r.want) << r.segundos << " " << r.fps;
}

TEST(Massinha, FirstFrameIsThePlainMascotAtRest) {
  const Q& q = massinha30().front();
  EXPECT_EQ(q.c, 0);
  EXPECT_EQ(q.arm, 0);
  EXPECT_EQ(q.sombra, 0);
  EXPECT_NEAR(q.rig.squash, 1, 0.01);
  EXPECT_FALSE(q.esforco);
  EXPECT_EQ(q.espiral, 0);
  EXPECT_EQ(q.impacto, 0);
  EXPECT_EQ(q.tremor, (Point{0, 0}));
  EXPECT_DOUBLE_EQ(q.tau, -3.3);
  EXPECT_EQ(q.rig.mouth_open, 0.55);
  EXPECT_EQ(q.rig.smile, 0.75);
  EXPECT_EQ(q.rig.eye_open, 1);
  EXPECT_EQ(q.rig.fingers, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(q.rig.elbow_r, 1);
  EXPECT_FALSE(q.rig.hand_r.has_value());
  // The fields the scene does not steer are zero, not the engine's neutral pose.
  EXPECT_EQ(q.rig.brow_tilt, 0);
  EXPECT_EQ(q.rig.thumb, 0);
  EXPECT_EQ(q.rig.gray, 0);
}

// Values that depend on the time alone, read from the first frame of a fresh scene at that time.
TEST(Massinha, TimedValuesAtTheirEdges) {
  struct Row {
    double t;
    bool esforco;
    double impacto, espiral;
    double mouth_open, smile, brow_raise, look_y, happy_eyes;
  };
  const Row rows[] = {
      {1.29, false, 0, 0, 0.55, 0.75, 0, 0, 0},    // idle
      {1.3, false, 0, 0, 0.9, 0, 9, -0.95, 0},     // surprise, looking up
      {1.95, false, 1, 1, 0.55, 0.75, 0, 0, 0},    // impact: burst and spiral start
      {2.0, false, 0.9, 1, 0.55, 0.75, 0, 0, 0},   // effort face not yet
      {2.02, true, 0.86, 1, 0.55, 0.75, 0, 0, 0},  //
      {2.2, true, 0.5, 1, 0.55, 0.75, 0, 0, 0},    //
      {2.6, true, 0, 1, 0.55, 0.75, 0, 0, 0},      // spiral full until 2.6
      {2.675, true, 0, 0.5, 0.55, 0.75, 0, 0, 0},  // then fading
      {2.75, true, 0, 0, 0.55, 0.75, 0, 0, 0},     //
      {6.45, true, 0, 0, 1, 1, 6, 0, 0},           // release: joy
      {6.5, false, 0, 0, 1, 1, 6, 0, 0},           //
      {6.95, false, 0, 0, 0.7, 1, 0, 0, 1},        // wobble with happy eyes
      {7.8, false, 0, 0, 0.55, 0.75, 0, 0, 0},     // idle again
  };
  for (const Row& r : rows) {
    CenaMassinha cena;
    const Q q = cena.quadro(r.t, 1.0 / 30);
    SCOPED_TRACE(r.t);
    EXPECT_EQ(q.esforco, r.esforco);
    EXPECT_NEAR(q.impacto, r.impacto, 1e-9);
    EXPECT_NEAR(q.espiral, r.espiral, 1e-9);
    EXPECT_EQ(q.rig.mouth_open, r.mouth_open);
    EXPECT_EQ(q.rig.smile, r.smile);
    EXPECT_EQ(q.rig.brow_raise, r.brow_raise);
    EXPECT_EQ(q.rig.look_y, r.look_y);
    EXPECT_EQ(q.rig.happy_eyes, r.happy_eyes);
    EXPECT_DOUBLE_EQ(q.tau, r.t - 3.3);
    EXPECT_EQ(q.rig.time, r.t);
  }
}

TEST(Massinha, TheOnlyBlinkShownIsTheOneAtSevenAndAHalfSeconds) {
  // The blinks due at 2.3 and 4.9 fall in the press, where the eyes are held open.
  for (double t : {2.3, 2.35, 4.9, 4.95}) EXPECT_EQ(CenaMassinha().quadro(t, 0.01).rig.blink, 0) << t;
  EXPECT_NEAR(CenaMassinha().quadro(7.535, 0.01).rig.blink, 0.5, 1e-9);
  EXPECT_NEAR(CenaMassinha().quadro(7.57, 0.01).rig.blink, 1, 1e-9);
  EXPECT_NEAR(CenaMassinha().quadro(7.615, 0.01).rig.blink, 0.5, 1e-9);
  std::vector<double> blinking;
  for (const Q& q : massinha30())
    if (q.rig.blink > 0) blinking.push_back(q.rig.time);
  ASSERT_FALSE(blinking.empty());
  for (double t : blinking) {
    EXPECT_GE(t, 7.5);
    EXPECT_LT(t, 7.66);
  }
}

TEST(Massinha, TremorOnlyWhileStrugglingAndGrowingIn) {
  for (const Q& q : massinha30()) {
    const double t = q.rig.time;
    const double size = std::hypot(q.tremor.x / 1.6, q.tremor.y / 1.2);
    if (t < 2.1 || t >= 6.5) {
      EXPECT_EQ(q.tremor, (Point{0, 0})) << t;
    } else {
      EXPECT_LE(std::fabs(q.tremor.x), 1.6 * std::min(1.0, (t - 2.1) / 0.3) + 1e-12) << t;
      EXPECT_LE(size, 1.5) << t;
    }
  }
  // A quarter period into a cycle of the sideways shake, at full strength.
  EXPECT_NEAR(CenaMassinha().quadro(3.3 + 0.0875 * 4.25, 0.01).tremor.x, 1.6, 1e-9);
}

// The springs over the whole run at 30 frames per second, sampled at the moments the timeline names.
TEST(Massinha, SpringsFollowTheTimeline) {
  const std::vector<Q>& f = massinha30();
  ASSERT_EQ(f.size(), 258u);
  const auto at = [&](double t) { return f[static_cast<std::size_t>(std::lround(t * 30))]; };
  // Before the press: nothing pressed, the shadow grows from 1.2 s.
  EXPECT_EQ(at(1.2).sombra, 0);
  EXPECT_GT(at(1.9).sombra, 0.5);
  EXPECT_LT(at(1.8).c, 1e-12);
  // The press springs stiffly to 1 within a tenth of a second and briefly overshoots.
  EXPECT_GT(at(2.0).c, 0.9);
  double peak = 0;
  for (const Q& q : f) peak = std::max(peak, q.c);
  EXPECT_GT(peak, 1);
  EXPECT_LT(peak, 1.5);
  EXPECT_NEAR(at(4.0).c, 1, 0.01);
  // The shadow is gone soon after the finger lands.
  EXPECT_LT(at(3.0).sombra, 0.05);
  // The arm rises from 2.35, stays up, and drops at 6.1.
  EXPECT_LT(at(2.3).arm, 1e-12);
  EXPECT_GT(at(3.0).arm, 0.8);
  EXPECT_NEAR(at(5.5).arm, 1, 0.02);
  EXPECT_LT(at(6.6).arm, 0.2);
  EXPECT_NEAR(at(4.0).dent, 1, 0.02);
  EXPECT_EQ(at(4.0).rig.squash, at(4.0).rig.squash);  // finite
  // Release: the clay springs back, the mascot pops up, jumps and comes down.
  EXPECT_LT(at(6.45).c, at(6.4).c + 1e-9);
  EXPECT_LT(at(7.2).c, 0.3);
  EXPECT_GT(at(6.6).rig.squash, 1.05);
  double hop = 0;
  for (const Q& q : f)
    if (q.rig.time < 6.5) {
      EXPECT_NEAR(q.rig.hop, 0, 1e-12) << q.rig.time;
    }
  for (const Q& q : f) hop = std::max(hop, q.rig.hop);
  EXPECT_GT(hop, 25);
  // The wobble: lean swings several degrees, then everything settles.
  double lean = 0;
  for (const Q& q : f)
    if (q.rig.time >= 6.95 && q.rig.time < 7.8) lean = std::max(lean, std::fabs(q.rig.lean));
  EXPECT_GT(lean, 4);
  const Q& last = f.back();
  EXPECT_NEAR(last.rig.time, 257.0 / 30, 1e-12);
  EXPECT_LT(last.c, 0.02);
  EXPECT_LT(last.arm, 0.02);
  EXPECT_LT(std::fabs(last.rig.hop), 1);
  EXPECT_NEAR(last.rig.squash, 1, 0.03);
  for (const Q& q : f) {
    EXPECT_GE(q.c, 0);
    EXPECT_GE(q.arm, 0);
    EXPECT_GE(q.sombra, 0);
  }
}

TEST(Massinha, SpringsStepOncePerFrameWithTheFramesStep) {
  // Asking for the same moment twice advances the springs twice: the scene is stateful.
  CenaMassinha a;
  CenaMassinha b;
  for (int i = 0; i < 60; ++i) a.quadro(1.9 + i / 30.0, 1.0 / 30);
  b.quadro(1.9, 1.0 / 30);
  EXPECT_GT(a.m_c.x, b.m_c.x);
  // A step of 1/240 s or less still takes two substeps; the result stays finite and pressed at 240 fps.
  CenaMassinha fine;
  Q q;
  for (int i = 0; i < 240 * 3; ++i) q = fine.quadro(1.9 + i / 240.0, 1.0 / 240);
  EXPECT_NEAR(q.c, 1, 0.01);
}

TEST(MassinhaToque, SquashesForAnInstantAndSpringsBack) {
  const std::vector<Q> f = run(true, 30);
  ASSERT_EQ(f.size(), 18u);
  double peak_c = 0, peak_hop = 0, min_sq = 2;
  for (const Q& q : f) {
    SCOPED_TRACE(q.rig.time);
    EXPECT_DOUBLE_EQ(q.tau, -10);
    EXPECT_EQ(q.arm, 0);
    EXPECT_EQ(q.dent, 0);
    EXPECT_FALSE(q.esforco);
    EXPECT_EQ(q.espiral, 0);
    EXPECT_EQ(q.impacto, 0);
    EXPECT_EQ(q.tremor, (Point{0, 0}));
    EXPECT_EQ(q.rig.blink, 0);
    EXPECT_EQ(q.rig.leg_l, 0);
    peak_c = std::max(peak_c, q.c);
    peak_hop = std::max(peak_hop, q.rig.hop);
    min_sq = std::min(min_sq, q.rig.squash);
  }
  EXPECT_GT(peak_c, 0.4);
  EXPECT_LT(peak_c, 0.75);
  EXPECT_GT(peak_hop, 4);
  EXPECT_LT(min_sq, 0.99);
  EXPECT_NEAR(f[0].rig.time, 1.9, 1e-12);  // the scene's clock runs 1.9 s ahead
  // Surprised under the finger, then a smile with happy eyes until 0.52 s.
  EXPECT_EQ(f[8].rig.mouth_open, 0.9);  // t = 0.267
  EXPECT_EQ(f[9].rig.happy_eyes, 1);    // t = 0.3
  EXPECT_EQ(f[9].rig.smile, 1);
  EXPECT_EQ(f[15].rig.happy_eyes, 1);  // t = 0.5
  EXPECT_EQ(f[16].rig.happy_eyes, 0);  // t = 0.533
  EXPECT_LT(f.back().c, 0.2);
}

}  // namespace
}  // namespace qv::quenzo::animar
