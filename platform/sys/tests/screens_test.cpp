// The virtual notch: which screen gets it, how deep it is, and the switch that removes it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qv/sys/screens.h"

namespace qv::sys {
namespace {

using ui::Rect;

// The call omits the fallback, so the rows expecting 32 also pin its default. The panel depth is
// the work area's y minus the frame's y, as in 27 - 0 = 27. In the fifth row the gap of 600 is not
// below the height of 600; in the sixth the work area starts at x 900, past the frame's right edge
// at 800. Both fall back.
TEST(VirtualNotch, TopPanelThickness) {
  struct Case {
    const char* what;
    Rect frame, work;
    double expected;
  } cases[] = {
      {"no panel", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 32},
      {"a 27-point top panel", {0, 0, 1920, 1080}, {0, 27, 1920, 1053}, 27},
      {"a bottom panel only", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 32},
      {"a second monitor to the right", {1920, 0, 1280, 1024}, {1920, 40, 1280, 984}, 40},
      {"a work area reaching past the bottom", {0, 0, 800, 600}, {0, 600, 800, 10}, 32},
      {"a work area of another monitor", {0, 0, 800, 600}, {900, 20, 800, 580}, 32},
  };
  for (const auto& c : cases) EXPECT_EQ(top_panel_thickness(c.frame, c.work), c.expected) << c.what;
}

TEST(VirtualNotch, OnlyThePrimaryMonitorHasOne) {
  const std::vector<Monitor> monitors{
      {"left", {0, 0, 1280, 1024}, {0, 0, 1280, 1024}},
      {"right", {1280, 0, 1920, 1080}, {1280, 28, 1920, 1052}},
  };
  struct Case {
    std::optional<size_t> primary;
    bool disabled;
    double left_inset, right_inset;
  } cases[] = {
      {1, false, 0, 28},             // the primary's top panel gives the depth
      {0, false, 32, 0},             // no top panel: 32
      {std::nullopt, false, 32, 0},  // no primary: the first monitor
      {7, false, 32, 0},             // a stale index counts as none
      {1, true, 0, 0},               // QEL_VESK_SEM_NOTCH
  };
  // Results keep the order of the monitors, so s[0] is always "left" and s[1] always "right",
  // whichever one is primary.
  for (const auto& c : cases) {
    const auto s = virtual_notch_screens(monitors, c.primary, c.disabled);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].safe_area_top, c.left_inset);
    EXPECT_EQ(s[1].safe_area_top, c.right_inset);
    for (const auto& screen : s) {
      EXPECT_FALSE(screen.auxiliary_top_left);  // a virtual notch has no strips beside it
      EXPECT_FALSE(screen.auxiliary_top_right);
    }
    // The bar thickness depends on the monitor alone: it stays the same in every row, with the
    // notch elsewhere or disabled.
    EXPECT_EQ(s[0].status_bar_thickness, 32);
    EXPECT_EQ(s[1].status_bar_thickness, 28);
    EXPECT_EQ(s[1].frame, monitors[1].frame);
    EXPECT_EQ(s[1].name, "right");
  }
  // With no monitors even index 0 is out of range, and the result is empty.
  EXPECT_TRUE(virtual_notch_screens({}, 0, false).empty());
}

// Only the exact values "1", "true" and "yes" disable the notch; an empty value counts the same as
// an unset one.
TEST(VirtualNotch, EnvironmentSwitch) {
  struct Case {
    const char* value;
    bool disabled;
  } cases[] = {{nullptr, false}, {"1", true}, {"true", true}, {"yes", true},
               {"0", false},     {"", false}, {"no", false}};
  for (const auto& c : cases) {
    if (c.value)
      setenv("QEL_VESK_SEM_NOTCH", c.value, 1);
    else
      unsetenv("QEL_VESK_SEM_NOTCH");
    EXPECT_EQ(notch_disabled_by_environment(), c.disabled) << (c.value ? c.value : "(unset)");
  }
  // The environment belongs to the whole process, so the variable must not leak into later tests.
  unsetenv("QEL_VESK_SEM_NOTCH");
}

// Both connections end with the inner block, so the second set_screens() and press() reach no
// callback and the counts stay at one.
TEST(FakeScreens, ReportsChangesAndPressesUntilTheConnectionEnds) {
  FakeScreens fake;
  int changes = 0;
  std::vector<PointerPress> presses;
  {
    auto c1 = fake.on_change([&] { ++changes; });
    auto c2 = fake.on_button_press([&](const PointerPress& p) { presses.push_back(p); });
    Screen a;
    a.name = "a";
    a.frame = {0, 0, 100, 100};
    // No main index is given here, so main_screen() falls back to the first screen in the list.
    fake.set_screens({a});
    fake.press({5, 6}, MouseButton::right);
    EXPECT_EQ(fake.pointer_location(), (ui::Point{5, 6}));
    ASSERT_TRUE(fake.main_screen());
    EXPECT_EQ(fake.main_screen()->name, "a");
  }
  fake.set_screens({});
  fake.press({1, 1});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(presses, (std::vector<PointerPress>{{MouseButton::right, false}}));
  EXPECT_FALSE(fake.main_screen());
}

}  // namespace
}  // namespace qv::sys
