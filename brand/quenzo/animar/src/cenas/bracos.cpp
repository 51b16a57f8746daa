/*
 * Finds the two keys around t and blends all four arm points with one eased fraction.
 */
#include "cenas/bracos.h"

#include <algorithm>

namespace qv::quenzo::animar {

Bracos bracos_em(const std::vector<PoseBracos>& p, double t) {
  std::size_t i = 1;
  if (p.size() >= 3)
    while (t > p[i].t && i < p.size() - 1) ++i;
  const PoseBracos& a = p[i - 1];
  const PoseBracos& b = p[i];
  // ease clamps the fraction, which holds the end poses; the floor prevents division by zero.
  const double f = ease(b.e, (t - a.t) / std::max(b.t - a.t, 0.000001));
  const auto mix = [f](Point x, Point y) { return x + (y - x) * f; };
  return {mix(a.hr, b.hr), mix(a.er, b.er), mix(a.hl, b.hl), mix(a.el, b.el)};
}

}  // namespace qv::quenzo::animar
