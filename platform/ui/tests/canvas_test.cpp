/*
 * Checks the canvas by drawing small figures into offscreen images and reading single pixels or
 * whole buffers back. Sample points are chosen so that a wrong transform, clip, opacity or filter
 * changes the value read. Several tests draw the same scene by two routes and require identical
 * pixels. Canvases copied from one another share the target image but not their drawing state,
 * which many tests use to try a risky setting on a copy and then draw with the original. The text
 * tests query layouts without drawing, and the last tests cover shadow blurs that are kept between
 * frames or skipped.
 */
#include "qv/ui/canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

#include "../src/filters_p.h"
#include "qv/ui/offscreen.h"

using namespace qv::ui;

namespace {

// The size is in points and scale multiplies it into pixels: blank(20, 10, 2) has 40 × 20 pixels.
// The image starts transparent, so any alpha read later comes from the test's own drawing.
OffscreenImage blank(double w = 40, double h = 40, double scale = 1) {
  return *OffscreenImage::create({w, h}, scale);
}

// Takes pixel coordinates, which equal points only at scale 1.
double alpha_at(const OffscreenImage& img, int x, int y) {
  return img.pixel(x, y).alpha;
}

const Color kRed = Color::rgb(1, 0, 0);

}  // namespace

TEST(Canvas, CopiesKeepTheirOwnTransformClipAndOpacity) {
  auto img = blank();
  Canvas c = img.canvas();
  {
    Canvas copy = c;
    copy.translate(20, 20);
    copy.set_opacity(0.5);
    // The clip follows the translation, so it is placed in moved coordinates and covers 20 to 25
    // on both axes of the image.
    copy.clip(Path::rect({0, 0, 5, 5}));
    copy.fill(Path::rect({0, 0, 10, 10}), kRed);
  }
  // The copy drew at (20, 20), clipped to 5 × 5, at half opacity.
  EXPECT_NEAR(alpha_at(img, 22, 22), 0.5, 0.01);
  // This pixel is inside the 10 × 10 fill, which would reach 30, so only the clip can have kept it
  // empty.
  EXPECT_EQ(alpha_at(img, 27, 27), 0);
  // The original still draws at the origin, unclipped and opaque.
  c.fill(Path::rect({0, 0, 10, 10}), kRed);
  EXPECT_NEAR(alpha_at(img, 8, 8), 1, 0.01);
  EXPECT_EQ(c.opacity(), 1);
  EXPECT_EQ(c.transform(), Transform::identity());
}

// A matrix that cannot be inverted puts a cairo context into an error state that lasts and
// silences all later drawing. The test requires that such a transform affects only the canvas it
// was given to.
TEST(Canvas, SingularTransformIsRefusedAndLeavesTheCanvasUsable) {
  struct Case {
    const char* name;
    Transform t;
  } cases[] = {
      {"scale 0", Transform::scaling(0, 1)},
      {"scale 0 both", Transform::scaling(0, 0)},
      {"NaN", Transform::translation(NAN, 0)},
      {"infinite", Transform::scaling(INFINITY, 1)},
  };
  for (const auto& k : cases) {
    auto img = blank();
    Canvas c = img.canvas();
    Canvas bad = c;
    bad.concat(k.t);
    bad.fill(Path::rect({0, 0, 40, 40}), kRed);
    bad.stroke(Path::rect({2, 2, 30, 30}), kRed, 4);
    bad.draw_text("x", TextStyle{}, {10, 10});
    bad.draw_layer([](Canvas& l) { l.fill_all(kRed); });
    // A new clip after the refused transform must not bring the canvas back to life, so the fill
    // that follows is expected to leave no mark either.
    bad.clip(Path::rect({0, 0, 40, 40}));
    bad.fill(Path::rect({0, 0, 40, 40}), kRed);
    EXPECT_EQ(alpha_at(img, 20, 20), 0) << k.name;
    // The original draws on the same image after all the refused calls, which shows that no
    // lasting error reached the shared target.
    c.fill(Path::rect({0, 0, 10, 10}), kRed);
    EXPECT_NEAR(alpha_at(img, 5, 5), 1, 0.01) << k.name;
  }
}

