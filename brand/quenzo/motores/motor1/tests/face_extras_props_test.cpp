// The face (eyes, lids, pupils, brows, mouth), the effects around the figure and the props.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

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

// A filled square as a rigid face part, in the path format.
MascotRigData::RigidPart square_part(Color c, double x, double y, double s) {
  return {c, {{x,     y,     x + s, y,     x + s, y,     x + s, y,     x + s, y + s, x + s, y + s,
               x + s, y + s, x,     y + s, x,     y + s, x,     y + s, x,     y,     x,     y}}};
}

constexpr Color kRed = Color::rgb(1, 0, 0);
constexpr Color kBlue = Color::rgb(0, 0, 1);
constexpr Color kYellow = Color::rgb(1, 1, 0);

// One eye "d" at (200, 200) with radii 40 × 60, pupils of two colours, and a mouth square under (294, 334).
MascotRigData face_rig() {
  MascotRigData rig;
  rig.eyes.push_back({{200, 200}, {40, 60}, 0});
  rig.face["pupila-e"].push_back(square_part(kRed, 150, 150, 100));
  rig.face["pupila-d"].push_back(square_part(kBlue, 150, 150, 100));
  rig.face["boca"].push_back(square_part(kYellow, 284, 334, 20));
  rig.face["sobrancelha-d"].push_back(square_part(kBlue, 320, 200, 20));
  return rig;
}

OffscreenImage face(const MascotRig& rig, const MascotRigData& data) {
  auto img = OffscreenImage::create({545, 580});
  ui::Canvas c = img->canvas();
  mr::draw_face(c, rig, data);
  return std::move(*img);
}

TEST(Face, OpennessClosesTheEyeBelowTheThreshold) {
  const struct {
    double blink, open, happy;
    enum { open_eye, closed, happy_arc } want;
  } rows[] = {
      {0, 1, 0, decltype(rows[0].want)::open_eye},     {1, 1, 0, decltype(rows[0].want)::closed},
      {0, 0.15, 0, decltype(rows[0].want)::closed},    {0, 0.16, 0, decltype(rows[0].want)::open_eye},
      {0.5, 0.4, 0, decltype(rows[0].want)::open_eye}, {0, 0.15, 0.6, decltype(rows[0].want)::happy_arc},
      {1, 1, 0.5, decltype(rows[0].want)::closed},     {0, 1, 0.6, decltype(rows[0].want)::happy_arc},
  };
  const MascotRigData data = face_rig();
  for (const auto& r : rows) {
    MascotRig rig;
    rig.blink = r.blink;
    rig.eye_open = r.open;
    rig.happy_eyes = r.happy;
    const OffscreenImage img = face(rig, data);
    // The closed arc dips to c.y + 0.4 ry in its middle, the happy one rises to c.y - 0.315 ry.
    const bool white_low = near_color(img.pixel(200, 200 + 50), mr::white);
    const bool ink_closed = near_color(img.pixel(200, 200 + 24), mr::ink);
    const bool ink_happy = near_color(img.pixel(200, int(200 - 0.315 * 60)), mr::ink);
    switch (r.want) {
      case decltype(r.want)::open_eye:
        EXPECT_TRUE(white_low) << r.blink << " " << r.open;
        EXPECT_FALSE(ink_closed || ink_happy);
        break;
      case decltype(r.want)::closed:
        EXPECT_TRUE(ink_closed && !white_low && !ink_happy) << r.blink << " " << r.open;
        break;
      case decltype(r.want)::happy_arc:
        EXPECT_TRUE(ink_happy && !white_low && !ink_closed) << r.blink << " " << r.open;
        break;
    }
  }
  MascotRig half;
  half.blink = 0.5;
  half.eye_open = 4;
  EXPECT_EQ(mr::eye_openness(half), 1);
  half.blink = 2;
  EXPECT_EQ(mr::eye_openness(half), 0);
}

