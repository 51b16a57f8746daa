// The pose of one mascot frame: written by the brain (or filled by the animation tool) and read by the
// skinning and the renderer. Geometry in artwork units; angles in degrees.
#pragma once

#include <array>
#include <optional>

#include "geometry.h"

namespace qv::quenzo {

// Defaults are the neutral pose: upright, eyes open, the resting smile, nothing steered.
struct MascotRig {
  double lean = 0;                         // body tilt, drawn as lean x 0.8 degrees about the feet
  double squash = 1;                       // vertical body scale (the width scales inversely)
  double hop = 0;                          // lift above the ground
  double walk_x = 0;                       // sideways offset of the whole figure
  double thumb = 0;                        // thumb bone (right arm) angle
  double nub = 0;                          // little-finger bone (left arm) angle
  std::array<double, 3> fingers{0, 0, 0};  // the three middle fingers
  double leg_l = 0;
  double leg_r = 0;
  double lift_l = 0;  // left foot lift (up)
  double lift_r = 0;
  double look_x = 0;  // gaze, about -1...1
  double look_y = 0;  // gaze, -1 up ... 1 down
  double blink = 0;   // 1 closed by a blink
  double eye_open = 1;
  double happy_eyes = 0;
  double brow_raise = 0;
  double brow_tilt = 0;
  double mouth_open = 0.55;  // never below 0 from the brain
  double smile = 0.6;        // negative frowns
  double gray = 0;           // grey-out 0...1
  double dots = 0;
  double sparkle = 0;
  double zzz = 0;
  double dizzy = 0;
  double wave_marks = 0;
  double reach = 0;  // 0...1: thumb and little finger up to 14 % longer
  std::optional<Point> hand_r;
  std::optional<Point> hand_l;
  double elbow_r = 1;  // bend factor of the right arm
  double elbow_l = 1;
  std::optional<Point> elbow_pos_r;
  std::optional<Point> elbow_pos_l;
  bool arm_r_front = false;
  bool arm_l_front = false;
  double mute_icon = 0;
  double notes = 0;
  double listen = 0;
  double time = 0;  // brain clock, seconds

  bool operator==(const MascotRig&) const = default;
};

}  // namespace qv::quenzo
