/*
 * Checks the drawing and animation building blocks from the bottom up: easing, keyed tracks and
 * spring integration by number, then drawing commands and complete frames by their pixels. A pixel
 * test builds a transparent image with blank, paints commands into it through CenaView, and reads
 * it back with empty, ink_box or expect_color. Images are made at one pixel per point, so a scene
 * coordinate times the view's scale is directly a pixel position. Where the result can't be
 * written down as a colour, a second rendering made another way serves as the reference.
 */
#include "cena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <vector>

#include "../../motores/motor1/tests/image_difference.h"
#include "mascot_renderer.h"
#include "qv/ui/offscreen.h"

using namespace qv;
using namespace qv::quenzo;
using namespace qv::quenzo::animar;

namespace {

// No background colour is passed, so an untouched pixel stays 0; empty() and the alpha checks
// depend on that.
ui::OffscreenImage blank(Size size = {400, 400}) {
  auto img = ui::OffscreenImage::create(size, 1);
  EXPECT_TRUE(img.ok());
  return *img;
}

// Draws commands through a fresh canvas each.
ui::OffscreenImage drawn(const std::vector<Cmd>& cmds, Size size = {400, 400}) {
  // The canvases share this one image, so a later command paints over the earlier ones.
  ui::OffscreenImage img = blank(size);
  for (const Cmd& c : cmds) CenaView::desenha(img.canvas(), c);
  return img;
}

// The whole ARGB word is compared, so even one pixel with an alpha of 1 in 255 counts as drawn.
bool empty(const ui::OffscreenImage& img) {
  for (std::uint32_t p : img.argb())
    if (p != 0) return false;
  return true;
}

// The box of the pixels that are at least half opaque.
ui::Rect ink_box(const ui::OffscreenImage& img) {
  // The box starts inside out so that the first solid pixel sets all four bounds. When no pixel
  // qualifies it stays that way: a 400 wide image then yields a width of -1 - 400 + 1 = -400, not
  // 0.
  int x0 = img.pixel_width(), y0 = img.pixel_height(), x1 = -1, y1 = -1;
  // Alpha is the top byte of each word, and 128 of 255 is the half-opaque limit; softer edge
  // pixels are left out of the box.
  const auto px = img.argb();
  for (int y = 0; y < img.pixel_height(); ++y)
    for (int x = 0; x < img.pixel_width(); ++x)
      if ((px[std::size_t(y) * img.pixel_width() + x] >> 24) >= 128) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  // Both bounds are inclusive, hence the + 1: columns 10 to 12 are 3 wide.
  return {double(x0), double(y0), double(x1 - x0 + 1), double(y1 - y0 + 1)};
}

// The point is truncated to the pixel that contains it. The tolerance of 0.02 is about 5 steps of
// 255, so probe points should sit well inside a flat colour, away from antialiased edges.
void expect_color(const ui::OffscreenImage& img, Point p, Color want, const char* what) {
  const Color got = img.pixel(int(p.x), int(p.y));
  EXPECT_NEAR(got.red, want.red, 0.02) << what;
  EXPECT_NEAR(got.green, want.green, 0.02) << what;
  EXPECT_NEAR(got.blue, want.blue, 0.02) << what;
  EXPECT_NEAR(got.alpha, want.alpha, 0.02) << what;
}

}  // namespace

