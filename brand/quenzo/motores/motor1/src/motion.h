// The brain's three small deterministic tools: a seeded generator, a smooth value noise and a damped spring.
// Their results are reproduced bit for bit from a seed, so this library is built without fast-math and
// without fused multiply-add contraction (see CMakeLists.txt).
#pragma once

#include <array>
#include <cstdint>

namespace qv::quenzo {

// SplitMix64.
struct SeededRNG {
  std::uint64_t s;

  explicit SeededRNG(std::uint64_t seed) : s(seed + 0x9E3779B97F4A7C15ULL) {}

  std::uint64_t next() {
    s += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // One draw in [0, 1) from the top 53 bits.
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }

  // One draw in [a, b): the width is taken from the two ends, so [0.4, 1.2) is 0.7999999999999999 wide.
  double in(double a, double b) {
    const double width = b - a;
    return width * unit() + a;
  }
};

// One-dimensional value noise over 256 lattice values in [-1, 1), cosine-interpolated; repeats every 256.
struct Noise {
  std::array<double, 256> table;

  explicit Noise(std::uint64_t seed);
  double at(double x) const;
};

// A damped spring advanced by two semi-implicit Euler half steps per frame.
struct Spring {
  double x = 0;
  double v = 0;

  void advance(double target, double k, double c, double dt) {
    const double h = dt / 2;
    for (int i = 0; i < 2; ++i) {
      v = v + (k * (target - x) - c * v) * h;
      x = x + v * h;
    }
  }
};

}  // namespace qv::quenzo