TEST(Face, LidAtTheLowestOpennessAndPupilOfTheOnlyEye) {
  MascotRig rig;
  rig.eye_open = 0.16;  // the lid line at c.y + 0.63 ry, bowing up to 0.60 ry in the middle
  const OffscreenImage img = face(rig, face_rig());
  EXPECT_EQ(img.pixel(200, 200 + 30).alpha, 0);  // 0.5 ry: above the lid
  // Below the lid the pupil (clipped to the white) shows; the only eye, "d", takes the first pupil.
  EXPECT_TRUE(near_color(img.pixel(200, 200 + 45), kRed));
  EXPECT_EQ(img.pixel(200, 200 + 62).alpha, 0);  // outside the white

  MascotRig looking;
  looking.look_x = 1;  // the pupil moves by 0.34 rx = 13.6
  MascotRigData narrow = face_rig();
  narrow.face["pupila-e"] = {square_part(kRed, 190, 190, 20)};
  const OffscreenImage moved = face(looking, narrow);
  EXPECT_TRUE(near_color(moved.pixel(220, 200), kRed));
  EXPECT_TRUE(near_color(moved.pixel(195, 200), mr::white));
}

TEST(Face, MouthScalesWithOpennessAndFlipsWhenSad) {
  struct Row {
    double open, smile;
    Point in, want;
  };
  const double w06 = 1;                         // smile 0.6
  const double wsad = 1 + 0.12 * (-0.3 - 0.6);  // smile -0.3
  const Row rows[] = {
      {0, 0.6, {294, 344}, {294, 334 + 10 * 0.3}},
      {2, 0.6, {294, 344}, {294, 334 + 10 * 1.4}},
      {-1, 0.6, {294, 344}, {294, 334 + 10 * 0.22}},
      {0.55, 0.6, {304, 334}, {294 + 10 * w06, 334}},
      {0, -0.2, {294, 344}, {294, 334 + 10 * 0.3}},  // not sad: strictly below -0.2
      {0, -0.3, {304, 370}, {294 + 10 * 0.8 * wsad, 360 - 10 * 0.6 * 0.3}},
  };
  for (const Row& r : rows) {
    MascotRig rig;
    rig.mouth_open = r.open;
    rig.smile = r.smile;
    const Point got = mr::mouth_transform(rig).apply(r.in);
    EXPECT_NEAR(got.x, r.want.x, 1e-9) << r.open << " " << r.smile;
    EXPECT_NEAR(got.y, r.want.y, 1e-9) << r.open << " " << r.smile;
  }
  // Drawn: the sad mouth is mirrored below y = 360 (334...354 becomes 365...382).
  MascotRig sad;
  sad.smile = -0.5;
  sad.mouth_open = 1;
  const OffscreenImage img = face(sad, face_rig());
  EXPECT_TRUE(near_color(img.pixel(294, 372), kYellow));
  EXPECT_EQ(img.pixel(294, 345).alpha, 0);
}

TEST(Face, BrowsTurnAboutTheirPivotsAndRise) {
  MascotRig rig;
  rig.brow_raise = 10;  // up by 16
  const OffscreenImage raised = face(rig, face_rig());
  EXPECT_TRUE(near_color(raised.pixel(330, 190), kBlue));
  EXPECT_EQ(raised.pixel(330, 215).alpha, 0);
  rig.brow_raise = 0;
  rig.brow_tilt = 64.2857142857;  // the right brow turns +90 degrees about (330, 208.5)
  const OffscreenImage turned = face(rig, face_rig());
  // The square 320...340 × 200...220 becomes 318.5...338.5 × 198.5...218.5.
  EXPECT_TRUE(near_color(turned.pixel(319, 210), kBlue));
  EXPECT_EQ(turned.pixel(339, 210).alpha, 0);
}

OffscreenImage extras(const MascotRig& rig, const MascotRigData& data = MascotRigData()) {
  auto img = OffscreenImage::create({545, 580});
  ui::Canvas c = img->canvas();
  mr::draw_extras(c, rig, data);
  return std::move(*img);
}

bool any_lilac_in(const OffscreenImage& img, ui::Rect box) {
  for (int y = int(box.y); y < box.max_y(); ++y)
    for (int x = int(box.x); x < box.max_x(); ++x) {
      const Color c = img.pixel(x, y);
      if (c.alpha > 0.3 && std::fabs(c.red - mr::lilac.red) < 0.1 && std::fabs(c.blue - mr::lilac.blue) < 0.1)
        return true;
    }
  return false;
}

