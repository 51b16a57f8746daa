/*
 * Tests the geometry between a pose and the drawn outline. A MascotRig becomes a map of bone poses
 * through bones, deformed moves the outline points by those poses and their weights, and arm_pose
 * solves each arm separately as a cubic curve that arm_point evaluates. Most rigs here are tiny
 * and built on the spot, with pivots at round coordinates, so the expected points can be worked
 * out by hand. Coordinates grow downwards, which is why a lifted leg has a negative vertical
 * shift.
 */
#include "skinning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "test_rig.h"

namespace qv::quenzo {
namespace {

using mascot_renderer::arm_point;
using mascot_renderer::arm_pose;
using mascot_renderer::auto_elbow;
using mascot_renderer::bones;

// One bone "b" (or a leg "perna-x") at the pivot (100, 100) and one sub-path whose points carry the weights.
MascotRigData one_bone_rig(const char* bone, std::vector<double> p, std::vector<double> w) {
  nlohmann::json doc;
  doc["ossos"][bone] = {100, 100};
  // The explicit array keeps the outer level a list of shapes, because nlohmann reads a braced
  // list of string-keyed pairs as an object. The weight list needs one number per point, not per
  // coordinate.
  doc["silhueta"] = nlohmann::json::array({{{"sub", {{{"p", p}, {"w", {{bone, w}}}}}}}});
  return MascotRigData::from_json(doc);
}

// The first element of the first sub-path is its move, so this is the deformed start point.
Point first_point(const std::vector<SkinnedShape>& out) {
  return out.at(0).path.elements().at(0).p[0];
}

// Turns go through sine and cosine, so results match only up to rounding.
void expect_near(Point got, Point want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-9) << what;
  EXPECT_NEAR(got.y, want.y, 1e-9) << what;
}

// A point moves by its weight times the displacement the full pose would give. Turning (110, 100)
// by 90 degrees about (100, 100) gives (100, 110), a displacement of (-10, 10); weight 0.5 takes
// half of it and lands on (105, 105), which is not the same as turning by 45 degrees. Legs also
// shift, by a share that grows from 0 at the pivot to 1 at 40 below it: 20 below, a lift of -20
// becomes -10.
TEST(Skinning, MovesEachPointByItsWeightedBone) {
  struct Row {
    const char* name;
    const char* bone;
    BonePose pose;
    Point at;
    double weight;
    Point want;
  };
  const Row rows[] = {
      {"turn 90 with weight 1", "polegar", {90, 1, 0, 0}, {110, 100}, 1, {100, 110}},
      {"turn 90 with weight 0.5", "polegar", {90, 1, 0, 0}, {110, 100}, 0.5, {105, 105}},
      {"a weight of exactly 0.001 stays", "polegar", {90, 1, 0, 0}, {110, 100}, 0.001, {110, 100}},
      {"a weight just above 0.001 moves",
       "polegar",
       {90, 1, 0, 0},
       {110, 100},
       0.0011,
       {110 - 0.011, 100.011}},
      {"scale about the pivot", "dedinho", {0, 1.14, 0, 0}, {150, 100}, 1, {157, 100}},
      {"a non-leg bone ignores its translation", "dedo-1", {0, 1, 5, -20}, {100, 150}, 1, {100, 150}},
      {"leg 40 below the pivot lifts fully", "perna-e", {0, 1, 0, -20}, {100, 140}, 1, {100, 120}},
      {"leg 80 below the pivot lifts fully", "perna-e", {0, 1, 0, -20}, {100, 180}, 1, {100, 160}},
      {"leg 20 below the pivot lifts half", "perna-d", {0, 1, 0, -20}, {100, 120}, 1, {100, 110}},
      {"leg level with the pivot stays", "perna-d", {0, 1, 6, -20}, {100, 100}, 1, {100, 100}},
      {"leg above the pivot stays", "perna-d", {0, 1, 6, -20}, {100, 60}, 1, {100, 60}},
      {"leg slides sideways", "perna-d", {0, 1, 6, 0}, {100, 140}, 0.5, {103, 140}},
  };
  for (const Row& r : rows) {
    const MascotRigData rig = one_bone_rig(r.bone, {r.at.x, r.at.y}, {r.weight});
    const auto out = rig.deformed(rig.silhouettes, {{r.bone, r.pose}});
    expect_near(first_point(out), r.want, r.name);
  }
}

TEST(Skinning, ControlPointsMoveAndDisplacementsOfBonesAdd) {
  nlohmann::json doc;
  doc["ossos"] = {{"a", {0, 0}}, {"b", {0, 0}}};
  // Start (10, 0), one segment whose first control point is weighted too.
  doc["silhueta"] = nlohmann::json::array(
      {{{"sub",
         {{{"p", {10, 0, 10, 0, 20, 0, 30, 0}}, {"w", {{"a", {1, 1, 0, 0}}, {"b", {1, 0, 0, 0}}}}}}}}});
  const MascotRigData rig = MascotRigData::from_json(doc);
  // Chaining the turns would give another result: a takes (10, 0) to (0, 10), and turning that by
  // 180 degrees ends at (0, -10). Summing displacements from the original point makes the order of
  // the bones irrelevant.
  const auto out = rig.deformed(rig.silhouettes, {{"a", {90, 1, 0, 0}}, {"b", {180, 1, 0, 0}}});
  const auto& e = out.at(0).path.elements();
  ASSERT_EQ(e.size(), 3u);  // move, one cubic, close
  // Start: +(-10, 10) from a and +(-20, 0) from b, both read from the unchanged point.
  expect_near(e[0].p[0], {-20, 10}, "start");
  // Only a has weight on this point, so b's half turn leaves no trace.
  expect_near(e[1].p[0], {0, 10}, "control point");
  expect_near(e[1].p[1], {20, 0}, "unweighted control point");
  expect_near(e[1].p[2], {30, 0}, "end");
}

TEST(Skinning, EmptyPoseMapLeavesEveryOutlineAsDrawn) {
  const MascotRigData rig = MascotRigData::from_text(testing::small_rig_json);
  const auto out = rig.deformed(rig.silhouettes, {});
  ASSERT_EQ(out.size(), rig.silhouettes.size());
  // All sub-paths of a silhouette end up in one path, in their written order, so the expected path
  // is joined the same way.
  Path want;
  for (const auto& sub : rig.silhouettes[0].subs) want.add_path(MascotRigData::path(sub.p));
  // The comparison is exact, so points that no bone moves must come through without rounding
  // error.
  EXPECT_EQ(out[0].path, want);
  EXPECT_EQ(out[0].color, rig.silhouettes[0].color);
  // The rest pose of every bone changes nothing either.
  EXPECT_EQ(rig.deformed(rig.silhouettes, bones(MascotRig{}))[0].path, want);
}

// A list is a start point of two numbers followed by six per cubic. With 13 numbers, 11 follow the
// start: one whole segment, and the five left over are dropped. Fourteen complete the second.
TEST(Skinning, PathBuildsWholeCubicSegmentsOnly) {
  struct Row {
    std::size_t numbers;
    std::size_t segments;
  };
  const Row rows[] = {{0, 0}, {1, 0}, {2, 0}, {7, 0}, {8, 1}, {13, 1}, {14, 2}};
  for (const Row& r : rows) {
    std::vector<double> list(r.numbers);
    for (std::size_t i = 0; i < r.numbers; ++i) list[i] = static_cast<double>(i);
    const Path p = MascotRigData::path(list);
    // Without a full start point there is not even a move, so the path stays empty. From two
    // numbers on, the move and the close are there, even with no segment between them.
    if (r.numbers < 2) {
      EXPECT_TRUE(p.empty()) << r.numbers;
      continue;
    }
    ASSERT_EQ(p.elements().size(), r.segments + 2) << r.numbers;
    EXPECT_EQ(p.elements().front().kind, PathElement::Kind::move);
    EXPECT_EQ(p.elements().back().kind, PathElement::Kind::close);
  }
  const Path p = MascotRigData::path({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(p.elements()[1].kind, PathElement::Kind::cubic);
  EXPECT_EQ(p.elements()[1].p[0], (Point{3, 4}));
  EXPECT_EQ(p.elements()[1].p[1], (Point{5, 6}));
  EXPECT_EQ(p.elements()[1].p[2], (Point{7, 8}));
}

// Reach scales only the thumb and the little finger, the other fingers just turn, and a lift
// changes sign to become an upward shift.
TEST(Bones, PoseMapOfAFrame) {
  MascotRig rig;
  rig.thumb = 12;
  rig.nub = -7;
  rig.fingers = {1, 2, 3};
  rig.reach = 1;
  rig.leg_l = 4;
  rig.lift_l = 9;
  rig.leg_r = -2;
  rig.lift_r = 3;
  const PoseMap map = bones(rig);
  ASSERT_EQ(map.size(), 7u);
  // Poses are compared exactly, and 1 + 0.14 can round to a different double than 1.14.
  EXPECT_EQ(map.at("polegar"), (BonePose{12, 1 + 0.14, 0, 0}));
  EXPECT_EQ(map.at("dedinho"), (BonePose{-7, 1 + 0.14, 0, 0}));
  EXPECT_EQ(map.at("dedo-1"), (BonePose{1, 1, 0, 0}));
  EXPECT_EQ(map.at("dedo-3"), (BonePose{3, 1, 0, 0}));
  EXPECT_EQ(map.at("perna-e"), (BonePose{0, 1, 4, -9}));
  EXPECT_EQ(map.at("perna-d"), (BonePose{0, 1, -2, -3}));
}

// One right arm: shoulder (0, 0), rest tip (100, 0), so L = 100.
MascotRigData straight_arm_rig() {
  return MascotRigData::from_text(R"({"bracos": {"direito": {"ombro": [0, 0], "ponta": [100, 0],
                                     "rbase": 30, "rponta": 20}}})");
}