// The clips span x from 0 to 20 and from 10 to 40, leaving 10 to 20. Samples at 5 and 25 each lie
// in just one of them and must stay empty.
TEST(Canvas, ClipsIntersect) {
  auto img = blank();
  Canvas c = img.canvas();
  c.clip(Path::rect({0, 0, 20, 40}));
  c.clip(Path::rect({10, 0, 30, 40}));
  c.fill_all(kRed);
  EXPECT_EQ(alpha_at(img, 5, 5), 0);
  EXPECT_NEAR(alpha_at(img, 15, 5), 1, 0.01);
  EXPECT_EQ(alpha_at(img, 25, 5), 0);
}

// The centre lies inside both rectangles. Their windings add up to a non-zero number, so that rule
// paints it, while two crossings are even and leave a hole.
TEST(Canvas, FillRules) {
  Path ring = Path::rect({0, 0, 40, 40}).add_rect({10, 10, 20, 20});
  auto nz = blank(), eo = blank();
  nz.canvas().fill(ring, kRed, FillRule::non_zero);
  eo.canvas().fill(ring, kRed, FillRule::even_odd);
  EXPECT_NEAR(alpha_at(nz, 20, 20), 1, 0.01);
  EXPECT_EQ(alpha_at(eo, 20, 20), 0);
  EXPECT_NEAR(alpha_at(eo, 5, 5), 1, 0.01);
}

TEST(Canvas, LaterTransformsApplyFirst) {
  auto img = blank();
  Canvas c = img.canvas();
  c.translate(20, 20);
  c.rotate(std::numbers::pi / 2);  // about (20, 20)
  // A quarter turn takes (x, y) to (-y, x), so the 10 × 4 bar ends up at x 16 to 20 and y 20 to
  // 30. The pixel at (27, 21) would be covered if the rotation were missing.
  c.fill(Path::rect({0, 0, 10, 4}), kRed);
  // The bar pointed along +x, now points down from (20, 20).
  EXPECT_NEAR(alpha_at(img, 18, 27), 1, 0.01);
  EXPECT_EQ(alpha_at(img, 27, 21), 0);
}

// Two half-opaque fills accumulate to 1 - 0.5 × 0.5 = 0.75. In the layer both fills are opaque and
// the canvas's opacity is applied once to the result, giving 0.5.
TEST(Canvas, OpacityAppliesPerOperationButOncePerLayer) {
  auto ops = blank(), layer = blank();
  Canvas a = ops.canvas();
  a.set_opacity(0.5);
  a.fill(Path::rect({0, 0, 20, 20}), kRed);
  a.fill(Path::rect({0, 0, 20, 20}), kRed);
  EXPECT_NEAR(alpha_at(ops, 10, 10), 0.75, 0.01);
  Canvas b = layer.canvas();
  b.set_opacity(0.5);
  b.draw_layer([](Canvas& l) {
    l.fill(Path::rect({0, 0, 20, 20}), kRed);
    l.fill(Path::rect({0, 0, 20, 20}), kRed);
  });
  EXPECT_NEAR(alpha_at(layer, 10, 10), 0.5, 0.01);
}

TEST(Canvas, GradientOpacityAndScaleAreApplied) {
  auto img = blank(20, 10, 2);
  Canvas c = img.canvas();
  c.set_opacity(0.5);
  c.fill(Path::rect({0, 0, 20, 10}),
         LinearGradient{even_stops({Color::rgb(1, 0, 0), Color::rgb(0, 0, 1)}), {0, 0}, {20, 0}});
  // At scale 2 the 20 points are 40 pixels wide, so x = 38 samples the gradient near its end. Red
  // is expected above 0.9 although alpha is 0.5, so pixel() gives colour that is not
  // premultiplied.
  Color left = img.pixel(1, 10), right = img.pixel(38, 10);
  EXPECT_EQ(img.pixel_width(), 40);
  EXPECT_GT(left.red, 0.9);
  EXPECT_GT(right.blue, 0.9);
  EXPECT_NEAR(left.alpha, 0.5, 0.01);
}