TEST(Ease, CurvesAndClamping) {
  struct Row {
    Ease e;
    double t;
    double want;
  };
  // The io values follow 4t³ in the first half and 1 - 4(1 - t)³ in the second: 0.25 gives 0.0625
  // and 0.75 gives 0.9375. out is 1 - (1 - t)², inQ is t², and a NaN time counts as 0.
  const Row rows[] = {
      {Ease::io, 0.25, 0.0625}, {Ease::io, 0.5, 0.5}, {Ease::io, 0.75, 0.9375},      {Ease::out, 0.5, 0.75},
      {Ease::back, 0, 0},       {Ease::back, 1, 1},   {Ease::back, 0.6, 1.09935168}, {Ease::inQ, 0.5, 0.25},
      {Ease::lin, 0.3, 0.3},    {Ease::io, NAN, 0},
  };
  for (const Row& r : rows) EXPECT_NEAR(ease(r.e, r.t), r.want, 1e-9) << int(r.e) << " at " << r.t;
  // Times outside 0 to 1 are clamped before the curve is applied, so even back, which passes 1 on
  // its way, rests at exactly its end value afterwards.
  for (Ease e : {Ease::io, Ease::out, Ease::back, Ease::inQ, Ease::lin}) {
    EXPECT_NEAR(ease(e, -0.5), 0, 1e-12) << int(e);
    EXPECT_NEAR(ease(e, 1.5), 1, 1e-12) << int(e);
  }
  // The true maximum of back is about 1.1, near t = 0.58, so sampling in steps of 0.01 comfortably
  // passes 1.09.
  double peak = 0;
  for (double t = 0; t <= 1; t += 0.01) peak = std::max(peak, ease(Ease::back, t));
  EXPECT_GT(peak, 1.09);  // overshoots before settling
}

TEST(Track, ValuesAtTimes) {
  // A key's ease shapes the span that leads to it, not the one that leaves it. Two keys at time 1
  // make a jump: at 1 the track still gives 10, and just after it starts from 20. At 1.5 the out
  // of the last key gives 20 + 10 · 0.75 = 27.5.
  const Track track{{{0, 0, Ease::io}, {1, 10, Ease::lin}, {1, 20, Ease::lin}, {2, 30, Ease::out}}};
  struct Row {
    double t;
    double want;
  };
  const Row rows[] = {{-1, 0}, {0, 0}, {0.5, 5}, {1, 10}, {1.5, 27.5}, {2, 30}, {9, 30}};
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(track.at(r.t), r.want) << "t = " << r.t;

  // A track without keys is 0 at any time, and one with a single key is constant.
  EXPECT_EQ(Track{}.at(3), 0);
  const Track one{{{2, 7, Ease::back}}};
  for (double t : {-5.0, 2.0, 100.0}) EXPECT_EQ(one.at(t), 7);
  // The first key's ease is never used: the value holds until the first key.
  const Track first_back{{{1, 4, Ease::back}, {2, 8, Ease::lin}}};
  EXPECT_EQ(first_back.at(0.5), 4);
  // A quarter of the way from 4 to 8 is 5 under lin; the first key's back would give about 7.3
  // here.
  EXPECT_DOUBLE_EQ(first_back.at(1.25), 5);
}

TEST(Mola, SubstepsAndIntegration) {
  // The count amounts to 240 sub-steps per second of dt, but at least 2: 1/30 gives 8, while 0.001
  // would give less than one and gets 2. Zero, negative and NaN steps fall back to the same
  // minimum.
  EXPECT_EQ(Mola::substeps(1.0 / 30), 8);
  EXPECT_EQ(Mola::substeps(1.0 / 60), 4);
  EXPECT_EQ(Mola::substeps(1.0 / 24), 10);
  EXPECT_EQ(Mola::substeps(0.001), 2);
  EXPECT_EQ(Mola::substeps(0), 2);
  // Long steps count in 64 bits up to the cap; 240 · 10^7 does not fit an int.
  EXPECT_EQ(Mola::substeps(60), 14400);
  EXPECT_EQ(Mola::substeps(1e7), Mola::max_substeps);
  EXPECT_EQ(Mola::substeps(1e300), Mola::max_substeps);
  EXPECT_EQ(Mola::substeps(std::numeric_limits<double>::infinity()), Mola::max_substeps);
  EXPECT_EQ(Mola::substeps(std::nan("")), 2);
  EXPECT_EQ(Mola::substeps(-5), 2);

  // Two substeps of 0.0025 by hand: the velocity first, then the position from the new velocity.
  Mola m;
  // The first half step makes v = 100 · 1 · 0.0025 = 0.25 and x = 0.000625. The second adds (100 ·
  // 0.999375 - 10 · 0.25) · 0.0025 = 0.24359375 to v, and x grows by the new v times 0.0025. Using
  // the old velocity for the position would give another result.
  EXPECT_DOUBLE_EQ(m.step(1, 100, 10, 0.005), 0.001858984375);
  EXPECT_DOUBLE_EQ(m.v, 0.49359375);

  // No stiffness and no damping: the position moves by v·dt.
  Mola coast{2, 3};
  coast.step(50, 0, 0, 0.5);
  EXPECT_NEAR(coast.x, 3.5, 1e-12);

  Mola settle{0, 0};
  // Ten seconds of frames at 30 per second; with stiffness 200 and damping 20 the swing has long
  // died out by then.
  for (int i = 0; i < 300; ++i) settle.step(467, 200, 20, 1.0 / 30);
  EXPECT_NEAR(settle.x, 467, 1e-6);
}