TEST(ArmPose, SolvesTheElbowFromTheHandTarget) {
  const MascotRigData rig = straight_arm_rig();
  struct Row {
    const char* name;
    Point hand;
    double bend;
    Point want_t;
    double want_bulge;  // signed distance of the elbow J from the chord, along the chord's left normal
  };
  // Upper arm and forearm are each H long, so the arm is straight from 2H = 112 on. With the hand
  // at 80 the half chord is 40, and the elbow stands off by the square root of 56² - 40², about
  // 39.2.
  const double H = 56;  // 0.56 L
  const Row rows[] = {
      {"beyond 1.35 L the hand stops on the circle and the arm is straight", {300, 0}, 1, {135, 0}, 0},
      {"at 2H the arm is straight", {2 * H, 0}, 1, {2 * H, 0}, 0},
      {"closer, the elbow bends to the side of the bend factor",
       {80, 0},
       1,
       {80, 0},
       std::sqrt(H * H - 1600)},
      {"a negative factor bends the other way", {80, 0}, -1, {80, 0}, -std::sqrt(H * H - 1600)},
      {"factor 0 is straight whatever the distance", {60, 0}, 0, {60, 0}, 0},
  };
  for (const Row& r : rows) {
    MascotRig pose;
    pose.hand_r = r.hand;
    pose.elbow_r = r.bend;
    const auto arm = arm_pose(pose, true, rig);
    ASSERT_TRUE(arm) << r.name;
    expect_near(arm->t, r.want_t, r.name);
    // The curve passes through the elbow at its middle; the chord lies on the x axis, its left normal is +y.
    const Point j = arm_point(*arm, 0.5);
    // 0.56 L rounds up a little, so "exactly 2H" leaves a bulge of about 1e-6.
    EXPECT_NEAR(j.y, r.want_bulge, 1e-5) << r.name;
    EXPECT_NEAR(j.x, r.want_t.x / 2, 1e-9) << r.name;
    // With no elbow given, the solver's elbow and the middle of the curve are the same point.
    expect_near(auto_elbow(pose, true, rig), j, r.name);
    EXPECT_EQ(arm->r0, 30);
    EXPECT_EQ(arm->r1, 20);
  }
}

