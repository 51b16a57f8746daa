// The scene "esqueleto": arm keys, springs, the face windows, the cup, the heart and the sparkle, and how
// the view draws the cup and the heart.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "cenas/esqueleto.h"
#include "qv/ui/offscreen.h"

namespace {

using namespace qv::quenzo;
using namespace qv::quenzo::animar;

// Steps the scene through quadro(t, dt) and checks the frame Q it returns, then paints such frames
// through the view and compares pixels. The scene is stateful: its springs advance by dt on each
// call, so tests that look at hand positions play the frames in ascending time first. Values that
// follow from the time alone, such as the blink, can be read by jumping straight to a moment. The
// view tests take one played frame, change a single field in a copy and compare the two pictures,
// so any difference comes from that field.
void expect_point(Point got, Point want, double tol = 1e-9) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
}

// The scene played at `fps` from 0 through the frame at (about) `ate`.
CenaEsqueleto::Q tocar(CenaEsqueleto& cena, double ate, double fps = 30) {
  CenaEsqueleto::Q q;
  // The 1e-9 keeps the frame at `ate` itself when the summed t lands a few bits above it. For 2.6
  // at 30 fps this makes 79 calls, t = 0 to 78/30, and only the last frame is returned.
  for (double t = 0; t <= ate + 1e-9; t += 1 / fps) q = cena.quadro(t, 1 / fps);
  return q;
}