TEST(CenaView, CommandsThatDrawNothing) {
  struct Row {
    const char* what;
    Cmd cmd;
  };
  // Effects vanish at the ends of their life, images vanish when too narrow, and an unknown image
  // name is skipped without an error, both in the scene and on the body.
  const Row rows[] = {
      {"brilho at 0", cmd::Brilho{{200, 200}, 0}},
      {"brilho at 1", cmd::Brilho{{200, 200}, 1}},
      {"fumaca at 0.01", cmd::Fumaca{{200, 300}, 0.4, 0.01}},
      {"img 1 wide", cmd::Img{"caneca", {200, 200}, 1, 0, 1, 1}},
      {"img missing", cmd::Img{"nada-disso", {200, 200}, 100, 0, 1, 1}},
      {"imgMundo missing", cmd::ImgMundo{"nada-disso", {200, 200}, 100, 0, true}},
      {"imgRecorte 0 wide", cmd::ImgRecorte{"caneca", {200, 200}, 0, 0, {0, 0, 400, 400}}},
      {"body img missing", cmd::NoCorpo{Transform::identity(), corpo::Img{"nada-disso", {200, 200}, 90, 0}}},
  };
  for (const Row& r : rows) EXPECT_TRUE(empty(drawn({r.cmd}))) << r.what;

  // The counterpart to the rows above: the same kinds of command, now within their visible range,
  // so an empty result there can't come from a position off the image or a drawing that never
  // works.
  const Row visible[] = {
      {"brilho at 0.5", cmd::Brilho{{200, 200}, 0.5}},
      {"fumaca", cmd::Fumaca{{200, 300}, 0.4, 1}},
      {"vento", cmd::Vento{{300, 200}, 1}},
      {"notas", cmd::Notas{{100, 300}, 0.3, 1}},
      {"sombra", cmd::Sombra{{100, 150, 200, 60}, 0.5, std::nullopt}},
      {"img", cmd::Img{"caneca", {200, 200}, 100, 20, 0.7, 1}},
  };
  for (const Row& r : visible) EXPECT_FALSE(empty(drawn({r.cmd}))) << r.what;
}

TEST(CenaView, ImageSquashWidensNoMoreThanTheLimit) {
  // Squashing to 0.3 would widen the image by 1 / 0.3 = 3.3 if its area were kept, but the
  // widening stops at 1 / 0.6 = 1.67. The height still follows the full 0.3.
  const ui::Rect plain = ink_box(drawn({cmd::Img{"caneca", {200, 200}, 100, 0, 1, 1}}));
  const ui::Rect squashed = ink_box(drawn({cmd::Img{"caneca", {200, 200}, 100, 0, 1, 0.3}}));
  EXPECT_NEAR(squashed.width / plain.width, 1 / 0.6, 0.05);
  EXPECT_NEAR(squashed.height / plain.height, 0.3, 0.05);
  const auto opaque = drawn({cmd::Img{"caneca", {200, 200}, 100, 0, 1, 1}});
  const auto faded = drawn({cmd::Img{"caneca", {200, 200}, 100, 0, 0.5, 1}});
  EXPECT_NEAR(faded.pixel(200, 200).alpha, 0.5 * opaque.pixel(200, 200).alpha, 0.02);
}

