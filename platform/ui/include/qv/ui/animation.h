// Animations of the view kit: timing curves (springs given as response and damping fraction, ease
// curves), and the transaction that makes state changes animate (`with_animation`). Time always comes
// from the host's clock (the frame clock in a window, a manual scheduler in tests).
#pragma once

#include <functional>
#include <optional>

#include "qv/clock.h"

namespace qv::ui {

class Animation {
 public:
  enum class Kind { spring, ease_in_out, ease_in, ease_out, linear };

  // A spring settling in about `response` seconds; damping fraction 1 never overshoots.
  static Animation spring(double response = 0.55, double damping_fraction = 0.825);
  static Animation ease_in_out(double seconds = 0.35) { return {Kind::ease_in_out, seconds, 0}; }
  static Animation ease_in(double seconds = 0.35) { return {Kind::ease_in, seconds, 0}; }
  static Animation ease_out(double seconds = 0.35) { return {Kind::ease_out, seconds, 0}; }
  static Animation linear(double seconds = 0.35) { return {Kind::linear, seconds, 0}; }
  // The platform's default animation.
  static Animation default_animation() { return spring(0.55, 1.0); }

  Kind kind() const { return kind_; }
  // Progress from 0 towards 1 after `t` seconds (springs may pass 1 before settling).
  double progress(double t) const;
  // Seconds after which the value is within a hair of its target and the animation may end.
  double settle_time() const;

  friend bool operator==(const Animation&, const Animation&) = default;

 private:
  Animation(Kind k, double a, double b);
  Kind kind_;
  double a_;  // response or duration
  double b_;  // damping fraction
  double settle_ = 0;
};

// Runs `changes` so that every view depending on the state they change animates with `animation`.
void with_animation(const Animation& animation, const std::function<void()>& changes);
// The animation of the transaction now running (inside with_animation), if any.
std::optional<Animation> current_transaction();

}  // namespace qv::ui