TEST(CenaEsqueleto, ArmKeysAndTracks) {
  EXPECT_EQ(CenaEsqueleto::poses().size(), 23u);
  struct Case {
    double t;
    Point hr, hl;
  };
  const Case cases[] = {
      {-2, {467, 432}, {79, 432}},
      {2.25, {482, 250}, {79, 432}},
      {10.2, {334, 430}, {218, 430}},
      // Halfway from 1.4 to 1.75 with io.
      {1.575, {468.5, 440}, {79, 432}},
      {99, {467, 432}, {79, 432}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    // braco gives the hand targets straight from the keys, without springs, so the times can be
    // asked in isolation. The rows at -2 and 99 show that the rest pose holds outside the keys.
    const auto b = CenaEsqueleto::braco(c.t);
    expect_point(b.hr, c.hr);
    expect_point(b.hl, c.hl);
  }
  EXPECT_EQ(CenaEsqueleto::lean().at(7), -6);
  EXPECT_EQ(CenaEsqueleto::lean().at(20), 0);
  EXPECT_EQ(CenaEsqueleto::xicara_tilt().at(7), -38);
  EXPECT_NEAR(CenaEsqueleto::xicara_tilt().at(6.625), -19, 1e-9);
}

TEST(CenaEsqueleto, FirstFrameStartsAtRestAndZeroStepMovesNothing) {
  for (double dt : {1.0 / 30, 0.0}) {
    SCOPED_TRACE(dt);
    CenaEsqueleto cena;
    // At 2.25 every hand target is far from rest; with dt 0 nothing may move, with 1/30 s the first frame
    // starts from rest.
    const auto q = cena.quadro(dt == 0 ? 2.25 : 0, dt);
    // Even a step of zero counts as the first frame and sets the flag.
    EXPECT_TRUE(cena.iniciou);
    expect_point(*q.rig.hand_r, {467, 432});
    expect_point(*q.rig.hand_l, {79, 432});
    expect_point(*q.rig.elbow_pos_r, {436, 388});
    expect_point(*q.rig.elbow_pos_l, {110, 388});
    EXPECT_EQ(q.rig.squash, 1);
    EXPECT_EQ(q.rig.hop, 0);
  }
}

TEST(CenaEsqueleto, FaceAndGestureWindows) {
  CenaEsqueleto cena;
  struct Case {
    double t;
    double wave_marks, happy, mouth, smile, brow, look_x, look_y;
  };
  // The idle gaze is 0.25 * sin(0.7 t), so 0.5 gives sin(0.35); the talking mouth is 0.8 + 0.1 *
  // sin(9 t), so 3.0 gives sin(27). Rows must stay in ascending time, because one scene plays
  // through all of them.
  const Case cases[] = {
      {0.5, 0, 0, 0.55, 0.75, 0, 0.25 * std::sin(0.35), 0},
      {3.0, 1, 0, 0.8 + 0.1 * std::sin(27.0), 0.75, 0, 0.15, 0},
      {4.2, 0, 0, 0.8 + 0.1 * std::sin(37.8), 0.75, 0, 0.15, 0},
      {5.0, 0, 0, 0.55, 0.75, 0, -0.8, 0.55},
      {6.0, 0, 0, 0.55, 0.75, 0, -0.5, 0.2},
      {7.0, 0, 1, 0.18, 0.4, 0, 0.25 * std::sin(4.9), 0},
      {8.2, 0, 1, 0.95, 1, 0, 0.25 * std::sin(5.74), 0},
      {11.0, 0, 1, 0.35, 1, 0, 0.25 * std::sin(7.7), 0},
      {13.5, 0, 0, 0.9, 1, 6, 0.25 * std::sin(9.45), 0},
      {17.0, 0, 0, 0.55, 0.75, 0, 0.25 * std::sin(11.9), 0},
  };
  // Declared outside the loop so that each case continues from the frame where the previous one
  // stopped.
  double t = 0;
  for (const Case& c : cases) {
    CenaEsqueleto::Q q;
    for (; t <= c.t + 1e-9; t += 1.0 / 30) q = cena.quadro(t, 1.0 / 30);
    // The summed t can differ from c.t in its last bits, so the frame is asked for again at the
    // exact time. That steps the springs once more, which does not matter for the fields checked
    // here.
    q = cena.quadro(c.t, 1.0 / 30);
    SCOPED_TRACE(c.t);
    EXPECT_EQ(q.rig.wave_marks, c.wave_marks);
    EXPECT_EQ(q.rig.happy_eyes, c.happy);
    EXPECT_NEAR(q.rig.mouth_open, c.mouth, 1e-12);
    EXPECT_EQ(q.rig.smile, c.smile);
    EXPECT_EQ(q.rig.brow_raise, c.brow);
    EXPECT_NEAR(q.rig.look_x, c.look_x, 1e-12);
    EXPECT_EQ(q.rig.look_y, c.look_y);
  }
}

TEST(CenaEsqueleto, BlinksOnlyOutsideTheExpressions) {
  CenaEsqueleto cena;
  struct Case {
    double t;
    double blink;
  };
  // p = fmod(t + 0.4, 2.6): the first blink at 2.2, closed at 2.27, open again at 2.36.
  const Case cases[] = {{2.1, 0},
                        {2.235, 0.5},
                        {2.27, 1},
                        {2.315, 0.5},
                        {2.4, 0},
                        {4.835, 0.5},
                        // 7.435 would blink, but the happy face holds.
                        {7.435, 0}};
  // At 2.235, p is 0.035, half of the 0.07 s closing, hence 0.5. At 2.315, p is 0.115, halfway
  // through the opening from 0.07 to 0.16, hence 0.5 again.
  for (const Case& c : cases) EXPECT_NEAR(cena.quadro(c.t, 1.0 / 30).rig.blink, c.blink, 1e-9) << c.t;
}

TEST(CenaEsqueleto, WavingHandSwingsOverTheHead) {
  CenaEsqueleto cena;
  // The springs need these frames to carry the hand up from rest before its swing is measured.
  tocar(cena, 2.6);
  double lo = 1e9, hi = -1e9;
  for (double t = 2.6 + 1.0 / 30; t < 3.6; t += 1.0 / 30) {
    const auto q = cena.quadro(t, 1.0 / 30);
    EXPECT_EQ(q.rig.wave_marks, 1);
    // y grows downwards: the resting hand is at 432, so below 330 means well raised.
    EXPECT_LT(q.rig.hand_r->y, 330) << t;
    lo = std::min(lo, q.rig.hand_r->x);
    hi = std::max(hi, q.rig.hand_r->x);
  }
  // Turning about the elbow by up to 0.4 rad sweeps the hand sideways.
  EXPECT_GT(hi - lo, 40);
}

TEST(CenaEsqueleto, CupSparkleAndHeart) {
  CenaEsqueleto cena;
  struct Case {
    double t;
    bool cup, heart, sparkle;
  };
  // The rows bracket each window from both sides: the cup starts after 4.4 and is gone by 9.2, the
  // heart starts after 9.2 and is gone by 12.2.
  const Case cases[] = {
      {4.4, false, false, false}, {4.5, true, false, true},    {5.4, true, false, false},
      {9.0, true, false, false},  {9.2, false, false, false},  {9.4, false, true, false},
      {12.1, false, true, false}, {12.2, false, false, false}, {16.5, false, false, false},
  };
  double t = 0;
  for (const Case& c : cases) {
    CenaEsqueleto::Q q;
    for (; t <= c.t + 1e-9; t += 1.0 / 30) q = cena.quadro(t, 1.0 / 30);
    q = cena.quadro(c.t, 1.0 / 30);
    SCOPED_TRACE(c.t);
    EXPECT_EQ(q.xicara.has_value(), c.cup);
    EXPECT_EQ(q.coracao.has_value(), c.heart);
    EXPECT_EQ(q.brilho.has_value(), c.sparkle);
  }
}

TEST(CenaEsqueleto, CupAppearsThenFollowsTheLeftHand) {
  CenaEsqueleto cena;
  auto q = tocar(cena, 4.9);
  q = cena.quadro(4.9, 1.0 / 30);
  ASSERT_TRUE(q.xicara);
  EXPECT_EQ(q.xicara->p.x, 64);
  // The floating cup bobs by 4 units with sin(5 t), and 5 * 4.9 is 24.5.
  EXPECT_NEAR(q.xicara->p.y, 468 + 4 * std::sin(24.5), 1e-12);
  EXPECT_EQ(q.xicara->alpha, 1);
  ASSERT_TRUE(q.brilho);
  // The sparkle runs for 0.5 s from 4.45, so at 4.9 it has done 0.45 / 0.5 = 0.9. It is still
  // present at 4.95, with progress 1.
  EXPECT_NEAR(q.brilho->progresso, 0.9, 1e-9);
  q = cena.quadro(4.95, 1.0 / 30);
  EXPECT_NEAR(q.brilho->progresso, 1, 1e-12);

  for (double t = 5.0; t < 7.0; t += 1.0 / 30) cena.quadro(t, 1.0 / 30);
  q = cena.quadro(7.0, 1.0 / 30);
  ASSERT_TRUE(q.xicara);
  EXPECT_EQ(q.xicara->ang, -38);
  EXPECT_EQ(q.rig.happy_eyes, 1);
  // The arm is computed from the rig of this same frame, because the cup must sit on the sprung
  // hand and not on the key's target.
  const auto arm = mascot_renderer::arm_pose(q.rig, false);
  ASSERT_TRUE(arm);
  expect_point(q.xicara->p, arm->t);
  // Fading out on the way back.
  EXPECT_NEAR(cena.quadro(9.0, 1.0 / 30).xicara->alpha, 0.4, 1e-9);
}

TEST(CenaEsqueleto, HeartOvershootsThenShrinks) {
  CenaEsqueleto cena;
  double peak = 0;
  double settled = 0;
  double last = 0;
  for (double t = 9.3 + 1.0 / 60; t < 12.15; t += 1.0 / 60) {
    const auto q = cena.quadro(t, 1.0 / 60);
    ASSERT_TRUE(q.coracao) << t;
    peak = std::max(peak, q.coracao->escala);
    // Frames are 1/60 s apart, so a window of 0.01 s either side of 11 catches just one. Were none
    // caught, settled would stay 0 and the check below would fail.
    if (std::abs(t - 11) < 0.01) settled = q.coracao->escala;
    last = q.coracao->escala;
  }
  EXPECT_GT(peak, 1.05);
  EXPECT_EQ(settled, 1);
  // The back curve leaves zero steeply, so the last frame before 12.15 still shows a small heart.
  EXPECT_LT(last, 0.4);
  // The end is exclusive: at 12.15 the heart is absent rather than present with scale 0.
  EXPECT_FALSE(cena.quadro(12.15, 1.0 / 60).coracao);
}

TEST(CenaEsqueleto, WithoutALeftArmTheHeldCupSitsAtTheOrigin) {
  const MascotRigData empty;
  CenaEsqueleto cena(empty);
  // At 6.0 the cup is already tied to the hand, and with no arm in the rig its position falls back
  // to zero.
  const auto q = cena.quadro(6.0, 1.0 / 30);
  ASSERT_TRUE(q.xicara);
  expect_point(q.xicara->p, {0, 0});
}

TEST(CenaEsqueleto, AfterTheEndItIdlesAtRest) {
  CenaEsqueleto cena;
  // The whole run is played because the hands return on springs; the 0.5 tolerance below leaves
  // room for what is left of that motion.
  const auto q = tocar(cena, 18);
  EXPECT_FALSE(q.xicara || q.coracao || q.brilho);
  EXPECT_NEAR(q.rig.hand_r->x, 467, 0.5);
  EXPECT_NEAR(q.rig.hand_l->x, 79, 0.5);
  EXPECT_FALSE(q.rig.arm_r_front || q.rig.arm_l_front);
}

// Paints at scale 1 on opaque black, so two frames of equal width can be compared pixel by pixel
// through argb().
qv::ui::OffscreenImage pintar(const CenaEsqueletoView& view, PropImages& images) {
  auto image = qv::ui::OffscreenImage::create(view.size(), 1, qv::ui::Color::black());
  EXPECT_TRUE(image);
  qv::ui::Canvas c = image->canvas();
  view.paint(c, images);
  return std::move(*image);
}

TEST(CenaEsqueletoView, MissingCupImageDrawsNothingElseChanges) {
  CenaEsqueleto cena;
  const auto q = tocar(cena, 7.0);
  ASSERT_TRUE(q.xicara);
  // A copy of the same frame with only the cup removed, so the pose cannot cause a difference.
  CenaEsqueleto::Q sem = q;
  sem.xicara.reset();
  PropImages nenhuma(std::filesystem::path(QV_ANIMAR_TEST_OUT) / "sem-acessorios");
  const auto a = pintar({q, 300}, nenhuma);
  const auto b = pintar({sem, 300}, nenhuma);
  EXPECT_EQ(a.argb(), b.argb());
  // With the picture the cup shows.
  const auto c = pintar({q, 300}, mascot_props::shared());
  EXPECT_NE(c.argb(), b.argb());
}

TEST(CenaEsqueletoView, HeartIsDrawnOnlyAboveAHundredthOfItsSize) {
  CenaEsqueleto cena;
  auto q = tocar(cena, 11.0);
  ASSERT_TRUE(q.coracao);
  CenaEsqueleto::Q sem = q;
  sem.coracao.reset();
  CenaEsqueleto::Q minimo = q;
  // Exactly 0.01 is the edge and must still draw nothing.
  minimo.coracao->escala = 0.01;
  PropImages& props = mascot_props::shared();
  const auto com = pintar({q, 300}, props);
  const auto nada = pintar({sem, 300}, props);
  EXPECT_NE(com.argb(), nada.argb());
  EXPECT_EQ(pintar({minimo, 300}, props).argb(), nada.argb());
  // Lilac in the middle of the body where the heart sits.
  const qv::ui::Point centro =
      qv::ui::Point{27.25, 52} + mascot_renderer::body_transform(q.rig).apply({276, 414}) * 0.9;
  // Converts from the view's 545 units to 300 pixels. With an identity body transform the centre
  // is (275.65, 424.6), which truncates to pixel (151, 233).
  const qv::ui::Color px = com.pixel(int(centro.x * 300 / 545), int(centro.y * 300 / 545));
  EXPECT_NEAR(px.red, 165 / 255.0, 0.05);
  EXPECT_NEAR(px.blue, 252 / 255.0, 0.05);
}

TEST(CenaEsqueletoView, FrameSizeFollowsTheWidth) {
  EXPECT_EQ((CenaEsqueletoView{{}, 900}.size()), (qv::ui::Size{900, 900 * 580 / 545.0}));
  auto image = qv::ui::OffscreenImage::create(CenaEsqueletoView{{}, 900}.size());
  EXPECT_EQ(image->pixel_width(), 900);
  // 900 * 580 / 545 is 957.8, and the image takes a whole pixel for the remainder.
  EXPECT_EQ(image->pixel_height(), 958);
}

}  // namespace
