#include "qv/ui/animation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv::ui {

namespace {

thread_local std::optional<Animation> g_transaction;

// Cubic Bézier timing curve through (0, 0), (x1, y1), (x2, y2), (1, 1), solved for x = t.
double bezier(double x1, double y1, double x2, double y2, double t) {
  auto coord = [](double a, double b, double s) {
    const double u = 1 - s;
    return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
  };
  double lo = 0, hi = 1, s = t;
  for (int i = 0; i < 40; ++i) {
    const double x = coord(x1, x2, s);
    if (std::fabs(x - t) < 1e-7) break;
    (x < t ? lo : hi) = s;
    s = (lo + hi) / 2;
  }
  return coord(y1, y2, s);
}

}  // namespace

Animation Animation::spring(double response, double damping_fraction) {
  return {Kind::spring, std::max(response, 0.01), std::clamp(damping_fraction, 0.0, 10.0)};
}

double Animation::progress(double t) const {
  if (t <= 0) return 0;
  switch (kind_) {
    case Kind::spring: {
      const double w0 = 2 * std::numbers::pi / a_, z = b_;
      if (z < 1) {
        const double wd = w0 * std::sqrt(1 - z * z);
        return 1 - std::exp(-z * w0 * t) * (std::cos(wd * t) + z * w0 / wd * std::sin(wd * t));
      }
      if (z == 1) return 1 - std::exp(-w0 * t) * (1 + w0 * t);
      const double s = w0 * std::sqrt(z * z - 1);
      const double r1 = -z * w0 + s, r2 = -z * w0 - s;
      // x(0) = 0, x'(0) = 0 for the displacement 1 − progress.
      const double c2 = r1 / (r1 - r2), c1 = 1 - c2;
      return 1 - (c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t));
    }
    case Kind::ease_in_out:
      return t >= a_ ? 1 : bezier(0.42, 0, 0.58, 1, t / a_);
    case Kind::ease_in:
      return t >= a_ ? 1 : bezier(0.42, 0, 1, 1, t / a_);
    case Kind::ease_out:
      return t >= a_ ? 1 : bezier(0, 0, 0.58, 1, t / a_);
    case Kind::linear:
      return t >= a_ ? 1 : t / a_;
  }
  return 1;
}

Animation::Animation(Kind k, double a, double b) : kind_(k), a_(std::max(a, 0.0)), b_(b) {
  if (kind_ != Kind::spring) {
    settle_ = a_;
    return;
  }
  // The first time after which the displacement stays below a thousandth.
  const double step = 1.0 / 240;
  double last_big = 0;
  for (double t = 0; t < 10; t += step)
    if (std::fabs(1 - progress(t)) > 1e-3) last_big = t;
  settle_ = std::min(last_big + step, 10.0);
}

double Animation::settle_time() const {
  return settle_;
}

void with_animation(const Animation& animation, const std::function<void()>& changes) {
  auto saved = g_transaction;
  g_transaction = animation;
  changes();
  g_transaction = saved;
}

std::optional<Animation> current_transaction() {
  return g_transaction;
}

}  // namespace qv::ui