TEST(Canvas, BlurSpreadsAndShadowFallsUnderTheShape) {
  auto sharp = blank(), blurred = blank(), shadowed = blank();
  Path square = Path::rect({15, 15, 10, 10});
  sharp.canvas().fill(square, kRed);
  Canvas b = blurred.canvas();
  b.add_filter(BlurFilter{6});
  b.fill(square, kRed);
  // The square begins at x = 15, so a pixel at x = 12 can receive colour only through the blur.
  EXPECT_EQ(alpha_at(sharp, 12, 20), 0);
  EXPECT_GT(alpha_at(blurred, 12, 20), 0.05);
  EXPECT_LT(alpha_at(blurred, 20, 20), 0.99);
  Canvas s = shadowed.canvas();
  // With radius 0 the shadow keeps sharp edges. Offset by 8 it covers y 23 to 33, so y = 30 shows
  // shadow alone, while y = 20 lies in the square itself.
  s.add_filter(ShadowFilter{Color::black(1), 0, {0, 8}});
  s.fill(square, kRed);
  EXPECT_GT(shadowed.pixel(20, 30).alpha, 0.9);  // the shadow below
  EXPECT_LT(shadowed.pixel(20, 30).red, 0.1);
  EXPECT_GT(shadowed.pixel(20, 20).red, 0.9);  // the shape on top
}

// Starts from a colour with three clearly different channels, so equal channels in the result can
// only come from the filter.
TEST(Canvas, SaturationZeroMakesGrey) {
  auto img = blank();
  Canvas c = img.canvas();
  c.add_filter(SaturationFilter{0});
  c.fill(Path::rect({0, 0, 40, 40}), Color::rgb(0.24, 0.72, 0.47));
  Color p = img.pixel(5, 5);
  EXPECT_NEAR(p.red, p.green, 0.01);
  EXPECT_NEAR(p.green, p.blue, 0.01);
}

TEST(Canvas, ClipToLayerMasksByWhatItDraws) {
  auto img = blank();
  Canvas c = img.canvas();
  // Two separate shapes make up the mask, and both must let the later fill through: the layer's
  // content combines into one mask instead of each shape clipping the one before.
  c.clip_to_layer([](Canvas& m) {
    m.fill(Path::ellipse({0, 0, 20, 20}), Color::white());
    m.fill(Path::rect({30, 30, 10, 10}), Color::white());
  });
  c.fill_all(kRed);
  EXPECT_NEAR(alpha_at(img, 10, 10), 1, 0.01);
  EXPECT_NEAR(alpha_at(img, 35, 35), 1, 0.01);
  // This point lies between the two shapes, inside the target but outside the mask.
  EXPECT_EQ(alpha_at(img, 25, 10), 0);
  EXPECT_EQ(alpha_at(img, 1, 1), 0);  // outside the circle
}

TEST(Canvas, StrokeStylesAndBadDashes) {
  auto img = blank();
  Canvas c = img.canvas();
  Path line = Path().move_to({5, 10}).line_to({35, 10});
  // The pattern starts at the line's first point, x = 5: ink from 5 to 10, a gap from 10 to 15.
  // Hence x = 7 is painted and x = 12 is not.
  c.stroke(line, kRed, StrokeStyle{.width = 4, .dash = {5, 5}});
  EXPECT_NEAR(alpha_at(img, 7, 10), 1, 0.01);
  EXPECT_EQ(alpha_at(img, 12, 10), 0);
  EXPECT_EQ(alpha_at(img, 3, 10), 0);  // butt cap ends at the point
  // Dashes cairo would reject draw a solid line instead of breaking the canvas.
  c.stroke(Path().move_to({5, 20}).line_to({35, 20}), kRed,
           StrokeStyle{.width = 4, .cap = LineCap::round, .dash = {0, 0}});
  // Cairo refuses a dash with a negative entry or with a sum of zero and then ignores further
  // drawing on that context. Checking this line as well as the one above shows that the first bad
  // dash did not silence the second stroke.
  c.stroke(Path().move_to({5, 30}).line_to({35, 30}), kRed,
           StrokeStyle{.width = 4, .cap = LineCap::round, .dash = {-1, 2}});
  EXPECT_NEAR(alpha_at(img, 12, 20), 1, 0.01);
  EXPECT_NEAR(alpha_at(img, 12, 30), 1, 0.01);
  EXPECT_GT(alpha_at(img, 4, 20), 0.5);  // round cap reaches past the end point
}

