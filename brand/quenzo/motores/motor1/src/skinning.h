// The bones of one frame and the arm geometry that the brain and the renderer share.
#pragma once

#include <optional>

#include "geometry.h"
#include "mascot_rig.h"
#include "rig_data.h"

namespace qv::quenzo::mascot_renderer {

// The pose map of a frame: thumb and little finger swing and stretch with `reach`, the three middle fingers
// swing, the legs slide and lift.
PoseMap bones(const MascotRig& rig);

// One arm as a cubic curve from the shoulder `s` to the hand `t`.
struct ArmPose {
  Point s;
  Point c1;
  Point c2;
  Point t;
  double r0 = 0;    // tube radius at the shoulder
  double r1 = 0;    // at the hand, before the hand's bulge
  double turn = 0;  // how far the hand has turned from its rest direction, radians
  bool front = false;
  bool operator==(const ArmPose&) const = default;
};

// The right arm (driven by the thumb) or the left one (driven by the little finger); nullopt when `data` has
// no such arm.
std::optional<ArmPose> arm_pose(const MascotRig& rig, bool right,
                                const MascotRigData& data = MascotRigData::shared());

// The elbow the arm solver chooses by itself, (0, 0) without the arm.
Point auto_elbow(const MascotRig& rig, bool right, const MascotRigData& data = MascotRigData::shared());

// The point of the arm's curve at parameter u.
Point arm_point(const ArmPose& arm, double u);

}  // namespace qv::quenzo::mascot_renderer