TEST(CenaView, MirroredAndClippedImages) {
  // The image is centred on x = 200, the border between pixels 199 and 200, so column x mirrors to
  // 399 - x, for example 145 to 254. The match is exact, with no tolerance for resampling.
  const auto plain = drawn({cmd::ImgMundo{"caneca", {200, 200}, 120, 0, false}});
  const auto flipped = drawn({cmd::ImgMundo{"caneca", {200, 200}, 120, 0, true}});
  for (int y = 150; y < 250; y += 7)
    for (int x = 145; x < 255; x += 5)
      EXPECT_EQ(plain.pixel(x, y), flipped.pixel(399 - x, y)) << x << "," << y;
  // A clip rectangle holds the image; the next command is not clipped.
  const auto clipped =
      drawn({cmd::ImgRecorte{"caneca", {200, 200}, 120, 0, {0, 0, 200, 400}}, cmd::Brilho{{320, 350}, 0.5}});
  // Column 210 lies inside the 120 wide image but right of the clip's edge at 200, so it must be
  // fully transparent.
  for (int y = 0; y < 400; ++y) EXPECT_EQ(clipped.pixel(210, y).alpha, 0) << y;
  EXPECT_GT(clipped.pixel(320, 350).alpha, 0.3);
  EXPECT_GT(ink_box(clipped).height, 10);
}

TEST(CenaView, ShadowIsSoftAndClipped) {
  // The oval spans x from 100 to 300 with its middle row at 180. Pixel 150 is deep inside and
  // keeps nearly the full opacity, 250 is inside the oval but beyond the clip, and 101 is at the
  // left tip, where the blur leaves only part of it.
  const auto img = drawn({cmd::Sombra{{100, 150, 200, 60}, 0.5, ui::Rect{0, 0, 200, 400}}});
  EXPECT_NEAR(img.pixel(150, 180).alpha, 0.5, 0.05);
  EXPECT_EQ(img.pixel(250, 180).alpha, 0);  // clipped away
  const double edge = img.pixel(101, 180).alpha;
  EXPECT_GT(edge, 0.05);  // blurred across the oval's edge
  EXPECT_LT(edge, 0.4);
}