TEST(Canvas, QuadraticCurvesFillTheirHull) {
  auto img = blank();
  // A parabola from (0, 0) over control (20, 40) to (40, 0) passes (20, 20).
  img.canvas().fill(Path().move_to({0, 0}).quad_to({20, 40}, {40, 0}).close(), kRed);
  // The samples lie on either side of the curve's lowest point at y = 20. The triangle through the
  // control point would reach y = 40, so an empty pixel at y = 23 proves that a curve was filled
  // and not its control polygon.
  EXPECT_NEAR(alpha_at(img, 20, 18), 1, 0.01);
  EXPECT_EQ(alpha_at(img, 20, 23), 0);
}

TEST(Canvas, BlendModeAndNonFiniteInput) {
  auto img = blank();
  Canvas c = img.canvas();
  c.fill_all(kRed);
  Canvas eraser = c;
  // This mode removes what is already there in proportion to the source's alpha. The colour does
  // not matter, and opaque black clears the left half completely.
  eraser.set_blend_mode(BlendMode::destination_out);
  eraser.fill(Path::rect({0, 0, 20, 40}), Color::black());
  EXPECT_EQ(alpha_at(img, 10, 10), 0);
  EXPECT_NEAR(alpha_at(img, 30, 10), 1, 0.01);
  // No pixel is checked for this path itself. The blue fill after it must still land, which shows
  // that a NaN coordinate does not disable the canvas.
  c.fill(Path().move_to({0, 0}).line_to({NAN, 4}).line_to({4, 4}), Color::rgb(0, 1, 0));
  c.fill(Path::rect({20, 0, 20, 40}), Color::rgb(0, 0, 1));
  EXPECT_GT(img.pixel(30, 10).blue, 0.9);
}

// Layers and filters whose geometry lies far beyond any pixel: nothing is drawn for a layer outside the
// target, a blur wider than the target spreads its content thin, and the canvas stays usable.
TEST(Canvas, FarLayersAndHugeBlursDrawSoundly) {
  struct Case {
    const char* name;
    Rect clip;
    double blur;
    // Zero is compared exactly and other values within 0.01, but in a row with a blur the number
    // is an upper limit.
    double center_alpha;  // at (20, 20) after filling the whole target red
  } cases[] = {
      {"layer far below", {0, 2.2e11, 10, 10}, 0, 0},
      {"layer far left", {-3e12, 0, 10, 10}, 0, 0},
      {"layer beyond doubles' integers", {1e300, 1e300, 1e300, 1e300}, 0, 0},
      {"reaching far out", {-1e12, -1e12, 2e12, 2e12}, 0, 1},
      {"blur wider than the target", {0, 0, 40, 40}, 1e12, 0.1},
  };
  for (const auto& k : cases) {
    auto img = blank();
    Canvas c = img.canvas();
    Canvas far = c;
    far.clip(Path::rect(k.clip));
    if (k.blur > 0) far.add_filter(BlurFilter{k.blur});
    // The layer paints a square from 15 to 25 whatever the clip is, so the expected value at (20,
    // 20) depends on whether the clip reaches the target. A clip from -1e12 to 1e12 does, and the
    // square shows at full alpha.
    far.draw_layer([](Canvas& l) { l.fill(Path::rect({15, 15, 10, 10}), kRed); });
    if (k.center_alpha == 0)
      EXPECT_EQ(alpha_at(img, 20, 20), 0) << k.name;
    else if (k.blur > 0)
      EXPECT_LT(alpha_at(img, 20, 20), k.center_alpha) << k.name;
    else
      EXPECT_NEAR(alpha_at(img, 20, 20), k.center_alpha, 0.01) << k.name;
    c.fill(Path::rect({0, 0, 10, 10}), kRed);
    EXPECT_NEAR(alpha_at(img, 5, 5), 1, 0.01) << k.name;
  }
}

