#include "motion.h"

#include <cmath>
#include <numbers>

namespace qv::quenzo {

Noise::Noise(std::uint64_t seed) {
  SeededRNG rng(seed);
  for (double& value : table) value = -1 + 2 * rng.unit();
}

double Noise::at(double x) const {
  // Callers pass times times small rates; a value no integer type can hold gives the level 0 (the middle of
  // the noise's range) instead of an undefined conversion.
  if (!std::isfinite(x)) return 0;
  const double f = std::floor(x);
  // Huge lattice indexes are reduced modulo 256 first (exact for whole numbers), so the cast below is
  // defined.
  const double lattice = std::fabs(f) < 0x1p62 ? f : std::fmod(f, 256.0);
  const auto i = static_cast<std::int64_t>(lattice);
  // The low eight bits of the two's-complement index: -1 is 255 and 256 is 0.
  const auto lo = static_cast<std::uint8_t>(static_cast<std::uint64_t>(i));
  const double a = table[lo];
  const double b = table[static_cast<std::uint8_t>(lo + 1)];
  const double u = x - f;
  const double w = (1 - std::cos(std::numbers::pi * u)) / 2;
  return a * (1 - w) + b * w;
}

}  // namespace qv::quenzo
