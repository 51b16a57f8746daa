// The shipped artwork against the figure's fixed marks: what the brain and the renderer take for granted
// about the drawing (the feet on the ground line, the ears where the hands cover them, the chin, the belly
// the hands drum on, the waving hand at the thumb's tip) must hold for the drawing in the rig file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "mascot_brain.h"
#include "rig_data.h"
#include "skinning.h"

namespace qv::quenzo {
namespace {

namespace mr = mascot_renderer;

const MascotRigData& shipped() {
  static const MascotRigData rig = MascotRigData::from_file(QV_QUENZO_SHIPPED_RIG);
  return rig;
}

// The outline of a path as a polygon, each cubic sampled finely.
std::vector<Point> polygon(const Path& p) {
  std::vector<Point> out;
  Point last;
  for (const PathElement& e : p.elements()) {
    if (e.kind == PathElement::Kind::move) {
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
  const MascotRigData& rig = shipped();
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
  const MascotRigData& rig = shipped();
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
  const MascotRigData& rig = shipped();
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
  const MascotRigData& rig = shipped();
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

TEST(Artwork, WavingHandSitsOnTheThumbsTipAtRest) {
  const MascotRigData& rig = shipped();
  const auto arm = mr::arm_pose(MascotRig{}, true, rig);
  ASSERT_TRUE(arm);
  // The renderer moves the waving hand from (458, 227) to the hand point: at rest it stays put.
  EXPECT_EQ(arm->t, (Point{458, 227}));
  // Every waving-hand part lies around that point.
  for (const auto& part : rig.wave) {
    for (const auto& sub : part.subs) {
      for (const Point& p : polygon(MascotRigData::path(sub))) EXPECT_LT(length(p - Point{458, 227}), 130);
    }
  }
  // The brain's resting hands are the arms' resting tips.
  MascotBrain brain(1, rig);
  const MascotRig pose = brain.step(0, MascotState::idle, 0);
  EXPECT_FALSE(pose.hand_r);
  EXPECT_EQ(brain.h_r[0].x, 458);
  EXPECT_EQ(brain.h_r[1].x, 227);
}

}  // namespace
}  // namespace qv::quenzo
