// The orb view is the mascot view with the orb's fixed level and rate, and carries the accent colours.
#include <gtest/gtest.h>

#include "qv/ui/offscreen.h"
#include "vesk_orb_view.h"

namespace qv::notch {
namespace {

TEST(VeskOrbView, IsTheMascotAtLevelZeroAndSixtyFramesPerSecond) {
  for (bool animated : {false, true}) {
    const VeskOrbView orb{MascotState::listening, 58, animated};
    const quenzo::MascotView m = orb.mascot();
    EXPECT_EQ(m.state, MascotState::listening);
    EXPECT_EQ(m.size, 58);
    EXPECT_EQ(m.animated, animated);
    EXPECT_EQ(m.level, 0);
    EXPECT_EQ(m.fps, 60);
    EXPECT_FALSE(m.rig);
    EXPECT_TRUE(m.props.empty());
  }
  // Drawn at rest it is the mascot's still, with no frame or background of its own.
  const VeskOrbView still{MascotState::error, 58, false};
  auto a = ui::render_view(still.view(), {54.5, 58}, 2);
  auto b = ui::render_view(quenzo::MascotView(MascotState::error, 58, false, 0, 60).view(), {54.5, 58}, 2);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->argb(), b->argb());
  EXPECT_EQ(a->pixel(0, 0).alpha, 0);
}

TEST(VeskOrbView, AccentColours) {
  EXPECT_EQ(VeskOrbView::green(), ui::Color::rgb(0.24, 0.72, 0.47));
  EXPECT_EQ(VeskOrbView::purple(), ui::Color::rgb(0.62, 0.52, 0.98));
  EXPECT_EQ(VeskOrbView::red(), ui::Color::rgb(0.94, 0.36, 0.33));
}

}  // namespace
}  // namespace qv::notch