TEST(Canvas, ImagesRoundTripThroughPng) {
  auto src = blank(4, 2);
  src.canvas().fill(Path::rect({0, 0, 2, 2}), kRed);
  auto png = src.png();
  ASSERT_TRUE(png.ok());
  auto decoded = Image::from_bytes({reinterpret_cast<const std::uint8_t*>(png->data()), png->size()});
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->pixel_width(), 4);
  auto dst = blank(40, 20);
  // The 4 × 2 image is enlarged ten times, so its red half covers x 0 to 20. The samples at 5 and
  // 35 stay well away from the border, where scaling may mix the halves.
  dst.canvas().draw_image(*decoded, Rect{0, 0, 40, 20});
  EXPECT_GT(dst.pixel(5, 10).red, 0.9);
  EXPECT_EQ(dst.pixel(35, 10).alpha, 0);
  // Undecodable bytes and empty input must both come back as a failed result.
  const std::uint8_t junk[] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(Image::from_bytes(junk).ok());
  EXPECT_FALSE(Image::from_bytes({}).ok());
}

TEST(Canvas, TextIsMeasuredAndDrawnAtItsAnchor) {
  TextStyle style;
  style.font = Font::system(14);
  TextLayout short_text("Olá", style), long_text("Olá, tudo bem com você?", style);
  EXPECT_GT(long_text.size().width, short_text.size().width * 3);
  EXPECT_GT(short_text.size().height, 10);
  auto img = blank(200, 40);
  Canvas c = img.canvas();
  // The anchor names the point of the text box that lands on (200, 40), so the box extends left
  // and up from the image's corner.
  c.draw_text(long_text, {200, 40}, UnitPoint::bottom_trailing());
  // Ink lies inside the box that ends at the bottom-right corner, none to its left.
  double inked = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) {
      // One pixel of slack is allowed on the left for antialiased ink that spills over the
      // measured width.
      if (x < 200 - long_text.size().width - 1) {
        EXPECT_EQ(img.pixel(x, y).alpha, 0);
      }
      inked += img.pixel(x, y).alpha;
    }
  // Adds up alpha over the whole image, so text that was never drawn cannot pass on the
  // empty-margin check alone.
  EXPECT_GT(inked, 20);
}

// Text under an opacity is drawn in a layer of its own, bounded by the text rather than by the whole target:
// the glyphs come out as they do in a layer as large as the target, at any transform.
TEST(Canvas, TranslucentTextLooksAsInAWholeTargetLayer) {
  TextStyle style;
  style.font = Font::system(30, FontWeight::bold);
  style.color = Color::rgb(0.2, 0.3, 0.9);
  for (double angle : {0.0, 0.6}) {
    SCOPED_TRACE(angle);
    auto bounded = blank(200, 120);
    Canvas a = bounded.canvas();
    a.translate(100, 60);
    a.rotate(angle);
    a.set_opacity(0.5);
    a.draw_text("Ágÿ ♪ fj", style, {0, 0});
    auto whole = blank(200, 120);
    Canvas b = whole.canvas();
    b.set_opacity(0.5);
    // The layer is opened before the transform is set, so its extent does not follow the text. On
    // the other canvas the transform and opacity are already in place when the text is drawn.
    b.draw_layer([&](Canvas& layer) {
      layer.translate(100, 60);
      layer.rotate(angle);
      layer.draw_text("Ágÿ ♪ fj", style, {0, 0});
    });
    EXPECT_EQ(bounded.argb(), whole.argb());
    // Two empty images would also be equal, so the test counts touched pixels to make sure that
    // glyphs were drawn.
    int drawn = 0;
    for (std::uint32_t px : bounded.argb()) drawn += (px >> 24) != 0;
    EXPECT_GT(drawn, 200);
  }
}

