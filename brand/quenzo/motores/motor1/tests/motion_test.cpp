#include "motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace qv::quenzo {
namespace {

TEST(SeededRNG, FollowsSplitMix64StartedOneStepIn) {
  // Published SplitMix64 outputs from state 0: e220a8397b1dcdaf, 6e789e6aa1b965f4, 06c45d188009454f, ...
  // The seed is added to the state once more, so seed 0 yields them from the second one on.
  SeededRNG rng(0);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(rng.next(), 0x06C45D188009454FULL);
  EXPECT_EQ(rng.next(), 0xF88BB8A8724C81ECULL);

  SeededRNG wraps(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(wraps.s, 0x9E3779B97F4A7C14ULL);
  EXPECT_EQ(wraps.next(), 0xE99FF867DBF682C9ULL);
}

TEST(SeededRNG, UnitDrawsUseTheTop53BitsAndRangesTheirWidth) {
  SeededRNG a(7);
  SeededRNG b(7);
  const std::uint64_t raw = a.next();
  EXPECT_EQ(b.unit(), static_cast<double>(raw >> 11) / 9007199254740992.0);

  SeededRNG c(7);
  SeededRNG d(7);
  const double r = c.unit();
  // The width of [0.4, 1.2) is 0.7999999999999999, not 0.8.
  EXPECT_EQ(d.in(0.4, 1.2), 0.7999999999999999 * r + 0.4);
  EXPECT_NE(0.7999999999999999, 0.8);

  SeededRNG e(123);
  SeededRNG f(123);
  for (int i = 0; i < 1000; ++i) {
    const double u = e.unit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    ASSERT_EQ(u, f.unit());
  }
}

TEST(Noise, InterpolatesItsTableSmoothlyAndWraps) {
  const Noise n(5);
  SeededRNG rng(5);
  for (double v : n.table) {
    EXPECT_EQ(v, -1 + 2 * rng.unit());
    EXPECT_GE(v, -1.0);
    EXPECT_LT(v, 1.0);
  }
  struct Row {
    double x;
    double want;
  };
  const Row rows[] = {
      {3.0, n.table[3]},
      {0.0, n.table[0]},
      {3.5, (n.table[3] + n.table[4]) / 2},
      {255.5, (n.table[255] + n.table[0]) / 2},
      {-0.5, (n.table[255] + n.table[0]) / 2},
      {-1.0, n.table[255]},
      {256.0 + 3.0, n.table[3]},
      {-256.0 + 17.25, n.at(17.25)},
  };
  for (const Row& r : rows) EXPECT_NEAR(n.at(r.x), r.want, 1e-12) << r.x;
  EXPECT_EQ(n.at(3.0), n.table[3]);  // exact at the lattice

  // Zero slope at the lattice points: the value barely moves one millionth away.
  EXPECT_NEAR(n.at(3.000001), n.table[3], 1e-9);
  // Outside any integer's range the noise stays defined.
  EXPECT_TRUE(std::isfinite(n.at(1e300)));
  EXPECT_EQ(n.at(std::nan("")), 0.0);
}

TEST(Spring, TwoSemiImplicitHalfSteps) {
  struct Row {
    Spring start;
    double target, k, c, dt;
    double want_x, want_v;
  };
  const Row rows[] = {
      {{0, 0}, 1, 60, 14, 0.05, 0.09796875, 2.41875},  // after the first half: v 1.5, x 0.0375
      {{1, 0}, 1, 700, 52, 0.05, 1, 0},                // at rest on its target
      {{0.3, 2}, 1, 60, 14, 0, 0.3, 2},                // no time, no motion
  };
  for (const Row& r : rows) {
    Spring s = r.start;
    s.advance(r.target, r.k, r.c, r.dt);
    EXPECT_DOUBLE_EQ(s.x, r.want_x);
    EXPECT_DOUBLE_EQ(s.v, r.want_v);
  }
}

TEST(Spring, StiffestSpringOfTheBrainSettlesAtTheLargestFrame) {
  Spring s;
  for (int i = 0; i < 200; ++i) s.advance(1, 700, 52, 0.05);
  EXPECT_NEAR(s.x, 1, 1e-9);
}

}  // namespace
}  // namespace qv::quenzo
