/*
 * Checks the panel's small parts from the outside: tab names and colours by value, the notch
 * outline as a list of path elements, and the drawn shape and pills by reading rendered pixels.
 * The outline test compares points exactly, while the animation test draws the shape through a
 * ViewRuntime whose time moves when the test advances the scheduler. Pills are drawn on black, so
 * their opacity can be read straight from a colour channel. The last test leaves a picture on disk
 * for a person to look at.
 */
#include "panel_kit.h"

#include <gtest/gtest.h>

#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"

using namespace qv::notch;
using namespace qv::ui;
using Kind = PathElement::Kind;

// A raw value has to match whole: a capital, a leading space or an extra letter gives nullopt, as
// does the empty string. Both lists of tabs are kept by hand, so a new tab needs an entry in each.
TEST(NotchTab, RawValuesMatchExactly) {
  struct Case {
    const char* raw;
    std::optional<NotchTab> tab;
  } cases[] = {
      {"home", NotchTab::home}, {"list", NotchTab::list},   {"chat", NotchTab::chat},
      {"drop", NotchTab::drop}, {"voice", NotchTab::voice}, {"Voice", std::nullopt},
      {" voice", std::nullopt}, {"voiceq", std::nullopt},   {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(notch_tab_from_raw(c.raw), c.tab) << c.raw;
  for (auto t : {NotchTab::home, NotchTab::list, NotchTab::chat, NotchTab::drop, NotchTab::voice})
    EXPECT_EQ(notch_tab_from_raw(raw_value(t)), t);
}

TEST(Colors, InkAndAccents) {
  EXPECT_EQ(Ink::dim(), Color::white(0.6));
  EXPECT_EQ(Ink::line(), Color::white(0.10));
  EXPECT_EQ(Accent::green(), Color::rgb(0.24, 0.72, 0.47));
  EXPECT_EQ(Accent::red(), Color::rgb(0.94, 0.36, 0.33));
  // Compares addresses, so the accessor has to return a reference to one lasting object, not an
  // equal colour made afresh.
  EXPECT_EQ(&Accent::purple(), &Accent::purple()) << "made once";
}

namespace {

// The outline's points, control points included, in order.
std::vector<std::pair<Kind, std::vector<Point>>> points(const Path& p) {
  std::vector<std::pair<Kind, std::vector<Point>>> out;
  p.for_each([&](const PathElement& e) {
    // A quad carries its control point and then its end point, a close none, a move or a line one.
    const int n = e.kind == Kind::quad ? 2 : e.kind == Kind::close ? 0 : 1;
    out.push_back({e.kind, std::vector<Point>(e.p, e.p + n)});
  });
  return out;
}

}  // namespace

// The sides stand one top radius in, and the lower corners start one bottom radius above the base.
// For 200 × 32 with 10 and 6, the left side is at x = 6, goes down to 32 - 10 = 22, and its corner
// ends at x = 6 + 10 = 16. A radius of 26 becomes 32 / 2 = 16, while 30 at height 100 is under
// half and stays.
TEST(NotchShape, OutlineCases) {
  struct Case {
    const char* name;
    Size size;
    double bottom, top;
    std::vector<std::pair<Kind, std::vector<Point>>> want;
  } cases[] = {
      {"200 × 32, 10 and 6",
       {200, 32},
       10,
       6,
       {{Kind::move, {{0, 0}}},
        {Kind::quad, {{6, 0}, {6, 6}}},
        {Kind::line, {{6, 22}}},
        {Kind::quad, {{6, 32}, {16, 32}}},
        {Kind::line, {{184, 32}}},
        {Kind::quad, {{194, 32}, {194, 22}}},
        {Kind::line, {{194, 6}}},
        {Kind::quad, {{194, 0}, {200, 0}}},
        {Kind::close, {}}}},
      {"bottom radius held to half the height",
       {200, 32},
       26,
       6,
       {{Kind::move, {{0, 0}}},
        {Kind::quad, {{6, 0}, {6, 6}}},
        {Kind::line, {{6, 16}}},
        {Kind::quad, {{6, 32}, {22, 32}}},
        {Kind::line, {{178, 32}}},
        {Kind::quad, {{194, 32}, {194, 16}}},
        {Kind::line, {{194, 6}}},
        {Kind::quad, {{194, 0}, {200, 0}}},
        {Kind::close, {}}}},
      {"top radius 0: flares collapse",
       {100, 40},
       10,
       0,
       {{Kind::move, {{0, 0}}},
        {Kind::quad, {{0, 0}, {0, 0}}},
        {Kind::line, {{0, 30}}},
        {Kind::quad, {{0, 40}, {10, 40}}},
        {Kind::line, {{90, 40}}},
        {Kind::quad, {{100, 40}, {100, 30}}},
        {Kind::line, {{100, 0}}},
        {Kind::quad, {{100, 0}, {100, 0}}},
        {Kind::close, {}}}},
      {"both 0: the rectangle",
       {100, 40},
       0,
       0,
       {{Kind::move, {{0, 0}}},
        {Kind::quad, {{0, 0}, {0, 0}}},
        {Kind::line, {{0, 40}}},
        {Kind::quad, {{0, 40}, {0, 40}}},
        {Kind::line, {{100, 40}}},
        {Kind::quad, {{100, 40}, {100, 40}}},
        {Kind::line, {{100, 0}}},
        {Kind::quad, {{100, 0}, {100, 0}}},
        {Kind::close, {}}}},
      // Not reduced by the width: the bottom edge runs backwards between the lower corners.
      {"wide radius not reduced",
       {40, 100},
       30,
       5,
       {{Kind::move, {{0, 0}}},
        {Kind::quad, {{5, 0}, {5, 5}}},
        {Kind::line, {{5, 70}}},
        {Kind::quad, {{5, 100}, {35, 100}}},
        {Kind::line, {{5, 100}}},
        {Kind::quad, {{35, 100}, {35, 70}}},
        {Kind::line, {{35, 5}}},
        {Kind::quad, {{35, 0}, {40, 0}}},
        {Kind::close, {}}}},
  };
  for (const auto& c : cases) {
    // The rectangle's origin is not used.
    auto got = points(notch_outline({17, 23, c.size.width, c.size.height}, c.bottom, c.top));
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(NotchShape, BottomRadiusAnimatesAndTopRadiusJumps) {
  qv::ManualScheduler sched;
  double bottom = 10, top = 6;
  ViewRuntime rt(sched, [&] { return fill(NotchShape(bottom, top), Color::black()).frame(200, 60); });
  rt.set_size({200, 60});
  rt.update();
  // Black coverage of a pixel just inside the lower-left corner tells how round the corner is.
  auto corner_alpha = [&](int x, int y) { return (*render(rt)).pixel(x, y).alpha; };
  // The builder holds both radii by reference, so the rebuild after this invalidation reads the
  // new values as an animated change. At height 60 a radius of 26 is under half and is not cut
  // back.
  with_animation(Animation::linear(1), [&] {
    bottom = 26;
    top = 12;
    rt.invalidate();
  });
  sched.run_ready();
  rt.update();
  // The top radius shows at once: the body starts 12 points in.
  EXPECT_EQ(corner_alpha(10, 30), 0);
  // Even at radius 26 the corner starts at 60 - 26 = 34, so row 30 lies on the straight side and
  // shows just where the body begins.
  EXPECT_GT(corner_alpha(14, 30), 0.9);
  // Half way the bottom radius is 18: a point on the 26 curve is filled, not on the 10 one.
  sched.advance(std::chrono::milliseconds(500));
  rt.update();
  // At x = 15 the curve of radius 18 passes near y = 53.7 and that of radius 26 near y = 48.7, so
  // this pixel is inside the shape now and outside at the end.
  const double mid = corner_alpha(15, 52);
  // 500 + 600 ms runs past the one-second animation, so the radius settles and no further frame is
  // needed.
  sched.advance(std::chrono::milliseconds(600));
  rt.update();
  const double end = corner_alpha(15, 52);
  EXPECT_GT(mid, end) << "the corner keeps rounding off as the radius grows";
  EXPECT_FALSE(rt.needs_frame());
}

TEST(PillButtonStyle, PressedAndReleased) {
  struct Case {
    bool prominent, pressed;
    double fill_alpha;  // white capsule's coverage (plain) at the edge, away from the label
    double content;     // opacity of the whole pill
  } cases[] = {{false, false, 0.12, 1}, {false, true, 0.2, 0.8}, {true, false, 1, 1}, {true, true, 1, 0.8}};
  for (const auto& c : cases) {
    auto body = PillButtonStyle(c.prominent).make_body({text("Enviar"), c.pressed});
    auto img = *render_view(body, {120, 40}, 2, Color::black());
    // Sample the capsule's fill between the label and the edge (pill centred in 120 × 40).
    int x = 0;
    while (x < 240 && img.pixel(x, 40).red == 0) ++x;
    // Eight pixels are 4 points at scale 2: past the blended edge, still short of the label.
    const Color edge = img.pixel(x + 8, 40);
    if (c.prominent) {
      EXPECT_NEAR(edge.green, 0.72 * c.content, 0.02) << "prominent pressed=" << c.pressed;
    } else {
      // On black the red channel equals fill times content opacity: 0.12 released, 0.2 * 0.8 =
      // 0.16 pressed.
      EXPECT_NEAR(edge.red, c.fill_alpha * c.content, 0.02) << "plain pressed=" << c.pressed;
    }
    // The pill is 28 points high.
    int top = 0;
    while (top < 80 && img.pixel(x + 30, top).red == 0 && img.pixel(x + 30, top).green == 0) ++top;
    // Counted in pixels: the margin above is (40 - 28) / 2 = 6 points, which is 12 pixels at scale
    // 2. The column is 15 points in, beyond the capsule's 14-point rounded end.
    EXPECT_NEAR(top, (40 - 28), 1) << "height";
  }
}

// Asserts just that drawing and writing succeed. The pressed pill comes from make_body, since
// nothing presses a button in a still.
TEST(PillButtonStyle, StillsForLooking) {
  auto row = hstack(
      VAlign::center, 8,
      {button(
           hstack(VAlign::center, 4, {symbol("waveform"), text("Voz")}), [] {}, PillButtonStyle(false)),
       PillButtonStyle(false).make_body({text("Pressionado"), true}),
       button(
           text("Enviar"), [] {}, PillButtonStyle(true)),
       fill(NotchShape(10, 6), Color::white(0.3)).frame(120, 32)});
  auto img = render_view(row.padding(8), {420, 50}, 2, Color::black());
  ASSERT_TRUE(img.ok());
  ASSERT_TRUE(img->write_png(QV_NOTCH_TEST_OUT "/panel_kit_pills.png").ok());
}