// The limit counts lines of the whole text, so a second paragraph is cut off just like a wrapped
// line. A limit of 0 means no limit: at the same width of 80 the text then runs past two lines and
// is not truncated.
TEST(Text, LineLimitsTruncateAcrossParagraphs) {
  TextStyle style;
  style.line_limit = 1;
  TextLayout one("primeira linha\nsegunda linha", style);
  EXPECT_EQ(one.line_count(), 1);
  EXPECT_TRUE(one.truncated());
  style.line_limit = 2;
  TextLayout wrapped("uma frase bem comprida que precisa quebrar em várias linhas para caber", style, 80);
  EXPECT_EQ(wrapped.line_count(), 2);
  EXPECT_TRUE(wrapped.truncated());
  style.line_limit = 0;
  TextLayout free("uma frase bem comprida que precisa quebrar em várias linhas para caber", style, 80);
  EXPECT_GT(free.line_count(), 2);
  EXPECT_FALSE(free.truncated());
}

TEST(Text, LinksAreFoundUnderThePoint) {
  AttributedString s;
  s.runs = {TextRun{.text = "veja "}, TextRun{.text = "aqui", .link = "https://example.org"},
            TextRun{.text = " agora"}};
  TextLayout t(s, TextStyle{});
  // Measuring the first run alone gives the x where the link begins. Three points further lies
  // inside the linked word, whatever font the system supplies.
  TextLayout prefix("veja ", TextStyle{});
  EXPECT_EQ(t.link_at({prefix.size().width + 3, t.size().height / 2}), "https://example.org");
  EXPECT_EQ(t.link_at({1, t.size().height / 2}), "");
}

// A still of the canvas's primitives, saved for looking at (and checked to be written).
TEST(Canvas, ContactSheet) {
  // At scale 2 the sheet is 640 × 240 pixels. The black background makes the white and translucent
  // shapes visible.
  auto img = *OffscreenImage::create({320, 120}, 2, Color::black());
  Canvas c = img.canvas();
  c.fill(Path::rounded_rect({10, 10, 60, 40}, 12), Color::white(0.12));
  c.stroke(Path::rounded_rect({80, 10, 60, 40}, 12, CornerStyle::circular), Color::white(), 1);
  c.fill(Path::capsule({150, 10, 70, 28}), Color::rgb(0.24, 0.72, 0.47));
  c.fill(Path::ellipse({230, 10, 40, 40}),
         RadialGradient{even_stops({Color::rgb(0.62, 0.52, 0.98), Color::clear()}), {250, 30}, 0, 20});
  // The shadow filter goes on a copy, so the strokes and texts drawn later through the original
  // get no shadow.
  Canvas glow = c;
  glow.add_filter(ShadowFilter{Color::rgb(0.94, 0.36, 0.33), 6, {0, 3}});
  glow.fill(Path::rounded_rect({280, 14, 30, 30}, 8), Color::white());
  c.stroke(Path().move_to({10, 70}).cubic_to({40, 50}, {60, 110}, {100, 80}), Color::white(0.6),
           StrokeStyle{.width = 3, .cap = LineCap::round, .dash = {6, 4}});
  TextStyle t;
  t.font = Font::system(12, FontWeight::semibold);
  c.draw_text("Pensando… **não**", t, {110, 80}, UnitPoint::leading());
  t.font = Font::system(11).monospaced();
  t.color = Color::white(0.6);
  c.draw_text("print(\"olá\")", t, {230, 80}, UnitPoint::leading());
  ASSERT_TRUE(img.write_png(QV_UI_TEST_OUT "/canvas_sheet.png").ok());
}

