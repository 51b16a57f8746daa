#include "qv/ui/path.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qv::ui;
using Kind = PathElement::Kind;

TEST(Path, ElementsAreVisitedInOrderWithTheirPoints) {
  Path p;
  p.move_to({1, 2}).line_to({3, 4}).quad_to({5, 6}, {7, 8}).cubic_to({9, 10}, {11, 12}, {13, 14}).close();
  std::vector<PathElement> seen;
  p.for_each([&](const PathElement& e) { seen.push_back(e); });
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].kind, Kind::move);
  EXPECT_EQ(seen[2].kind, Kind::quad);
  EXPECT_EQ(seen[2].p[0], (Point{5, 6}));
  EXPECT_EQ(seen[2].p[1], (Point{7, 8}));
  EXPECT_EQ(seen[3].p[2], (Point{13, 14}));
  EXPECT_EQ(seen[4].kind, Kind::close);
  EXPECT_EQ(p.current_point(), (Point{1, 2}));
}

TEST(Path, LineWithoutMoveStartsAtTheCurrentPoint) {
  Path p;
  p.line_to({4, 4});
  ASSERT_EQ(p.elements().size(), 2u);
  EXPECT_EQ(p.elements()[0].kind, Kind::move);
  EXPECT_EQ(p.elements()[0].p[0], (Point{0, 0}));
}

TEST(Path, ContainsFollowsTheFillRule) {
  // Two nested squares drawn the same way round: a hole only under even-odd.
  Path ring = Path::rect({0, 0, 10, 10}).add_rect({3, 3, 4, 4});
  struct Case {
    Point p;
    FillRule rule;
    bool inside;
  } cases[] = {
      {{1, 1}, FillRule::non_zero, true},   {{5, 5}, FillRule::non_zero, true},
      {{1, 1}, FillRule::even_odd, true},   {{5, 5}, FillRule::even_odd, false},
      {{11, 5}, FillRule::non_zero, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ring.contains(c.p, c.rule), c.inside) << c.p.x << "," << c.p.y << " rule " << int(c.rule);
}

TEST(Path, ArcRunsTheAskedDirection) {
  // A quarter from 0 to 90° counter to the clock (increasing angle, y down) passes through 45°.
  Path ccw = Path().add_arc({0, 0}, 10, 0, std::numbers::pi / 2, false);
  auto poly = ccw.flattened(0.01)[0];
  EXPECT_NEAR(poly.front().x, 10, 1e-9);
  EXPECT_NEAR(poly.back().y, 10, 1e-6);
  for (auto pt : poly) EXPECT_GE(pt.y, -1e-6);  // never goes up
  // The other way round from 0 to 90° is three quarters through negative y.
  Path cw = Path().add_arc({0, 0}, 10, 0, std::numbers::pi / 2, true);
  bool went_up = false;
  const auto cw_poly = cw.flattened(0.01)[0];
  for (auto pt : cw_poly) went_up |= pt.y < -9;
  EXPECT_TRUE(went_up);
  for (auto pt : cw_poly) EXPECT_NEAR(std::hypot(pt.x, pt.y), 10, 0.02);
}

TEST(Path, RoundedRectStaysInsideItsRectangle) {
  for (auto style : {CornerStyle::circular, CornerStyle::continuous}) {
    for (double r : {0.0, 4.0, 10.0, 50.0}) {
      Path p = Path::rounded_rect({10, 20, 60, 30}, r, style);
      Rect b = p.bounding_rect();
      EXPECT_NEAR(b.x, 10, 1e-9);
      EXPECT_NEAR(b.max_y(), 50, 1e-9);
      EXPECT_TRUE(p.contains({40, 35}));
      // The corner itself is cut off once there is a radius.
      EXPECT_EQ(p.contains({10.3, 20.3}), r == 0) << "radius " << r;
    }
  }
}

TEST(Path, TransformedMovesEveryPoint) {
  Path p = Path().move_to({1, 0}).quad_to({2, 0}, {2, 1});
  Path t = p.transformed(Transform::translation(10, 0).rotated(std::numbers::pi / 2));
  // rotate first, then translate
  EXPECT_NEAR(t.elements()[0].p[0].x, 10, 1e-9);
  EXPECT_NEAR(t.elements()[0].p[0].y, 1, 1e-9);
  EXPECT_NEAR(t.elements()[1].p[1].x, 9, 1e-9);
  EXPECT_NEAR(t.elements()[1].p[1].y, 2, 1e-9);
}

TEST(Path, FlatteningCountsSegmentsWithinBoundsForAnyCurve) {
  struct Case {
    const char* name;
    Path path;
    std::size_t least, most;  // points of the one polygon, its start included
  };
  const double huge = 1e300, nan = std::nan("");
  const Case cases[] = {
      {"straight quad", Path().move_to({0, 0}).quad_to({5, 0}, {10, 0}), 2, 2},
      {"bent cubic", Path().move_to({0, 0}).cubic_to({0, 10}, {10, 10}, {10, 0}), 10, 40},
      // Second differences beyond any int: the largest count, not an overflowed one.
      {"huge quad", Path().move_to({0, 0}).quad_to({huge, huge}, {0, 0}), 257, 257},
      {"huge cubic", Path().move_to({-huge, 0}).cubic_to({huge, huge}, {-huge, huge}, {huge, 0}), 257, 257},
      {"not-a-number control", Path().move_to({0, 0}).cubic_to({nan, 0}, {1, 1}, {2, 0}), 2, 2},
  };
  for (const Case& c : cases) {
    const auto polys = c.path.flattened(0.01);
    ASSERT_EQ(polys.size(), 1u) << c.name;
    EXPECT_GE(polys[0].size(), c.least) << c.name;
    EXPECT_LE(polys[0].size(), c.most) << c.name;
  }
}

TEST(Transform, ComposesInTheOrderOfAGraphicsContext) {
  // translate then scale on a context: points are scaled first, then moved.
  Transform t = Transform::identity().translated(10, 5).scaled(2, 3);
  EXPECT_EQ(t.apply({1, 1}), (Point{12, 8}));
  EXPECT_FALSE(Transform::scaling(0, 1).invertible());
  EXPECT_FALSE(Transform::translation(NAN, 0).invertible());
  Transform r = Transform::rotation(0.3).translated(4, 2);
  Point p = r.inverted().apply(r.apply({3, 7}));
  EXPECT_NEAR(p.x, 3, 1e-9);
  EXPECT_NEAR(p.y, 7, 1e-9);
}