// The shadow's blur is bounded to the oval's neighbourhood and made once for each size: the pixels are
// those of the same blur over the whole frame (the oval cut at the clip first, when there is one), at scene
// scale and scaled down, wherever the oval stands (fractions of a pixel included), and a shadow of another
// size, opacity or cut is not taken for a kept one.
TEST(CenaView, ShadowMatchesTheBlurOverTheWholeFrame) {
  struct Case {
    double escala;
    cmd::Sombra sombra;
    int bound;  // of 255, per channel
  };
  // The last number is the largest channel difference allowed. At scale 1 with whole coordinates
  // the match must be exact; fractional places or other scales may differ by 2, and a cut that
  // falls between pixels by 8.
  const Case cases[] = {
      {1.0, {{120, 140, 300, 150}, 0.32, std::nullopt}, 0},
      {1.0, {{57.3, 91.7, 300, 150}, 0.32, std::nullopt}, 2},
      {1.0, {{120, 140, 200, 90}, 0.32, std::nullopt}, 0},
      {1.0, {{120, 140, 300, 150}, 0.6, std::nullopt}, 0},
      {1.12, {{131.4, 150.25, 300, 150}, 0.32, std::nullopt}, 2},
      {0.3, {{120, 140, 300, 150}, 0.32, std::nullopt}, 2},
      {0.3, {{141.1, 120.6, 300, 150}, 0.32, std::nullopt}, 2},
      {1.0, {{120, 140, 300, 150}, 0.32, Rect{276, 160, 220, 300}}, 0},
      {1.12, {{101.7, 150.3, 300, 150}, 0.32, Rect{257.7, 170.3, 220, 300}}, 8},
      {1.0, {{120, 140, 300, 150}, 0.32, Rect{200, 100, 220, 300}}, 0},
  };
  // In the second pass all the cases have been drawn before, so shadows kept from the first pass
  // are met alongside others that differ only in opacity, size or cut.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "pass " << pass << ", scale " << c.escala << ", oval at " << c.sombra.oval.x << ","
                   << c.sombra.oval.y << " size " << c.sombra.oval.width << ", opacity " << c.sombra.opacity);
      ui::OffscreenImage bounded = blank({500 * c.escala, 400 * c.escala});
      ui::Canvas a = bounded.canvas();
      a.scale(c.escala);
      CenaView::desenha(a, c.sombra);
      ui::OffscreenImage whole = blank({500 * c.escala, 400 * c.escala});
      ui::Canvas b = whole.canvas();
      // The reference gets the same scale first, so both canvases take the oval in scene units.
      // Clip and blur must be set before the fill, since they act only on what is drawn after
      // them.
      b.scale(c.escala);
      if (c.sombra.clip) b.clip(ui::Path::rect(*c.sombra.clip));
      b.add_filter(ui::BlurFilter{14});
      b.fill(ui::Path::ellipse(c.sombra.oval), Color::black(c.sombra.opacity));
      EXPECT_LE(qv::quenzo::testing::image_difference(bounded.argb(), whole.argb(), 0).largest, c.bound);
    }
  }
}

TEST(CenaView, HeadphonesSitAtTheirBodyPositions) {
  ui::OffscreenImage img = blank({545, 580});
  // With an identity transform, body coordinates are pixels of this 545 × 580 image. The back part
  // goes first, as in a frame, so the front part covers it where they meet.
  CenaView::desenha_no_corpo(img.canvas(), corpo::FoneAtras{Transform::identity()});
  CenaView::desenha_no_corpo(img.canvas(), corpo::FoneFrente{Transform::identity()});
  // A point given relative to a cup is turned about the cup's centre first and then moved into
  // place; in the other order the centre itself would swing away. The point (15, 0) ends at x =
  // 114 + 15 · cos 8° = 128.9.
  const Transform near_cup =
      Transform::rotation(-8 * std::numbers::pi / 180).then(Transform::translation(114, 300));
  const Transform far_cup =
      Transform::rotation(6 * std::numbers::pi / 180).then(Transform::translation(410, 292));
  expect_color(img, near_cup.apply({15, 0}), CenaView::lilas_esc, "near cup, inner part");
  expect_color(img, near_cup.apply({-28, 30}), CenaView::lilas, "near cup, rim");
  expect_color(img, near_cup.apply({-38, 0}), CenaView::branco, "near cup, white outline");
  expect_color(img, far_cup.apply({-13, 0}), CenaView::lilas_esc, "far cup, inner part");
  expect_color(img, far_cup.apply({15, 30}), CenaView::lilas, "far cup, rim");
  expect_color(img, {116, 262}, CenaView::lilas_esc, "band start");
  const Color b = CenaView::branco, l = CenaView::lilas;
  // One channel of a layer 0.85 opaque painted over an opaque one, which is the expected mix of
  // the white highlight and the lilac rim.
  auto over = [](double top, double under) { return 0.85 * top + 0.15 * under; };
  expect_color(img, {95, 290}, Color::rgb(over(b.red, l.red), over(b.green, l.green), over(b.blue, l.blue)),
               "highlight over the rim");
  // The space between the cups stays transparent, so the headphones don't cover the body there.
  EXPECT_EQ(img.pixel(270, 400).alpha, 0);

  // Only the transforms move them: the payload's and the enclosing command's.
  ui::OffscreenImage moved = blank({545, 580});
  CenaView::desenha(moved.canvas(), cmd::NoCorpo{Transform::translation(20, 0),
                                                 corpo::FoneFrente{Transform::translation(0, 10)}});
  expect_color(moved, near_cup.apply({15, 0}) + Point{20, 10}, CenaView::lilas_esc, "moved cup");
}

