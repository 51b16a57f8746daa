// Drawing the clay frames: the blob morph and the puddle as geometry, the microphone arm, and what each
// layer puts on the pixels, with the shipped artwork and with small rigs that lack an arm, the eyes or the
// brows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "cenas/cena_massinha_view.h"
#include "qv/ui/offscreen.h"

namespace qv::quenzo::animar {
namespace {

using mascot_renderer::ArmPose;
using ui::OffscreenImage;

constexpr double pi = std::numbers::pi;
constexpr Color kBackground = Color::rgb8(21, 22, 26);

// A square body, both arms, two eyes and the effort face's brows; `drop` removes parts by their JSON key.
MascotRigData small_rig(std::function<void(nlohmann::json&)> drop = {}) {
  nlohmann::json doc = nlohmann::json::parse(R"({
    "silhueta": [{"cor": "#43C281", "sub": [{"p": [160, 140, 400, 140, 400, 140, 400, 140, 400, 140, 400, 540,
                                                   400, 540, 400, 540, 160, 540, 160, 540, 160, 540, 160, 140,
                                                   160, 140]}]}],
    "bracos": {"direito": {"ombro": [390, 380], "ponta": [470, 240], "rbase": 26, "rponta": 20},
               "esquerdo": {"ombro": [170, 380], "ponta": [90, 240], "rbase": 26, "rponta": 20}},
    "olhos": {"e": {"cx": 220, "cy": 280, "rx": 26, "ry": 36}, "d": {"cx": 330, "cy": 270, "rx": 26, "ry": 36}},
    "rosto": {"sobrancelha-e": [{"cor": "#F50000", "sub": [[190, 220, 190, 220, 230, 220, 230, 220, 230, 220,
                                                             230, 232, 230, 232, 190, 232, 190, 232]]}],
              "sobrancelha-d": [{"cor": "#F50000", "sub": [[310, 200, 310, 200, 350, 200, 350, 200, 350, 200,
                                                             350, 212, 350, 212, 310, 212, 310, 212]]}]}
  })");
  if (drop) drop(doc);
  return MascotRigData::from_json(doc);
}

CenaMassinha::Q plain() {
  CenaMassinha::Q q;
  q.rig.smile = 0.75;
  q.tau = 0;
  return q;
}

OffscreenImage draw(const CenaMassinhaView& view) {
  auto image = OffscreenImage::create(view.frame_size(), 1, kBackground);
  EXPECT_TRUE(image.ok());
  ui::Canvas c = image->canvas();
  view.paint(c);
  return std::move(*image);
}

// Pixels close to a colour, every second row and column.
int count(const OffscreenImage& image, Color want, double tol = 0.05) {
  int n = 0;
  for (int y = 0; y < image.pixel_height(); y += 2)
    for (int x = 0; x < image.pixel_width(); x += 2) {
      const Color c = image.pixel(x, y);
      if (std::fabs(c.red - want.red) < tol && std::fabs(c.green - want.green) < tol &&
          std::fabs(c.blue - want.blue) < tol)
        ++n;
    }
  return n;
}

// The pixel of an artwork point in a frame of 545 pixels (the view shows the artwork at 64 %).
Color at(const OffscreenImage& image, Point p) {
  return image.pixel(static_cast<int>(86.1 + 0.64 * p.x), static_cast<int>(129.456 + 0.64 * p.y));
}

bool near(Color a, Color b, double tol = 0.06) {
  return std::fabs(a.red - b.red) < tol && std::fabs(a.green - b.green) < tol &&
         std::fabs(a.blue - b.blue) < tol;
}

TEST(MassinhaView, FrameSizeFollowsTheWidth) {
  struct Row {
    double largura;
    int width, height;
  };
  for (const Row& r : {Row{900, 900, 958}, Row{545, 545, 580}, Row{1090, 1090, 1160}, Row{64, 64, 69}}) {
    CenaMassinhaView view{plain(), r.largura};
    const OffscreenImage image = draw(view);
    EXPECT_EQ(image.pixel_width(), r.width) << r.largura;
    EXPECT_EQ(image.pixel_height(), r.height) << r.largura;
  }
}

TEST(MassinhaView, TheBlobMorph) {
  CenaMassinhaView v{plain()};
  // Unpressed (c up to 0.001) nothing moves.
  for (double c : {0.0, 0.001}) {
    v.q.c = c;
    EXPECT_EQ(v.esmagar({10, 20}), (Point{10, 20}));
  }
  // Fully pressed, far points land on the wobbly 250 x 222 ellipse at 1.08 of its radius.
  v.q.c = 1;
  for (double theta = -pi; theta < pi; theta += 0.37) {
    const Point p{276 + 600 * std::cos(theta), 400 + 600 * std::sin(theta)};
    const Point o = v.esmagar(p);
    const double th = std::atan2(p.y - 400, p.x - 276);
    const double k = v.wobble(th) * 1.08;
    EXPECT_NEAR(o.x, 276 + k * 250 * std::cos(th), 1e-9);
    EXPECT_NEAR(o.y, 318 + k * 222 * std::sin(th), 1e-9);
  }
  // A point 100 units right of (276, 400) goes to 0.4 of the radius right of the blob's centre.
  EXPECT_NEAR(v.esmagar({376, 400}).x, 276 + 0.4 * 250 * v.wobble(0), 1e-9);
  EXPECT_NEAR(v.esmagar({376, 400}).y, 318, 1e-9);
  // Half pressed: the smoothstep of 0.5 is 0.5, half way.
  v.q.c = 0.5;
  const Point half = v.esmagar({376, 400});
  EXPECT_NEAR(half.x, (376 + 276 + 0.4 * 250 * v.wobble(0)) / 2, 1e-9);
  EXPECT_NEAR(half.y, (400 + 318) / 2.0, 1e-9);
  // Above 1 the blob swells further from its centre.
  v.q.c = 1.5;
  EXPECT_NEAR(v.esmagar({376, 400}).x, 276 + 1.3 * 0.4 * 250 * v.wobble(0), 1e-9);
}

TEST(MassinhaView, TheWobbleStandsStillWhenTauDoes) {
  CenaMassinhaView a{plain()};
  CenaMassinhaView b{plain()};
  a.q.tau = b.q.tau = -10;
  EXPECT_EQ(a.wobble(1.2), b.wobble(1.2));
  b.q.tau = -9.9;
  EXPECT_NE(a.wobble(1.2), b.wobble(1.2));
  EXPECT_NEAR(a.wobble(0),
              1 + 0.07 * std::sin(0.7) + 0.04 * std::sin(2.1) + 0.018 * std::sin(2 * pi * -10 / 1.4), 1e-12);
}

TEST(MassinhaView, PathMorphKeepsEveryElement) {
  CenaMassinhaView v{plain()};
  v.q.c = 0.8;
  Path p;
  p.move_to({100, 100}).line_to({200, 120}).quad_to({240, 160}, {260, 200});
  p.cubic_to({280, 240}, {300, 260}, {320, 300}).close();
  const Path m = v.mapear(p);
  ASSERT_EQ(m.elements().size(), p.elements().size());
  for (std::size_t i = 0; i < p.elements().size(); ++i) {
    const ui::PathElement& a = p.elements()[i];
    const ui::PathElement& b = m.elements()[i];
    EXPECT_EQ(a.kind, b.kind);
    const int points = a.kind == ui::PathElement::Kind::cubic   ? 3
                       : a.kind == ui::PathElement::Kind::quad  ? 2
                       : a.kind == ui::PathElement::Kind::close ? 0
                                                                : 1;
    for (int k = 0; k < points; ++k) EXPECT_EQ(b.p[k], v.esmagar(a.p[k])) << i << " " << k;
  }
}

TEST(MassinhaView, PuddleGrowsWithThePress) {
  CenaMassinhaView v{plain()};
  v.q.c = 0;
  Path p = v.poca_path();
  ASSERT_EQ(p.elements().size(), 98u);  // a move, 96 lines and the close
  EXPECT_EQ(p.bounding_rect().width, 0);
  v.q.c = 1;
  p = v.poca_path();
  EXPECT_NEAR(p.elements()[0].p[0].x, 276 + 250 * v.wobble(0), 1e-9);
  EXPECT_NEAR(p.elements()[24].p[0].y, 318 + 222 * v.wobble(pi / 2), 1e-9);
  v.q.c = 2;  // no larger than at 1
  EXPECT_EQ(v.poca_path(), p);
}

TEST(MassinhaView, MicrophoneArmRisesToTheUpperRight) {
  const MascotRigData rig = small_rig();
  CenaMassinhaView v{plain(), 545, &rig};
  v.q.c = 1;
  // Not raised: the engine's right arm bent by the morph.
  const ArmPose engine = *mascot_renderer::arm_pose(v.q.rig, true, rig);
  const ArmPose low = *v.braco_microfone();
  EXPECT_EQ(low.s, v.esmagar(engine.s));
  EXPECT_EQ(low.c1, v.esmagar(engine.c1));
  EXPECT_EQ(low.t, v.esmagar(engine.t));
  EXPECT_EQ(low.r0, engine.r0);
  EXPECT_FALSE(low.front);
  // Raised fully: the hand at (590, 40) plus the tremor, the rig's radii, no turn.
  v.q.arm = 1.4;  // limited to 1
  v.q.tremor = {1.5, -1};
  const ArmPose high = *v.braco_microfone();
  EXPECT_EQ(high.t, (Point{591.5, 39}));
  EXPECT_EQ(high.s, v.esmagar({390, 380}));
  EXPECT_EQ(high.r0, 26);
  EXPECT_EQ(high.r1, 20);
  EXPECT_EQ(high.turn, 0);
  // Half way: the hand half way from the morphed rest.
  v.q.arm = 0.5;
  v.q.tremor = {};
  const ArmPose mid = *v.braco_microfone();
  EXPECT_NEAR(mid.t.x, (low.t.x + 590) / 2, 1e-9);
  EXPECT_NEAR(mid.t.y, (low.t.y + 40) / 2, 1e-9);
  // Without a right arm there is no microphone arm.
  const MascotRigData one_armed = small_rig([](nlohmann::json& d) { d["bracos"].erase("direito"); });
  EXPECT_FALSE((CenaMassinhaView{plain(), 545, &one_armed}.braco_microfone().has_value()));
}

TEST(MassinhaView, PlainFrameIsTheMascotWithAFullShadowAndNoPuddle) {
  const MascotRigData& rig = MascotRigData::shared();
  ASSERT_FALSE(rig.silhouettes.empty()) << "the shipped rig did not load";
  const OffscreenImage image = draw({plain(), 545});
  EXPECT_GT(count(image, CenaMassinhaView::verde), 2000);
  EXPECT_GT(count(image, Color::rgb8(0xF5, 0x9A, 0xB0)), 10);  // the cheeks: the body's details
  // The ground shadow darkens the background under the feet; nothing lies where the puddle would.
  const Color shadow = at(image, {272, 557});
  EXPECT_LT(shadow.red, kBackground.red - 0.02);
  EXPECT_TRUE(near(at(image, {60, 318}), kBackground));
}

TEST(MassinhaView, PressedFrameLosesTheBodyAndShowsThePuddle) {
  // The shipped body's cheeks tell whether the body is drawn.
  const Color cheek = Color::rgb8(0xF5, 0x9A, 0xB0);
  // A rig of arms and eyes only: the puddle's centre and the ground under the feet stay clear of it.
  const MascotRigData bodiless = small_rig([](nlohmann::json& d) { d.erase("silhueta"); });
  struct Row {
    double c;
    bool body, puddle, ground_shadow;
  };
  for (const Row& r : {Row{0.04, true, false, true}, Row{0.5, true, true, true}, Row{0.55, false, true, true},
                       Row{1 / 1.4, false, true, false}, Row{1, false, true, false}}) {
    SCOPED_TRACE(r.c);
    CenaMassinha::Q q = plain();
    q.c = r.c;
    EXPECT_EQ(count(draw({q, 545}), cheek, 0.04) > 0, r.body);
    const OffscreenImage image = draw({q, 545, &bodiless});
    EXPECT_EQ(near(at(image, {276, 330}), CenaMassinhaView::verde), r.puddle);
    EXPECT_EQ(at(image, {272, 549}).red < kBackground.red - 0.01, r.ground_shadow);
  }
}

TEST(MassinhaView, ClayFacesAndTheirParts) {
  const MascotRigData rig = small_rig();
  const auto face_pixels = [&](const MascotRigData& data, bool espiral, bool esforco, Color colour) {
    CenaMassinha::Q q = plain();
    q.c = 0.6;  // the body is gone: only the puddle and the face remain in the middle
    q.espiral = espiral ? 1 : 0;
    q.esforco = esforco;
    return count(draw({q, 545, &data}), colour, 0.03);
  };
  const Color brow = Color::rgb8(0xF5, 0, 0);
  // The effort face draws the brows from the rig's face parts; the spiral face wins over it.
  EXPECT_GT(face_pixels(rig, false, true, brow), 20);
  EXPECT_EQ(face_pixels(rig, true, true, brow), 0);
  const MascotRigData browless = small_rig([](nlohmann::json& d) { d.erase("rosto"); });
  EXPECT_EQ(face_pixels(browless, false, true, brow), 0);
  // The spiral face's eye whites and tongue; without eyes only the mouth and tongue.
  const int whites = face_pixels(rig, true, false, CenaMassinhaView::branco);
  const MascotRigData eyeless = small_rig([](nlohmann::json& d) { d.erase("olhos"); });
  EXPECT_GT(whites, face_pixels(eyeless, true, false, CenaMassinhaView::branco) + 100);
  EXPECT_GT(face_pixels(eyeless, true, false, CenaMassinhaView::lilas), 10);
  EXPECT_GT(face_pixels(eyeless, false, true, CenaMassinhaView::tinta), 30);
}

// Pixels of the lilac family: the microphone's handle, and the waves down to a quarter opacity.
int bluish(const OffscreenImage& image) {
  int n = 0;
  for (int y = 0; y < image.pixel_height(); y += 2)
    for (int x = 0; x < image.pixel_width(); x += 2) {
      const Color c = image.pixel(x, y);
      if (c.blue - c.green > 0.08) ++n;
    }
  return n;
}

TEST(MassinhaView, MicrophoneAndWavesShowOnlyWhenTheArmIsUp) {
  const MascotRigData rig = small_rig();
  const MascotRigData one_armed = small_rig([](nlohmann::json& d) { d["bracos"].erase("direito"); });
  const auto lilac = [&](const MascotRigData& data, double arm, double tau) {
    CenaMassinha::Q q = plain();
    q.c = 1;
    q.arm = arm;
    q.tau = tau;
    return bluish(draw({q, 545, &data}));
  };
  EXPECT_EQ(lilac(rig, 0.02, 0.3), 0);  // no microphone at 0.02
  const int handle = lilac(rig, 0.3, 0.3);
  EXPECT_GT(handle, 0);  // the handle, no waves yet at 0.3
  EXPECT_NEAR(lilac(rig, 0.3, 0.3), lilac(rig, 0.3, -0.6), 5);  // only the wobble moves the hand
  EXPECT_GT(lilac(rig, 1, 0.3), lilac(rig, 1, -0.6) + 200);  // the waves; none yet at this tau
  EXPECT_EQ(lilac(one_armed, 1, 0.3), 0);
}

TEST(MassinhaView, WavesContractAndFadeAThirdOfACycleApart) {
  CenaMassinhaView v{plain()};
  v.q.arm = 1;
  const ArmPose arm{{0, 0}, {0, 0}, {0, 0}, {300, 300}, 20, 20, 0, false};
  const auto drawn = [&](double tau) {
    v.q.tau = tau;
    auto image = OffscreenImage::create({600, 600}, 1, Color::clear());
    ui::Canvas c = image->canvas();
    v.ondas(c, arm);
    return bluish(*image);
  };
  // The pattern repeats every 0.7 s, and every third of it looks alike.
  EXPECT_GT(drawn(0.2), 100);
  EXPECT_NEAR(drawn(0.2), drawn(0.9), 5);
  EXPECT_NEAR(drawn(0.2), drawn(0.2 + 0.7 / 3), 40);
  // A negative tau hides the waves whose phase is still negative: all three at -0.6, the first at -0.2.
  EXPECT_EQ(drawn(-0.6), 0);
  EXPECT_GT(drawn(-0.2), 100);
  EXPECT_LT(drawn(-0.2), drawn(0.5) - 100);
  v.q.arm = 0.3;  // no strength at 0.3
  EXPECT_EQ(drawn(0.2), 0);
}

TEST(MassinhaView, SweatDropRunsDownAndFades) {
  const MascotRigData rig = small_rig([](nlohmann::json& d) { d.erase("olhos"); });
  const Color sweat = Color::rgb(0.8, 0.9, 1.0);
  const auto drop = [&](double tau) {
    CenaMassinha::Q q = plain();
    q.esforco = true;
    q.tau = tau;
    return count(draw({q, 545, &rig}), sweat, 0.03);
  };
  EXPECT_EQ(drop(0), 0);  // at the top of its run and invisible
  EXPECT_GT(drop(0.7), 20);
  EXPECT_EQ(drop(1.4 * 0.999), 0);
  EXPECT_GT(drop(-0.7), 20);  // a negative tau runs the same cycle
}

TEST(MassinhaView, DropsFlyFromTheImpactUntilJustAfterTheRelease) {
  const auto drops = [&](double t) {
    CenaMassinhaView v{plain()};
    v.q.tau = t - 3.3;
    auto image = OffscreenImage::create({800, 800}, 1, kBackground);
    ui::Canvas c = image->canvas();
    c.translate(100, 100);
    v.gotas(c);
    return count(*image, CenaMassinhaView::verde, 0.05);
  };
  EXPECT_EQ(drops(1.95), 0);
  const int flying = drops(2.2);
  EXPECT_GT(flying, 1000);
  EXPECT_GT(drops(6.45), 1000);
  EXPECT_LT(drops(6.5), drops(6.45) / 2);  // fading
  EXPECT_EQ(drops(6.55), 0);
  EXPECT_EQ(drops(-6.7), 0);  // the touch scene's fixed tau
}

}  // namespace
}  // namespace qv::quenzo::animar
