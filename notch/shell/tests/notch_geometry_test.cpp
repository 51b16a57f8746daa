// Where the panel goes on fake screens, and the hot rectangle it takes the pointer in.
#include <gtest/gtest.h>

#include "notch_geometry.h"

namespace qv::notch {
namespace {

using sys::Screen;
using ui::Rect;

// left and right are the widths of the strips beside the notch; one left out stays unset on the
// screen, which is how the cases below get a notch with no strips or only one.
Screen screen(Rect frame, double inset, double bar = 24, std::optional<double> left = {},
              std::optional<double> right = {}) {
  Screen s;
  s.frame = frame;
  s.work_area = frame;
  s.safe_area_top = inset;
  s.status_bar_thickness = bar;
  if (left) s.auxiliary_top_left = Rect{frame.x, frame.y, *left, inset};
  // Ends at the screen's right edge, so the gap between the two strips is the notch.
  if (right) s.auxiliary_top_right = Rect{frame.max_x() - *right, frame.y, *right, inset};
  return s;
}

TEST(PlacePanel, ChoosesTheNotchedScreenAndMeasuresItsNotch) {
  const Screen plain = screen({0, 0, 1920, 1080}, 0, 25);
  // The notch is 1512 - 653 - 653 = 206 wide and as tall as the inset, 32.
  const Screen notched = screen({1920, 0, 1512, 982}, 32, 24, 653, 653);
  // Without both strips the width falls back to 180 and the height to the bar's 24, not the inset
  // of 37.
  const Screen notched_bare = screen({1920, 0, 1512, 982}, 37, 24);
  const Screen notched_half = screen({1920, 0, 1512, 982}, 37, 24, 653);
  struct Case {
    const char* what;
    std::vector<Screen> screens;
    std::optional<Screen> main;
    // The panel is centred on its screen and starts at the screen's top: for the last case x is
    // -800 + 400 - 360 = -760 and y is 200.
    NotchPlacement expected;
  } cases[] = {
      {"a notched screen that is not the first",
       {plain, notched},
       plain,
       {true, 206, 32, {1920 + 756 - 360, 0, 720, 380}}},
      {"no notched screen: the main one, fallback sizes",
       {plain, screen({1920, 0, 800, 600}, 0)},
       plain,
       {false, 180, 25, {960 - 360, 0, 720, 380}}},
      {"a notch without its side strips", {notched_bare}, notched_bare, {true, 180, 24, {2316, 0, 720, 380}}},
      {"a notch with only one strip", {notched_half}, notched_half, {true, 180, 24, {2316, 0, 720, 380}}},
      {"a screen below the origin",
       {screen({-800, 200, 800, 600}, 30)},
       std::nullopt,
       {true, 180, 24, {-400 - 360, 200, 720, 380}}},
  };
  for (const auto& c : cases) {
    const auto p = place_panel(c.screens, c.main);
    // Stops the test here, because the next line dereferences p.
    ASSERT_TRUE(p) << c.what;
    EXPECT_EQ(*p, c.expected) << c.what << ": " << p->panel_frame;
  }
  EXPECT_FALSE(place_panel({}, std::nullopt));
}

TEST(HotRect, ClosedHoveredAndOpen) {
  const Rect frame{1000, 0, 720, 380};  // mid-x 1360
  struct Case {
    bool open, hover;
    // Size of the notch. Closed, the hot rectangle adds 86 and 4 to it, so 206 by 32 gives 292 by
    // 36; hovered, it adds 104 and 9.
    double w, h;
    Rect expected;
  } cases[] = {
      {false, false, 206, 32, {1360 - 146, 0, 292, 36}}, {false, true, 206, 32, {1360 - 155, 0, 310, 41}},
      {false, false, 180, 24, {1360 - 133, 0, 266, 28}}, {true, false, 206, 32, {1010, 0, 700, 308}},
      {true, true, 206, 32, {1010, 0, 700, 308}},  // hover means nothing while open
  };
  for (const auto& c : cases) EXPECT_EQ(hot_rect(frame, c.open, c.hover, c.w, c.h), c.expected);
}

TEST(HotRect, OpenPanelEdges) {
  const Rect frame{0, 0, 720, 380};
  // Spans x from 10 to 710 and y from 0 to 308; the bottom edge itself is outside.
  const Rect open = hot_rect(frame, true, false, 200, 32);
  struct Case {
    ui::Point p;
    bool inside;
  } cases[] = {
      {{5, 100}, false},     // 5 points inside the window's left edge
      {{715, 100}, false},   // ... and its right edge
      {{10, 0}, true},       // 10 points from the side, at the top
      {{709.5, 307}, true},  // the last row of the top 308 points
      {{360, 308}, false},   // below them
  };
  for (const auto& c : cases) EXPECT_EQ(open.contains(c.p), c.inside) << c.p.x << "," << c.p.y;
}

}  // namespace
}  // namespace qv::notch