TEST(ArmPose, RestTurnsAndStretchesWithTheBoneAndUsesAGivenElbow) {
  const MascotRigData rig = straight_arm_rig();
  MascotRig rest;
  const auto at_rest = arm_pose(rest, true, rig);
  ASSERT_TRUE(at_rest);
  expect_near(at_rest->t, {100, 0}, "rest tip");
  EXPECT_NEAR(at_rest->turn, 0, 1e-12);
  EXPECT_FALSE(arm_pose(rest, false, rig));  // no left arm
  // For an arm the rig doesn't have, the elbow is the origin, so a caller can't tell it from a
  // real elbow there.
  EXPECT_EQ(auto_elbow(rest, false, rig), (Point{0, 0}));

  MascotRig turned;
  turned.thumb = 90;
  turned.reach = 1;
  turned.arm_r_front = true;
  const auto arm = arm_pose(turned, true, rig);
  // The rest tip (100, 0) turns to (0, 100) and is then stretched by 1.14.
  expect_near(arm->t, {0, 114}, "tip turned and stretched");
  // The tip radius grows by the square root of the stretch, from 20 to about 21.4.
  EXPECT_NEAR(arm->r1, 20 * std::sqrt(1.14), 1e-12);
  // The thumb is set in degrees, but the arm's turn is reported in radians.
  EXPECT_NEAR(arm->turn, std::numbers::pi / 2, 1e-9);
  EXPECT_TRUE(arm->front);

  MascotRig steered;
  steered.hand_r = Point{50, 50};
  steered.elbow_pos_r = Point{100, 100};
  const auto bent = arm_pose(steered, true, rig);
  // Each control point lies 0.82 of the way from its end of the arm to the given elbow: 0.82 * 100
  // = 82 from the shoulder, and 50 + 0.82 * 50 = 91 from the hand.
  expect_near(bent->c1, {82, 82}, "c1");
  expect_near(bent->c2, {91, 91}, "c2");
  // The elbow that the solver would choose ignores the given one.
  const Point free_elbow = auto_elbow(steered, true, rig);
  // A given elbow pulls the curve without lying on it: the middle here is about (71.1, 71.1), not
  // (100, 100).
  EXPECT_NE(free_elbow, arm_point(*bent, 0.5));
}

// At 0.5 the four points weigh 1/8, 3/8, 3/8 and 1/8, which gives (15, 7.5).
TEST(ArmPose, ArmPointIsTheCubicCurve) {
  const mascot_renderer::ArmPose a{{0, 0}, {10, 0}, {20, 10}, {30, 30}, 1, 1, 0, false};
  expect_near(arm_point(a, 0), {0, 0}, "start");
  expect_near(arm_point(a, 1), {30, 30}, "end");
  expect_near(arm_point(a, 0.5), {0.375 * 10 + 0.375 * 20 + 0.125 * 30, 0.375 * 10 + 0.125 * 30}, "middle");
}

}  // namespace
}  // namespace qv::quenzo