namespace qv::ui {
namespace {

// A card with a shadow whose inside changes while its outline stays (a panel with an animating orb), then
// whose outline changes. Blurred shadows are kept between frames: every frame must still equal the same
// frame drawn on a thread that has kept nothing.
std::vector<std::uint32_t> card_frame(Rect card, Color inside) {
  auto img = blank(80, 80, 2);
  Canvas c = img.canvas();
  c.add_filter(ShadowFilter{Color::black(0.5), 8, {0, 3}});
  // Card and inner square are composed in one layer before the filter sees them. The square lies
  // within the opaque card, so its colour leaves the layer's alpha outline unchanged, and with it
  // the shadow.
  c.draw_layer([&](Canvas& l) {
    l.fill(Path::rounded_rect(card, 6), Color::rgb(0.1, 0.1, 0.1));
    l.fill(Path::rect({card.x + 10, card.y + 10, 8, 8}), inside);
  });
  return img.argb();
}

// The first three frames differ only in the inner colour, then the card moves by 2, grows by 6,
// and returns to its first outline. That last step would expose a kept shadow mixed up with those
// of the frames between.
TEST(Canvas, KeptShadowsDrawWhatAFreshBlurDraws) {
  struct Frame {
    Rect card;
    Color inside;
  } frames[] = {
      {{20, 20, 40, 30}, Color::rgb(1, 0, 0)}, {{20, 20, 40, 30}, Color::rgb(0, 1, 0)},
      {{20, 20, 40, 30}, Color::rgb(1, 0, 0)}, {{22, 20, 40, 30}, Color::rgb(0, 1, 0)},
      {{20, 20, 40, 36}, Color::rgb(0, 0, 1)}, {{20, 20, 40, 30}, Color::rgb(0, 1, 0)},
  };
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    const auto drawn = card_frame(frames[i].card, frames[i].inside);
    std::vector<std::uint32_t> fresh;
    // The thread is joined at once, so the reference frame is complete before it is compared.
    std::thread([&] { fresh = card_frame(frames[i].card, frames[i].inside); }).join();
    EXPECT_EQ(drawn, fresh) << "frame " << i;
  }
}

}  // namespace
}  // namespace qv::ui

namespace qv::ui {
namespace {

TEST(Canvas, AShadowUnderAnOpaqueRepaintIsNotBlurred) {
  struct Case {
    const char* name;
    Rect clip;
    bool blurred;
  };
  // The square spans 10 to 30 on both axes. The first and third clips lie wholly inside it, where
  // the opaque shape hides its shadow. The second starts at x = 0 and crosses the edge at 10, so
  // shadow is visible there.
  const std::vector<Case> cases{
      {"inside the shape", {14, 14, 12, 12}, false},
      {"across its edge", {0, 14, 20, 12}, true},
      // A repainted area's layer reaches past it by the shadow's spread, out of the shape.
      {"repainted inside the shape, near its edge", {12, 12, 6, 6}, false},
  };
  // Shadows drawn are kept per thread: each run draws one of its own, which none before it made.
  static int runs = 0;
  // The alpha steps through 0.799, 0.798 and so on, repeating after 100 runs. Without the change,
  // a repeated run in one process could reuse a kept shadow and count no blur.
  const Color shade = Color::black(0.8 - 0.001 * (++runs % 100));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto with = blank(), without = blank();
    const Path square = Path::rect({10, 10, 20, 20});
    // The counter keeps growing across cases, so only its change during this drawing tells whether
    // a blur ran.
    const long before = detail::blur_count();
    const bool repaint = std::string_view(c.name).starts_with("repainted");
    Canvas s = repaint ? with.canvas_redrawing(c.clip) : with.canvas();
    if (!repaint) s.clip(Path::rect(c.clip));
    s.add_filter(ShadowFilter{shade, 6, {0, 3}});
    s.fill(square, kRed);
    EXPECT_EQ(detail::blur_count() > before, c.blurred);
    Canvas plain = without.canvas();
    plain.clip(Path::rect(c.clip));
    plain.fill(square, kRed);
    // The second image has the same square and clip but no filter. Equal pixels mean that leaving
    // out the blur changed nothing visible, and in the edge case the images must differ.
    EXPECT_EQ(with.argb() == without.argb(), !c.blurred) << "the shadow shows only past the shape";
  }
}

}  // namespace
}  // namespace qv::ui
