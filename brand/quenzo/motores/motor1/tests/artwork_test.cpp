// The shipped artwork against the figure's fixed marks: what the brain and the renderer take for granted
// about the drawing (the feet on the ground line, the ears where the hands cover them, the chin, the belly
// the hands drum on, the waving hand at the thumb's tip) must hold for the drawing in the rig file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "mascot_brain.h"
#include "mascot_renderer.h"
#include "rig_data.h"
#include "skinning.h"
#include "test_rig.h"

namespace qv::quenzo {
namespace {

namespace mr = mascot_renderer;

// The outline of a path as a polygon, each cubic sampled finely.
std::vector<Point> polygon(const Path& p) {
  std::vector<Point> out;
  Point last;
  for (const PathElement& e : p.elements()) {
    if (e.kind == PathElement::Kind::move || e.kind == PathElement::Kind::line) {
      out.push_back(e.p[0]);
      last = e.p[0];
    } else if (e.kind == PathElement::Kind::cubic) {
      for (int i = 1; i <= 16; ++i) {
        const double u = i / 16.0, v = 1 - u;
        out.push_back(v * v * v * last + 3 * v * v * u * e.p[0] + 3 * v * u * u * e.p[1] +
                      u * u * u * e.p[2]);
      }
      last = e.p[2];
    }
  }
  return out;
}

bool inside(const std::vector<Point>& poly, Point p) {
  bool in = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Point a = poly[i], b = poly[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

double distance_to_edge(const std::vector<Point>& poly, Point p) {
  double best = std::numeric_limits<double>::infinity();
  for (const Point& q : poly) best = std::min(best, length(q - p));
  return best;
}

TEST(Artwork, HasEveryNamedPart) {
  const MascotRigData& rig = testing::shipped_rig();
  for (const char* bone : {"polegar", "dedinho", "dedo-1", "dedo-2", "dedo-3", "perna-e", "perna-d"}) {
    EXPECT_TRUE(rig.pivot(bone)) << bone;
  }
  for (const char* part : {"sobrancelha-e", "sobrancelha-d", "pupila-e", "pupila-d", "boca"}) {
    auto it = rig.face.find(part);
    ASSERT_NE(it, rig.face.end()) << part;
    EXPECT_FALSE(it->second.empty()) << part;
  }
  EXPECT_FALSE(rig.silhouettes.empty());
  EXPECT_FALSE(rig.details.empty());
  EXPECT_FALSE(rig.wave.empty());
  ASSERT_TRUE(rig.body_shape);
  EXPECT_EQ(rig.body_shape->color, rig_color("#43C281"));
  EXPECT_TRUE(rig.arm_r);
  EXPECT_TRUE(rig.arm_l);
  EXPECT_EQ(rig.eyes.size(), 2u);
  // The brows turn about the pivots the face drawing uses.
  EXPECT_NEAR(rig.eyes[0].c.x, 206, 20);
  EXPECT_NEAR(rig.eyes[1].c.x, 330, 20);
}

TEST(Artwork, WeightsCoverEveryPointAndSumToAtMostOne) {
  const MascotRigData& rig = testing::shipped_rig();
  std::vector<const MascotRigData::Shape*> shapes;
  for (const auto& s : rig.silhouettes) shapes.push_back(&s);
  for (const auto& s : rig.details) shapes.push_back(&s);
  shapes.push_back(&*rig.body_shape);
  int weighted_points = 0;
  for (const auto* shape : shapes) {
    for (const auto& sub : shape->subs) {
      const std::size_t points = sub.p.size() / 2;
      ASSERT_EQ(sub.p.size() % 2, 0u);
      ASSERT_GE(sub.p.size(), 8u);
      ASSERT_EQ((sub.p.size() - 2) % 6, 0u);
      for (std::size_t k = 0; k < points; ++k) {
        double sum = 0;
        for (const auto& entry : sub.w) {
          ASSERT_EQ(entry.w.size(), points);
          ASSERT_GE(entry.w[k], 0);
          sum += entry.w[k];
        }
        ASSERT_LE(sum, 1 + 1e-12);
        if (sum > 0.5) ++weighted_points;
      }
    }
  }
  EXPECT_GT(weighted_points, 40);  // the fingers and legs really bend
}

TEST(Artwork, FeetOnTheGroundLineAroundTheMiddle) {
  const MascotRigData& rig = testing::shipped_rig();
  double lo = 1e9, hi = -1e9, bottom = -1e9;
  for (const auto& s : rig.deformed(rig.silhouettes, {})) {
    for (const Point& p : polygon(s.path)) {
      lo = std::min(lo, p.x);
      hi = std::max(hi, p.x);
      bottom = std::max(bottom, p.y);
    }
  }
  EXPECT_NEAR(bottom, 548, 0.5);
  EXPECT_NEAR((lo + hi) / 2, 272, 10);
}

TEST(Artwork, SteeredHandsLandOnTheDrawing) {
  const MascotRigData& rig = testing::shipped_rig();
  const std::vector<Point> palm = polygon(MascotRigData::path(rig.body_shape->subs.at(0).p));
  struct Row {
    const char* what;
    Point hand;
    bool on_body;  // on the palm (chin, belly) or beside it (ears)
    double max_from_edge;
  };
  const Row rows[] = {
      {"muted: right hand over the ear", {432, 250}, false, 25},
      {"muted: left hand over the ear", {124, 262}, false, 25},
      {"listening: right hand cupped at the ear", {474, 246}, false, 60},
      {"thinking: left hand at the chin", {286, 398}, true, 1e9},
      {"drumming: right hand on the belly", {332, 442}, true, 1e9},
      {"drumming: left hand on the belly", {214, 440}, true, 1e9},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(inside(palm, r.hand), r.on_body) << r.what;
    EXPECT_LE(distance_to_edge(palm, r.hand), r.max_from_edge) << r.what;
  }
  // The chin is below the mouth: the mouth's lowest point at rest lies above it.
  double mouth_bottom = 0;
  for (const auto& part : rig.face.at("boca")) {
    for (const auto& sub : part.subs) {
      for (const Point& p : polygon(MascotRigData::path(sub))) mouth_bottom = std::max(mouth_bottom, p.y);
    }
  }
  EXPECT_LT(mouth_bottom, 398);
  EXPECT_GT(mouth_bottom, 334);

  // Every steered hand is within the arm's reach, so the arm ends where the brain puts the hand.
  struct Reach {
    bool right;
    Point hand;
  };
  const Reach reaches[] = {{true, {432, 253}},  {false, {124, 259}}, {true, {474, 249}},
                           {false, {289, 398}}, {true, {332, 430}},  {false, {214, 428}}};
  for (const Reach& r : reaches) {
    const auto& arm = r.right ? rig.arm_r : rig.arm_l;
    EXPECT_LT(length(r.hand - arm->shoulder), 1.35 * length(arm->rest - arm->shoulder));
    MascotRig pose;
    (r.right ? pose.hand_r : pose.hand_l) = r.hand;
    const auto solved = mr::arm_pose(pose, r.right, rig);
    EXPECT_EQ(solved->t, r.hand);
  }
}

TEST(Artwork, WavingHandIsDrawnWhereTheRendererTakesItFrom) {
  const MascotRigData& rig = testing::shipped_rig();
  // The renderer moves the waving hand from around (458, 227) to the hand point, turned along the forearm.
  for (const auto& part : rig.wave) {
    for (const auto& sub : part.subs) {
      for (const Point& p : polygon(MascotRigData::path(sub))) EXPECT_LT(length(p - Point{458, 227}), 130);
    }
  }
  // The brain's resting hands are the arms' resting tips.
  MascotBrain brain(1, rig);
  const MascotRig pose = brain.step(0, MascotState::idle, 0);
  EXPECT_FALSE(pose.hand_r);
  EXPECT_EQ(brain.h_r[0].x, rig.arm_r->rest.x);
  EXPECT_EQ(brain.h_r[1].x, rig.arm_r->rest.y);
  EXPECT_EQ(brain.h_l[0].x, rig.arm_l->rest.x);
  EXPECT_EQ(brain.h_l[1].x, rig.arm_l->rest.y);
}

// Frames of the brain from a fixed seed: `seconds` of a state, or of an idle gesture when `gesture` is given.
std::vector<MascotRig> frames(MascotState state, double seconds, std::optional<MascotAction> gesture = {},
                              std::uint64_t seed = 3) {
  MascotBrain brain(seed, testing::shipped_rig());
  for (int i = 0; i < 30; ++i) brain.step(1.0 / 60, MascotState::idle, 0);
  if (gesture) {
    brain.walk_target.reset();
    brain.action = MascotBrain::RunningAction{*gesture, brain.t};
  }
  std::vector<MascotRig> out;
  for (int i = 0; i < seconds * 60; ++i) out.push_back(brain.step(1.0 / 60, state, 0.5));
  return out;
}

// Each of the body's outlines on its own, skinned for a pose.
std::vector<std::vector<Point>> skinned_outlines(const MascotRig& pose) {
  const MascotRigData& rig = testing::shipped_rig();
  std::vector<std::vector<Point>> out;
  for (const auto& shape : rig.silhouettes) {
    for (const auto& sub : shape.subs) {
      const MascotRigData::Shape one{shape.color, {sub}};
      out.push_back(polygon(rig.deformed({one}, mr::bones(pose)).at(0).path));
    }
  }
  return out;
}

// How much of an arm shows, in square artwork units: the part of its tube outside the body, and the forearm
// of an arm drawn in front.
double arm_showing(const MascotRig& pose, bool right) {
  const auto arm = mr::arm_pose(pose, right, testing::shipped_rig());
  if (!arm) return 0;
  const std::vector<Point> tube = polygon(mr::tube_path(*arm, 0, 1));
  const std::vector<Point> forearm = polygon(mr::tube_path(*arm, 0.5, 1));
  const auto body = skinned_outlines(pose);
  double lo_x = 1e9, lo_y = 1e9, hi_x = -1e9, hi_y = -1e9;
  for (const Point& p : tube) {
    lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
    lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
  }
  constexpr double step = 4;
  double area = 0;
  for (double y = lo_y; y <= hi_y; y += step) {
    for (double x = lo_x; x <= hi_x; x += step) {
      const Point p{x, y};
      if (!inside(tube, p)) continue;
      const bool hidden = std::any_of(body.begin(), body.end(), [&](const auto& o) { return inside(o, p); });
      if (!hidden || (arm->front && inside(forearm, p))) area += step * step;
    }
  }
  return area;
}

TEST(Artwork, BothArmsShowInEveryPose) {
  struct Row {
    std::string what;
    std::vector<MascotRig> poses;
  };
  std::vector<Row> rows;
  for (int i = 0; i < mascot_state_count; ++i) {
    const auto state = static_cast<MascotState>(i);
    rows.push_back({"rest pose of " + std::string(name_of(state)), {MascotBrain::rest(state)}});
  }
  for (MascotState state :
       {MascotState::done, MascotState::error, MascotState::dizzy, MascotState::offline}) {
    rows.push_back({"brain in " + std::string(name_of(state)), frames(state, 3)});
  }
  for (MascotAction gesture : all_mascot_actions) {
    rows.push_back({"gesture " + std::string(name_of(gesture)), frames(MascotState::idle, 1, gesture)});
  }
  // At least a forearm's worth, about 40 by 30 units.
  constexpr double enough = 1200;
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.poses.size(); i += 10) {
      for (bool right : {true, false}) {
        ASSERT_GE(arm_showing(row.poses[i], right), enough)
            << row.what << ", frame " << i << ": the " << (right ? "right" : "left") << " arm is hidden";
      }
    }
  }
}

TEST(Artwork, ArmsRiseInCheerAndDropInSorrow) {
  const MascotRigData& rig = testing::shipped_rig();
  // Where the hand is and which way it points, against the shoulder.
  struct Hand {
    double above_shoulder;  // artwork units, positive when higher
    double pointing_up;     // degrees above the horizontal of the hand's direction, either side
  };
  auto hand = [&](const MascotRig& pose, bool right) {
    const auto arm = mr::arm_pose(pose, right, rig);
    const Point d = arm->t - arm->c2;
    const double up = std::atan2(-d.y, std::abs(d.x)) * 180 / std::numbers::pi;
    return Hand{arm->s.y - arm->t.y, up};
  };
  const MascotRig done = MascotBrain::rest(MascotState::done);
  const MascotRig error = MascotBrain::rest(MascotState::error);
  const MascotRig offline = MascotBrain::rest(MascotState::offline);
  // Cheering: the little finger is lifted high and the thumb's hand points up.
  EXPECT_GT(hand(done, false).above_shoulder, 40);
  EXPECT_GT(hand(done, true).pointing_up, 30);
  // Sad and asleep: the thumb hangs; it never stands up like a wave.
  for (const MascotRig& pose : {error, offline}) {
    EXPECT_LT(hand(pose, true).above_shoulder, 0);
    EXPECT_LT(hand(pose, true).pointing_up, 30);
  }
  // And the little finger points down.
  EXPECT_LT(hand(error, false).pointing_up, 0);
  EXPECT_LT(hand(offline, false).pointing_up, 0);
}

// The gap between two outlines above the palm: how far the points of one lie from the other (negative
// inside).
double gap_above_palm(const std::vector<Point>& a, const std::vector<Point>& b,
                      const std::vector<Point>& palm) {
  auto to_segment = [](Point p, Point s, Point e) {
    const Point d = e - s;
    const double l2 = d.x * d.x + d.y * d.y;
    const double u = l2 > 0 ? std::clamp(((p.x - s.x) * d.x + (p.y - s.y) * d.y) / l2, 0.0, 1.0) : 0;
    return length(p - (s + u * d));
  };
  double best = std::numeric_limits<double>::infinity();
  for (const Point& p : a) {
    if (inside(palm, p)) continue;
    double d = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0, j = b.size() - 1; i < b.size(); j = i++)
      d = std::min(d, to_segment(p, b[j], b[i]));
    best = std::min(best, inside(b, p) ? -d : d);
  }
  return best;
}

TEST(Artwork, NeighbouringFingersKeepTheirOutlineWhenTheySwing) {
  const MascotRigData& rig = testing::shipped_rig();
  const std::vector<Point> palm = polygon(MascotRigData::path(rig.body_shape->subs.at(0).p));
  struct Row {
    std::string what;
    std::vector<MascotRig> poses;
  };
  std::vector<Row> rows;
  for (std::uint64_t seed : {1, 2}) {
    for (MascotState state : {MascotState::done, MascotState::dizzy, MascotState::thinking}) {
      rows.push_back(
          {std::string(name_of(state)) + ", seed " + std::to_string(seed), frames(state, 4, {}, seed)});
    }
  }
  for (MascotAction gesture :
       {MascotAction::comemorar, MascotAction::sacudir, MascotAction::dancar, MascotAction::espreguicar}) {
    rows.push_back({"gesture " + std::string(name_of(gesture)), frames(MascotState::idle, 2, gesture)});
  }
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.poses.size(); i += 4) {
      // The silhouette's outlines: the palm, then the three fingers from left to right.
      const auto outlines = skinned_outlines(row.poses[i]);
      for (std::size_t f = 1; f < 3; ++f) {
        const double gap = std::min(gap_above_palm(outlines[f], outlines[f + 1], palm),
                                    gap_above_palm(outlines[f + 1], outlines[f], palm));
        // Apart, so the white outline shows between them.
        ASSERT_GT(gap, 0.5) << row.what << ", frame " << i << ", fingers " << f << " and " << f + 1;
      }
    }
  }
}