TEST(CenaView, FrameDrawsBehindMascotThenInFront) {
  Quadro q;
  q.origem = {350, 150};
  q.atras.push_back(cmd::Sombra{{300, 600, 400, 80}, 0.6, std::nullopt});
  q.atras.push_back(cmd::ImgMundo{"foguete", {150, 420}, 200, -10, false});
  q.atras.push_back(cmd::Fumaca{{150, 300}, 0.7, 1});
  q.frente.push_back(cmd::Brilho{{800, 200}, 0.4});
  q.frente.push_back(cmd::Vento{{900, 500}, 1});
  q.frente.push_back(cmd::Notas{{700, 420}, 0.2, 1});
  q.frente.push_back(cmd::Img{"caneca", {850, 650}, 90, 15, 1, 0.8});
  // The translation repeats q.origem because commands in a frame use scene coordinates. It carries
  // no 1.05 body scale, so the cup is expected at the plain origin + (114, 300), whereas the
  // palm's position is multiplied by 1.05.
  q.frente.push_back(cmd::NoCorpo{Transform::translation(350, 150), corpo::FoneAtras{Transform::identity()}});
  q.frente.push_back(
      cmd::NoCorpo{Transform::translation(350, 150), corpo::FoneFrente{Transform::identity()}});
  const CenaView view{q, 0.8};
  // The scene canvas is 1000 × 800, so a scale of 0.8 gives 800 × 640.
  EXPECT_EQ(view.size(), (Size{800, 640}));
  auto img = ui::OffscreenImage::create(view.size(), 1, Color::rgb(0.08, 0.09, 0.10));
  ASSERT_TRUE(img.ok());
  ui::Canvas canvas = img->canvas();
  view.paint(canvas);
  ASSERT_TRUE(img->write_png(QV_ANIMAR_TEST_OUT "/cena_view.png").ok());

  // The mascot's green palm, 609 points high from the origin, scaled by 0.8.
  expect_color(*img, Point{350 + 272 * 1.05, 150 + 470 * 1.05} * 0.8, mascot_renderer::green, "palm");
  // The headphones in front of it.
  expect_color(
      *img,
      (Point{350, 150} + Transform::rotation(-8 * std::numbers::pi / 180).apply({15, 0}) + Point{114, 300}) *
          0.8,
      CenaView::lilas_esc, "headphones over the body");
}

TEST(CenaView, ViewCentresTheSceneCanvas) {
  Quadro q;
  q.origem = {300, 100};
  q.frente.push_back(cmd::Brilho{{200, 200}, 0.5});
  const CenaView scene{q, 0.5};
  auto painted = ui::OffscreenImage::create(scene.size(), 1);
  ASSERT_TRUE(painted.ok());
  ui::Canvas canvas = painted->canvas();
  // Painting directly gives the reference pixels; the view must reproduce them unscaled, only
  // shifted.
  scene.paint(canvas);
  // Offered more room than it takes, the view keeps its 500 × 400 frame in the middle.
  auto shown = ui::render_view(scene.view(), {600, 500});
  ASSERT_TRUE(shown.ok());
  int compared = 0;
  for (int y = 0; y < 400; y += 9)
    for (int x = 0; x < 500; x += 11) {
      // The margins are (600 - 500) / 2 and (500 - 400) / 2, hence 50 on both axes.
      EXPECT_EQ(shown->pixel(x + 50, y + 50), painted->pixel(x, y)) << x << "," << y;
      // Counting the sampled pixels that hold ink keeps the test from passing on two blank images.
      compared += painted->pixel(x, y).alpha > 0;
    }
  EXPECT_GT(compared, 50);
  EXPECT_EQ(shown->pixel(20, 20).alpha, 0);
}
