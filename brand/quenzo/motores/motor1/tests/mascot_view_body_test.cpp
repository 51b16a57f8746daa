// The mascot view hosted by the view kit: a still at size 580, its label, and an animated view that
// draws a new frame on each timeline tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "mascot_view.h"
#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"

namespace qv::quenzo {
namespace {

// The exact pixel comparison holds the still to the rest pose: any clock, random draw or scaling
// that slipped into the view would change it.
TEST(MascotViewBody, StillAt580RendersTheRestPoseAt545By580) {
  const MascotView still(MascotState::done, 580, false, 0, 60);
  auto image = ui::render_view(still.view(), {545, 580});
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->pixel_width(), 545);
  EXPECT_EQ(image->pixel_height(), 580);
  // The same picture as painting the rest pose directly.
  auto direct = ui::OffscreenImage::create({545, 580});
  ui::Canvas c = direct->canvas();
  still.paint(c, MascotBrain::rest(MascotState::done));
  EXPECT_EQ(image->argb(), direct->argb());
}

// Largest colour spread (max - min channel) of the picture: 0 for pure grey.
double spread(const ui::OffscreenImage& img) {
  double most = 0;
  // Every second pixel in both directions is enough for a maximum over large coloured areas and
  // quarters the work.
  for (int y = 0; y < img.pixel_height(); y += 2)
    for (int x = 0; x < img.pixel_width(); x += 2) {
      const ui::Color c = img.pixel(x, y);
      // Mostly transparent pixels are left out, so that faint edges do not decide the result.
      if (c.alpha > 0.5)
        most = std::max(most, std::max({c.red, c.green, c.blue}) - std::min({c.red, c.green, c.blue}));
    }
  return most;
}

TEST(MascotViewBody, StillsOfEveryStateWithTheOfflineOneGreyed) {
  // Must exist before the sheet is written at the end of the test.
  std::filesystem::create_directories(QV_CONTACT_SHEET_DIR);
  std::vector<ui::View> row;
  for (int i = 0; i < mascot_state_count; ++i) {
    const auto state = static_cast<MascotState>(i);
    const MascotView still(state, 290, false, 0, 60);
    auto image = ui::render_view(still.view(), still.frame_size());
    ASSERT_TRUE(image.ok());
    // Offline rests with gray 1: saturation 0.15 of the colours.
    if (MascotBrain::rest(state).gray >= 1)
      EXPECT_LT(spread(*image), 0.15) << name_of(state);
    else
      EXPECT_GT(spread(*image), 0.4) << name_of(state);
    row.push_back(still.view());
  }
  // Nine stills side by side, each 272.5 wide at height 290. The 9 is written out, so it has to
  // follow the number of states.
  auto sheet = ui::render_view(ui::hstack(ui::VAlign::center, 0, row), {545.0 / 2 * 9, 290}, 1,
                               ui::Color::rgb8(32, 34, 38));
  ASSERT_TRUE(sheet.ok());
  ASSERT_TRUE(sheet->write_png(std::filesystem::path(QV_CONTACT_SHEET_DIR) / "view-stills.png").ok());
}

TEST(MascotViewBody, LabelledByStateAndAnimatedByTheTimeline) {
  ManualScheduler sched;
  // The view builder and the clock capture these two by reference, so assigning to them later
  // changes what the runtime sees.
  MascotState state = MascotState::thinking;
  double wall = 1000;
  ui::ViewRuntime rt(sched, [&] { return MascotView(state, 116, true, 0, 60).view(); });
  rt.set_wall_clock([&] { return wall; });
  // 116 high at the 545 to 580 proportion gives 109 wide.
  rt.set_size({109, 116});
  sched.run_ready();
  rt.update();

  const auto labelled = [&](std::string_view label) {
    for (const ui::AccessibleNode& n : rt.accessibility_tree())
      if (n.label == label) return true;
    return false;
  };
  EXPECT_TRUE(labelled("Qel Vesk pensando"));

  const auto picture = [&] {
    auto img = ui::render(rt);
    // A failed render gives an empty picture, which the check on the first one catches.
    return img.ok() ? img->argb() : std::vector<std::uint32_t>{};
  };
  const std::vector<std::uint32_t> first = picture();
  ASSERT_FALSE(first.empty());
  bool moved = false;
  for (int i = 0; i < 30 && !moved; ++i) {
    // The wall clock and the scheduler move on together by one frame of about 16667 microseconds,
    // so the timeline both fires and finds a later time.
    wall += 1.0 / 60;
    sched.advance(std::chrono::microseconds(16667));
    rt.update();
    // Stops at the first frame that differs; half a second is the most it waits.
    moved = picture() != first;
  }
  EXPECT_TRUE(moved);

  state = MascotState::muted;
  // The state is a plain variable, so the runtime has to be told to build the view again.
  rt.invalidate();
  sched.run_ready();
  rt.update();
  EXPECT_TRUE(labelled("Microfone mutado"));
  // The old label must be gone, not merely joined by the new one.
  EXPECT_FALSE(labelled("Qel Vesk pensando"));
}

}  // namespace
}  // namespace qv::quenzo