TEST(Artwork, FingersTurnWholeAboveThePalmAndThePalmStaysStill) {
  const MascotRigData& rig = testing::shipped_rig();
  const std::vector<Point> palm = polygon(MascotRigData::path(rig.body_shape->subs.at(0).p));
  MascotRig turned;
  turned.fingers = {-20, 20, 20};
  turned.thumb = -30;
  turned.nub = 60;
  turned.reach = 1;
  const PoseMap poses = mr::bones(turned);
  // The palm does not move; every point of a finger's outline above its knuckle turns rigidly about it.
  const std::vector<Point> palm_moved = polygon(rig.deformed({*rig.body_shape}, poses).at(0).path);
  EXPECT_EQ(palm_moved, palm);
  const char* names[3] = {"dedo-1", "dedo-2", "dedo-3"};
  for (int f = 0; f < 3; ++f) {
    const auto& sub = rig.silhouettes.at(0).subs.at(static_cast<std::size_t>(f) + 1);
    const Point pivot = *rig.pivot(names[f]);
    const double angle = turned.fingers[static_cast<std::size_t>(f)] * std::numbers::pi / 180;
    const MascotRigData::Shape one{rig.silhouettes.at(0).color, {sub}};
    const auto skinned = rig.deformed({one}, poses).at(0).path.elements();
    std::size_t k = 0;
    for (std::size_t i = 0; i + 1 < sub.p.size(); i += 2, ++k) {
      const Point p{sub.p[i], sub.p[i + 1]};
      if (p.y > pivot.y - 8) continue;
      const Point v = p - pivot;
      const Point want = pivot + Point{v.x * std::cos(angle) - v.y * std::sin(angle),
                                       v.x * std::sin(angle) + v.y * std::cos(angle)};
      // Point k of the list: the move, then the three points of each cubic.
      const PathElement& e = skinned.at(k == 0 ? 0 : 1 + (k - 1) / 3);
      const Point got = e.p[k == 0 ? 0 : (k - 1) % 3];
      EXPECT_NEAR(got.x, want.x, 0.02) << names[f] << ", point " << k;
      EXPECT_NEAR(got.y, want.y, 0.02) << names[f] << ", point " << k;
    }
  }
}

}  // namespace
}  // namespace qv::quenzo
