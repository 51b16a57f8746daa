/*
 * Bends the rig's outlines with the bones and works out the curve of each arm. bones() turns a
 * MascotRig into the pose map that deformed() applies to shapes as a weighted sum of
 * displacements. Arms do not go through that map: arm_pose() builds one cubic curve from shoulder
 * to hand, which arm_point() evaluates and auto_elbow() samples at its middle. Angles are degrees
 * on input, while the hand's turn is in radians.
 */
#include "skinning.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

namespace qv::quenzo {
namespace {

constexpr double deg = std::numbers::pi / 180;

Point rotate(Point p, double degrees) {
  const double c = std::cos(degrees * deg);
  const double s = std::sin(degrees * deg);
  return {p.x * c - p.y * s, p.x * s + p.y * c};
}

bool is_leg(std::string_view name) {
  return name.starts_with("perna");
}

}  // namespace

std::vector<SkinnedShape> MascotRigData::deformed(std::span<const Shape> shapes, const PoseMap& poses) const {
  struct Entry {
    Point pivot;
    BonePose pose;
    bool leg;
  };
  // Built in the order of `bones`, so a weight's bone index is valid here too.
  std::vector<Entry> table;
  table.reserve(bones.size());
  for (const Bone& b : bones) {
    auto it = poses.find(b.name);
    table.push_back({b.pivot, it == poses.end() ? BonePose{} : it->second, is_leg(b.name)});
  }

  std::vector<SkinnedShape> out;
  out.reserve(shapes.size());
  for (const Shape& shape : shapes) {
    Path path;
    std::size_t elements = 0;
    for (const Sub& sub : shape.subs) elements += MascotRigData::path_elements(sub.p);
    path.reserve(elements);
    for (const Sub& sub : shape.subs) {
      const std::vector<double>& p = sub.p;
      // Displacements are measured from the rest points in `p` and summed in `q`. Bones therefore
      // do not act on each other's results, and weights adding up to less than 1 leave a point
      // partly in place.
      std::vector<double> q = p;
      for (const Sub::Weights& entry : sub.w) {
        if (entry.bone < 0 || static_cast<std::size_t>(entry.bone) >= table.size()) continue;
        const Entry& bone = table[static_cast<std::size_t>(entry.bone)];
        if (bone.pose.is_rest() || p.size() < 2) continue;
        const double c = std::cos(bone.pose.angle * deg);
        const double s = std::sin(bone.pose.angle * deg);
        const std::size_t points = std::min(p.size() / 2, entry.w.size());
        for (std::size_t k = 0; k < points; ++k) {
          const double w = entry.w[k];
          // Written as a negation so that a NaN weight is skipped as well.
          if (!(w > 0.001)) continue;
          const double x = p[2 * k];
          const double y = p[2 * k + 1];
          const double u = (x - bone.pivot.x) * bone.pose.scale;
          const double v = (y - bone.pivot.y) * bone.pose.scale;
          double mx = bone.pivot.x + u * c - v * s;
          double my = bone.pivot.y + u * s + v * c;
          if (bone.leg) {
            // A leg slides and lifts at the foot; the movement fades in over 40 units below the hip.
            const double f = std::clamp((y - bone.pivot.y) / 40, 0.0, 1.0);
            mx += f * bone.pose.dx;
            my += f * bone.pose.dy;
          }
          // Take a leg with its pivot at y 100, dy -10 and no turn or scaling. A point at y 120
          // has f 0.5, so it moves by -5, and weight 0.5 makes that -2.5.
          q[2 * k] += w * (mx - x);
          q[2 * k + 1] += w * (my - y);
        }
      }
      MascotRigData::add_path(path, q);
    }
    out.push_back({shape.color, std::move(path)});
  }
  return out;
}

namespace mascot_renderer {

// The names must match the rig's bone names exactly. Lifts are negated because y grows downwards.
PoseMap bones(const MascotRig& rig) {
  const double stretch = 1 + 0.14 * rig.reach;
  return {
      {"polegar", {rig.thumb, stretch, 0, 0}},     {"dedinho", {rig.nub, stretch, 0, 0}},
      {"dedo-1", {rig.fingers[0], 1, 0, 0}},       {"dedo-2", {rig.fingers[1], 1, 0, 0}},
      {"dedo-3", {rig.fingers[2], 1, 0, 0}},       {"perna-e", {0, 1, rig.leg_l, -rig.lift_l}},
      {"perna-d", {0, 1, rig.leg_r, -rig.lift_r}},
  };
}

std::optional<ArmPose> arm_pose(const MascotRig& rig, bool right, const MascotRigData& data) {
  const std::optional<MascotRigData::Arm>& arm = right ? data.arm_r : data.arm_l;
  if (!arm) return std::nullopt;
  const Point s = arm->shoulder;
  const Point R = arm->rest;
  const double L = length(R - s);
  const double k = 1 + 0.14 * rig.reach;
  const double bend = right ? rig.elbow_r : rig.elbow_l;

  const std::optional<Point>& hand = right ? rig.hand_r : rig.hand_l;
  Point T = hand ? *hand : s + k * rotate(R - s, right ? rig.thumb : rig.nub);

  Point c1;
  Point c2;
  const std::optional<Point>& elbow = right ? rig.elbow_pos_r : rig.elbow_pos_l;
  if (!elbow) {
    Point E = T - s;
    double d = std::max(length(E), 1.0);
    const double limit = 1.35 * L * k;
    // `T` is moved before `d` is overwritten, because the step needs the old distance. With L 100
    // and k 1, the arm bends up to a distance of 112, is straight from there to 135, and beyond
    // that the hand is pulled back to 135.
    if (d > limit) {
      T = s + limit * E / d;
      d = limit;
      E = T - s;
    }
    const double H = 0.56 * L * k;
    const double h = d / 2 < H ? std::sqrt(H * H - (d / 2) * (d / 2)) : 0;
    // `J` is the joint of two equal segments of length H; the sign of `bend` picks its side. `Q`
    // is the control point that makes a quadratic curve pass through `J` halfway, and c1 and c2
    // express that curve as a cubic.
    const Point J = s + E / 2 + bend * h * Point{-E.y, E.x} / d;
    const Point Q = 2 * J - (s + T) / 2;
    c1 = s + (2.0 / 3) * (Q - s);
    c2 = T + (2.0 / 3) * (Q - T);
  } else {
    // A given elbow attracts the curve: its middle is 0.615 * elbow + 0.1925 * (s + T). No length
    // limit applies here.
    c1 = s + 0.82 * (*elbow - s);
    c2 = T + 0.82 * (*elbow - T);
  }

  // The hand's turn, measured against the direction it has at rest (bent the default way, unstretched).
  const Point D = R - s;
  const double h0 = std::sqrt((0.56 * L) * (0.56 * L) - (L / 2) * (L / 2));
  // An arm shorter than one unit has no rest direction to speak of; the floor keeps the result finite.
  const Point J0 = s + D / 2 + h0 * Point{-D.y, D.x} / std::max(L, 1.0);
  const Point Q0 = 2 * J0 - (s + R) / 2;
  const Point now = T - c2;
  const Point rest = R - Q0;
  // The difference is not wrapped, so it can lie anywhere between -2π and 2π.
  const double turn = std::atan2(now.y, now.x) - std::atan2(rest.y, rest.x);

  return ArmPose{
      s, c1, c2, T, arm->r_base, arm->r_tip * std::sqrt(k), turn, right ? rig.arm_r_front : rig.arm_l_front};
}

// Both overrides are cleared so that arm_pose() computes the joint itself. The weights are those
// of arm_point() at u = 0.5. A missing arm gives the origin, which callers cannot tell from a real
// point there.
Point auto_elbow(const MascotRig& rig, bool right, const MascotRigData& data) {
  MascotRig free = rig;
  free.elbow_pos_r.reset();
  free.elbow_pos_l.reset();
  auto arm = arm_pose(free, right, data);
  if (!arm) return {0, 0};
  return 0.125 * arm->s + 0.375 * arm->c1 + 0.375 * arm->c2 + 0.125 * arm->t;
}

Point arm_point(const ArmPose& a, double u) {
  const double v = 1 - u;
  return v * v * v * a.s + 3 * v * v * u * a.c1 + 3 * v * u * u * a.c2 + u * u * u * a.t;
}

}  // namespace mascot_renderer
}  // namespace qv::quenzo