bool blank(const OffscreenImage& img) {
  for (std::uint32_t p : img.argb())
    if (p != 0) return false;
  return true;
}

TEST(Extras, EachEffectWaitsForItsThreshold) {
  const auto with = [](double MascotRig::*field, double v) {
    MascotRig r;
    r.*field = v;
    return r;
  };
  for (double MascotRig::*field : {&MascotRig::dots, &MascotRig::sparkle, &MascotRig::zzz, &MascotRig::listen,
                                   &MascotRig::notes, &MascotRig::mute_icon, &MascotRig::dizzy}) {
    EXPECT_TRUE(blank(extras(with(field, 0.02))));
    EXPECT_FALSE(blank(extras(with(field, 0.5))));
  }
}

TEST(Extras, DotsZzzAndArcsSitWhereTheyShould) {
  MascotRig dots;
  dots.dots = 1;  // t = 0: the dots' centres
  const OffscreenImage d = extras(dots);
  for (int i = 0; i < 3; ++i) {
    const double y = 118 - 34 * i + 7 * std::sin(-0.8 * i);
    EXPECT_TRUE(near_color(d.pixel(420 + 38 * i, int(y)), mr::lilac));
    EXPECT_EQ(d.pixel(int(420 + 38 * i + 10 + 5 * i + 2), int(y)).alpha, 0) << i;
  }

  MascotRig z;
  z.zzz = 1;  // t = 0: the small z at (440, 150), the big one at (475, 98) at half opacity
  const OffscreenImage zi = extras(z);
  EXPECT_TRUE(any_lilac_in(zi, {428, 138, 24, 24}));
  bool big = false;
  for (int y = 80; y < 116 && !big; ++y)
    for (int x = 457; x < 493 && !big; ++x) big = zi.pixel(x, y).alpha > 0.3 && zi.pixel(x, y).alpha < 0.6;
  EXPECT_TRUE(big);
  EXPECT_FALSE(any_lilac_in(zi, {300, 300, 100, 100}));

  // The listening arcs centre on the right hand carried through the body transform.
  const MascotRigData& data = testing::small_rig();
  MascotRig l;
  l.listen = 1;
  l.walk_x = 50;
  l.time = 0.5 / 1.4;  // the first arc at phase 0.5: radius 61 at full opacity
  const Point hand = mr::body_transform(l).apply(mr::arm_pose(l, true, data)->t) + Point{-6, 0};
  const OffscreenImage li = extras(l, data);
  EXPECT_TRUE(near_color(li.pixel(int(hand.x + 61), int(hand.y)), mr::lilac));
  EXPECT_EQ(li.pixel(int(hand.x - 61), int(hand.y)).alpha, 0);  // only the +x side
}

TEST(Extras, FractionalPartKeepsTheSign) {
  const struct { double x, want; } rows[] = {{0, 0}, {1.25, 0.25}, {-1.25, -0.25}, {3, 0}, {0.5, 0.5}};
  for (const auto& r : rows) EXPECT_DOUBLE_EQ(mr::fractional(r.x), r.want) << r.x;
}

