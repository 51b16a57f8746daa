// The renderer's geometry (shadow, body transform, arm tubes) and what its layers put on the pixels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "mascot_renderer.h"
#include "qv/ui/offscreen.h"
#include "test_rig.h"

namespace qv::quenzo {
namespace {

namespace mr = mascot_renderer;
using ui::Color;
using ui::OffscreenImage;

bool near_color(Color a, Color b, double tol = 0.06) {
  return std::fabs(a.red - b.red) < tol && std::fabs(a.green - b.green) < tol &&
         std::fabs(a.blue - b.blue) < tol && std::fabs(a.alpha - b.alpha) < tol;
}

MascotRigData::Shape square(Color color, double x0, double y0, double x1, double y1) {
  // One closed sub-path of straight cubic segments around the rectangle.
  const auto seg = [](std::vector<double>& p, double x, double y) {
    const double px = p[p.size() - 2], py = p[p.size() - 1];
    p.insert(p.end(), {px, py, x, y, x, y});
  };
  std::vector<double> p{x0, y0};
  seg(p, x1, y0);
  seg(p, x1, y1);
  seg(p, x0, y1);
  seg(p, x0, y0);
  return {color, {MascotRigData::Sub{p, {}}}};
}

// A body square in blue, a right arm reaching up from its lower right, no face.
MascotRigData arm_rig(bool with_body) {
  MascotRigData rig;
  if (with_body) rig.body_shape = square(Color::rgb(0, 0, 1), 150, 150, 400, 500);
  rig.arm_r = MascotRigData::Arm{{380, 450}, {480, 250}, 26, 20};
  rig.outline = 11;
  rig.seam = 9;
  return rig;
}

TEST(Renderer, ShadowShrinksWithTheHopDownToAFloor) {
  struct Row {
    double hop, walk;
    ui::Rect want;
  };
  const Row rows[] = {
      {0, 0, {146, 546, 252, 18.48}},
      {0, 30, {176, 546, 252, 18.48}},
      {40.5, 0, {272 - 69.3, 546, 138.6, 10.164}},
      {90, 0, {272 - 69.3, 546, 138.6, 10.164}},
      {-90, 0, {272 - 252, 546, 504, 36.96}},
  };
  for (const Row& r : rows) {
    MascotRig rig;
    rig.hop = r.hop;
    rig.walk_x = r.walk;
    const ui::Rect got = mr::shadow_rect(rig);
    EXPECT_NEAR(got.x, r.want.x, 1e-9) << r.hop;
    EXPECT_NEAR(got.width, r.want.width, 1e-9) << r.hop;
    EXPECT_NEAR(got.height, r.want.height, 1e-9) << r.hop;
    EXPECT_NEAR(got.mid_x(), 272 + r.walk, 1e-9);
  }
}

TEST(Renderer, BodyTransformSquashesLeansAndHopsAboutTheFeet) {
  struct Row {
    MascotRig rig;
    Point in, want;
  };
  MascotRig squashed;
  squashed.squash = 0.5;  // width limited to 0.84 / 0.6
  MascotRig tall;
  tall.squash = 1.25;
  MascotRig moved;
  moved.walk_x = 40;
  moved.hop = 12;
  MascotRig leaning;
  leaning.lean = 112.5;  // 90 degrees
  const Row rows[] = {
      {MascotRig{}, {272, 548}, {272, 548}},
      {MascotRig{}, {372, 448}, {272 + 84, 548 - 84}},
      {squashed, {282, 538}, {272 + 14, 548 - 4.2}},
      {tall, {272 + 125, 548 - 100}, {272 + 84, 548 - 105}},
      {moved, {272, 548}, {312, 536}},
      {leaning, {272, 448}, {272 + 84, 548}},
  };
  for (const Row& r : rows) {
    const Point got = mr::body_transform(r.rig).apply(r.in);
    EXPECT_NEAR(got.x, r.want.x, 1e-9) << r.in.x << "," << r.in.y;
    EXPECT_NEAR(got.y, r.want.y, 1e-9) << r.in.x << "," << r.in.y;
  }
}

TEST(Renderer, ArmRadiusTapersThenBulgesAtTheHand) {
  const mr::ArmPose arm{{0, 0}, {0, 0}, {0, 0}, {100, 0}, 30, 20, 0, false};
  const struct {
    double u, want;
  } rows[] = {{0, 30}, {0.5, 25}, {0.72, 22.8}, {0.86, 21.4 + 0.07 * 20 * 0.5}, {1, 20 * 1.07}};
  for (const auto& r : rows) EXPECT_NEAR(mr::arm_radius(arm, r.u), r.want, 1e-9) << r.u;
}

// The points of a tube outline, in order.
std::vector<Point> points_of(const Path& p) {
  std::vector<Point> out;
  for (const ui::PathElement& e : p.elements())
    if (e.kind == ui::PathElement::Kind::move || e.kind == ui::PathElement::Kind::line) out.push_back(e.p[0]);
  return out;
}

TEST(Renderer, TubeOutlineHasSidesCapsAndMeetsItsOtherHalf) {
  const mr::ArmPose arm{{0, 0}, {30, -40}, {90, -40}, {120, 0}, 28, 20, 0, false};
  const Path whole = mr::tube_path(arm, 0, 1);
  // move, 44 lines on the left, 14 cap points, 44 on the right, 14 cap points, close.
  ASSERT_EQ(whole.elements().size(), 1u + 44 + 14 + 44 + 14 + 1);
  EXPECT_EQ(whole.elements().back().kind, ui::PathElement::Kind::close);
  const std::vector<Point> pts = points_of(whole);

  // The sides run at the radius along the normal; the end cap turns from the left side over the tip to
  // the right side, the start cap from the right side back to the left.
  const Point d = (arm.t - arm.c2) / length(arm.t - arm.c2);
  const Point n{-d.y, d.x};
  const double r1 = mr::arm_radius(arm, 1);
  EXPECT_NEAR(distance(pts[44], arm.t + r1 * n), 0, 1e-9);
  EXPECT_NEAR(distance(pts[44 + 14], arm.t - r1 * n), 0, 1e-9);
  EXPECT_NEAR(distance(pts[44 + 7], arm.t + r1 * d), 0, 1e-9);  // over the tip, not back into the arm
  EXPECT_NEAR(distance(pts.back(), pts.front()), 0, 1e-9);
  // Each cap point lies on the circle about the end point with the end's radius.
  for (int j = 45; j < 45 + 14; ++j) EXPECT_NEAR(distance(pts[j], arm.t), mr::arm_radius(arm, 1), 1e-9);
  for (int j = 45 + 14 + 44; j < int(pts.size()); ++j) EXPECT_NEAR(distance(pts[j], arm.s), 28, 1e-9);

  // The two halves share their cut: same points, same radius.
  const std::vector<Point> upper = points_of(mr::tube_path(arm, 0, 0.5));
  const std::vector<Point> fore = points_of(mr::tube_path(arm, 0.5, 1));
  EXPECT_NEAR(distance(upper[44], fore[0]), 0, 1e-9);
  EXPECT_NEAR(distance(upper[44], mr::arm_point(arm, 0.5)), mr::arm_radius(arm, 0.5), 1e-9);
}

OffscreenImage render(const MascotRig& rig, const MascotRigData& data, double height = 580,
                      const mr::Hook& between = {}, const mr::Hook& top = {}) {
  auto image = OffscreenImage::create({545 * height / 580, height});
  EXPECT_TRUE(image.ok());
  ui::Canvas c = image->canvas();
  PropImages none("/nonexistent");
  mr::draw(c, rig, {}, {545 * height / 580, height}, between, top, data, none);
  return std::move(*image);
}

TEST(Renderer, EmptyRigDrawsOnlyTheShadowScaledToTheHeight) {
  const MascotRigData empty;
  const OffscreenImage full = render(MascotRig{}, empty);
  EXPECT_NEAR(full.pixel(272, 555).alpha, 0.28, 0.01);
  EXPECT_EQ(full.pixel(272, 300).alpha, 0);
  EXPECT_EQ(full.pixel(272 - 135, 555).alpha, 0);  // outside the 252-wide ellipse
  const OffscreenImage half = render(MascotRig{}, empty, 290);
  EXPECT_NEAR(half.pixel(136, 277).alpha, 0.28, 0.02);
  EXPECT_EQ(half.pixel(136, 250).alpha, 0);
}

TEST(Renderer, FrontForearmCoversTheBodyAndHooksComeInOrder) {
  // The hand steered onto the body: behind, the blue body covers the forearm; in front, the arm shows.
  MascotRig rig;
  rig.hand_r = Point{250, 300};
  rig.elbow_r = 0;  // a straight arm: its middle lies on the chord
  const Point inside =
      mr::body_transform(rig).apply(mr::arm_point(*mr::arm_pose(rig, true, arm_rig(true)), 0.9));
  for (bool front : {false, true}) {
    rig.arm_r_front = front;
    const OffscreenImage img = render(rig, arm_rig(true));
    const Color got = img.pixel(int(inside.x), int(inside.y));
    EXPECT_TRUE(near_color(got, front ? mr::green : Color::rgb(0, 0, 1))) << front;
  }
  // Without a body shape the forearm is drawn unclipped.
  rig.arm_r_front = true;
  const OffscreenImage bare = render(rig, arm_rig(false));
  EXPECT_TRUE(near_color(bare.pixel(int(inside.x), int(inside.y)), mr::green));

  // The hook between body and arms lies under the front arm; the top hook over it.
  const auto paint = [](Color c) {
    return [c](ui::Canvas& k) { k.fill(Path::rect({200, 250, 100, 100}), c); };
  };
  const Point hand = mr::body_transform(rig).apply(Point{250, 300});
  const OffscreenImage under = render(rig, arm_rig(true), 580, paint(Color::rgb(1, 0, 0)));
  EXPECT_TRUE(near_color(under.pixel(int(hand.x), int(hand.y)), mr::green));
  const OffscreenImage over = render(rig, arm_rig(true), 580, {}, paint(Color::rgb(1, 0, 0)));
  EXPECT_TRUE(near_color(over.pixel(int(hand.x), int(hand.y)), Color::rgb(1, 0, 0)));
}

TEST(Renderer, WhiteBorderSurroundsTheFigure) {
  const MascotRigData data = arm_rig(true);
  const OffscreenImage img = render(MascotRig{}, data);
  const ui::Transform body = mr::body_transform(MascotRig{});
  // Just outside the body's left edge: the white border (2 x outline wide, half of it outside).
  const Point edge = body.apply(Point{145, 300});
  EXPECT_TRUE(near_color(img.pixel(int(edge.x), int(edge.y)), mr::white));
  const Point far = body.apply(Point{130, 300});
  EXPECT_EQ(img.pixel(int(far.x), int(far.y)).alpha, 0);
}

TEST(Renderer, WavingHandShowsAboveItsThreshold) {
  MascotRigData data = arm_rig(false);
  // A red square on the waving hand's own origin, which lands on the right hand.
  data.wave.push_back(
      {Color::rgb(1, 0, 0),
       {{448, 217, 468, 217, 468, 237, 468, 237, 448, 237, 448, 237, 448, 237, 448, 217, 448, 217}}});
  MascotRig rig;
  const Point hand = mr::body_transform(rig).apply(mr::arm_pose(rig, true, data)->t);
  const struct {
    double marks;
    double alpha;
  } rows[] = {{0.02, -1}, {0.5, 0.5}, {1, 1}, {3, 1}};
  for (const auto& r : rows) {
    rig.wave_marks = r.marks;
    const Color got = render(rig, data).pixel(int(hand.x), int(hand.y));
    if (r.alpha < 0)
      EXPECT_FALSE(got.red > 0.9 && got.green < 0.5) << r.marks;
    else
      EXPECT_NEAR(got.red, r.alpha + (1 - r.alpha) * mr::green.red, 0.03) << r.marks;
  }
}

// A rig file whose left forearm reaches hundreds of billions of units away, drawn with that forearm in front:
// the figure's other layers still draw, and the canvas takes the far layer without undefined behaviour.
TEST(Renderer, ForearmReachingFarAwayLeavesTheRestOfTheFigure) {
  const MascotRigData data =
      MascotRigData::from_text(R"({"bracos":{"esquerdo":{"ombro":[8,3],"ponta":[1,222222222240]}}})");
  ASSERT_TRUE(data.arm_l.has_value());
  MascotRig rig;
  rig.arm_l_front = true;
  const OffscreenImage img = render(rig, data);
  EXPECT_NEAR(img.pixel(272, 555).alpha, 0.28, 0.01);  // the ground shadow
  EXPECT_EQ(img.pixel(272, 300).alpha, 0);             // no body in this rig
}

}  // namespace
}  // namespace qv::quenzo