TEST(Props, PlacementFollowsHandsBonesOrStays) {
  const MascotRigData& data = testing::small_rig();
  MascotRig rig;
  rig.thumb = 30;
  rig.leg_l = 10;
  rig.lift_l = 8;
  const PoseMap poses = mascot_renderer::bones(rig);
  const auto arm = mr::arm_pose(rig, true, data);

  // A hand prop at the rest tip lands on the hand and turns with it.
  MascotProp cup{"caneca", "polegar", data.arm_r->rest, 40, 5, true, 1, 1};
  mr::PropPlacement p = mr::place_prop(cup, poses, rig, data);
  EXPECT_NEAR(distance(p.center, arm->t), 0, 1e-9);
  EXPECT_NEAR(p.angle, 5 + arm->turn * 180 / std::numbers::pi, 1e-9);
  EXPECT_EQ(p.factor, 1);

  // Without the right arm "polegar" is a bone: the point turns about its pivot and grows with `reach`.
  MascotRigData no_arm = data;
  no_arm.arm_r.reset();
  rig.reach = 1;
  const PoseMap reaching = mascot_renderer::bones(rig);
  cup.at = {400, 300};  // 80 above the pivot (400, 380)
  p = mr::place_prop(cup, reaching, rig, no_arm);
  const double a = 30 * std::numbers::pi / 180;
  EXPECT_NEAR(p.center.x, 400 + 1.14 * 80 * std::sin(a), 1e-9);
  EXPECT_NEAR(p.center.y, 380 - 1.14 * 80 * std::cos(a), 1e-9);
  EXPECT_NEAR(p.angle, 35, 1e-9);
  EXPECT_NEAR(p.factor, 1.14, 1e-12);

  // Without that bone either it stays where it was put.
  MascotRigData bare;
  p = mr::place_prop(cup, reaching, rig, bare);
  EXPECT_EQ(p.center, (Point{400, 300}));
  EXPECT_EQ(p.angle, 5);

  // A leg prop slides and lifts in full 40 units below the hip, not at the hip.
  const MascotProp shoe{"x", "perna-e", {230, 520}, 10, 0, false, 1, 1};
  EXPECT_EQ(mr::place_prop(shoe, poses, rig, data).center, (Point{240, 512}));
  const MascotProp belt{"x", "perna-e", {230, 470}, 10, 0, false, 1, 1};
  EXPECT_EQ(mr::place_prop(belt, poses, rig, data).center, (Point{230, 470}));
}

class PropFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qv-props-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A red image of w × h pixels.
  void write_png(const std::string& name, int w, int h) {
    auto img = OffscreenImage::create({double(w), double(h)}, 1, kRed);
    ASSERT_TRUE(img->write_png(dir_ / (name + ".png")).ok());
  }
  std::filesystem::path dir_;
};

TEST_F(PropFiles, MissingImageIsTriedAgainAndFoundOnceItExists) {
  PropImages images(dir_);
  EXPECT_FALSE(images.image("caneca"));
  write_png("caneca", 10, 20);
  const auto found = images.image("caneca");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pixel_width(), 10);
  // Decoded once: removing the file does not lose it.
  std::filesystem::remove(dir_ / "caneca.png");
  EXPECT_TRUE(images.image("caneca"));
  std::ofstream(dir_ / "broken.png") << "not an image";
  EXPECT_FALSE(images.image("broken"));
}

TEST_F(PropFiles, DrawnAtItsWidthWithTheImagesAspectAndOpacity) {
  write_png("tall", 10, 20);
  PropImages images(dir_);
  const MascotRigData bare;
  const auto draw = [&](const MascotProp& prop) {
    auto img = OffscreenImage::create({545, 580});
    ui::Canvas c = img->canvas();
    mr::draw_props(c, {prop}, {}, MascotRig{}, bare, images);
    return std::move(*img);
  };
  // Width 40 times scale 1.5 = 60 wide, 120 high, centred on (200, 200).
  const OffscreenImage a = draw({"tall", "corpo", {200, 200}, 40, 0, false, 0.5, 1.5});
  EXPECT_NEAR(a.pixel(200, 200).alpha, 0.5, 0.02);
  EXPECT_NEAR(a.pixel(200, 255).alpha, 0.5, 0.02);
  EXPECT_EQ(a.pixel(200, 265).alpha, 0);
  EXPECT_EQ(a.pixel(235, 200).alpha, 0);
  // Turned a quarter: 120 wide, 60 high.
  const OffscreenImage b = draw({"tall", "corpo", {200, 200}, 40, 90, false, 1, 1.5});
  EXPECT_GT(b.pixel(255, 200).alpha, 0.9);
  EXPECT_EQ(b.pixel(200, 235).alpha, 0);
  // Faint or missing props are skipped.
  EXPECT_TRUE(blank(draw({"tall", "corpo", {200, 200}, 40, 0, false, 0.01, 1})));
  EXPECT_TRUE(blank(draw({"absent", "corpo", {200, 200}, 40, 0, false, 1, 1})));
}

}  // namespace
}  // namespace qv::quenzo
