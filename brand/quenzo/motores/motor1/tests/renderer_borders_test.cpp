// The white borders are drawn as fills of pushed-out outlines; these tests hold them to the plain drawing
// (wide round-joined strokes) on the shipped rig, whatever its shapes, at the sizes the mascot is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "image_difference.h"
#include "mascot_brain.h"
#include "mascot_renderer.h"
#include "qv/ui/offscreen.h"
#include "test_rig.h"

namespace qv::quenzo {
namespace {

namespace mr = mascot_renderer;

TEST(GrownOutline, CoversWhatARoundJoinedStrokeCovers) {
  // A square, an L (one inward corner) and a square wound the other way; each grown by 2.
  Path square = Path::rect({0, 0, 10, 10});
  Path ell;
  ell.add_lines({{0, 0}, {10, 0}, {10, 4}, {4, 4}, {4, 10}, {0, 10}}).close();
  Path reversed;
  reversed.add_lines({{0, 0}, {0, 10}, {10, 10}, {10, 0}}).close();
  struct Case {
    const char* name;
    const Path& path;
    Point at;
    bool inside;
  };
  const Case cases[] = {
      {"square: centre", square, {5, 5}, true},
      {"square: within the band", square, {11.9, 5}, true},
      {"square: past the band", square, {12.1, 5}, false},
      {"square: round corner inside", square, {11.3, 11.3}, true},
      {"square: round corner outside", square, {11.6, 11.6}, false},
      {"square: band below", square, {5, -1.9}, true},
      {"L: inside the inner corner's band", ell, {5.9, 5.9}, true},
      {"L: past the inner corner's band", ell, {6.2, 6.2}, false},
      {"L: the notch far from both arms", ell, {8, 8}, false},
      {"L: leg", ell, {2, 9}, true},
      {"reversed: centre", reversed, {5, 5}, true},
      {"reversed: within the band", reversed, {-1.9, 5}, true},
      {"reversed: past the band", reversed, {-2.1, 5}, false},
  };
  for (const Case& c : cases) {
    const std::optional<Path> grown = mr::grown_outline(c.path, 2, 0.01);
    ASSERT_TRUE(grown) << c.name;
    EXPECT_EQ(grown->contains(c.at), c.inside) << c.name;
  }
}

TEST(GrownOutline, RefusesHolesAndKeepsSeparateShapes) {
  Path ring = Path::rect({0, 0, 10, 10});
  ring.add_lines({{3, 3}, {3, 7}, {7, 7}, {7, 3}}).close();
  EXPECT_FALSE(mr::grown_outline(ring, 1, 0.01));

  Path two = Path::rect({0, 0, 4, 4});
  two.add_rect({10, 0, 4, 4});
  const std::optional<Path> grown = mr::grown_outline(two, 1, 0.01);
  ASSERT_TRUE(grown);
  EXPECT_TRUE(grown->contains({4.9, 2}));
  EXPECT_TRUE(grown->contains({9.1, 2}));
  EXPECT_FALSE(grown->contains({7, 2}));
}

// Frames like the contact sheets': the rest pose of every state and two frames of every idle gesture.
std::vector<MascotRig> contact_sheet_poses() {
  std::vector<MascotRig> poses;
  for (int i = 0; i < mascot_state_count; ++i)
    poses.push_back(MascotBrain::rest(static_cast<MascotState>(i)));
  for (MascotAction kind : all_mascot_actions) {
    MascotBrain brain(42, testing::shipped_rig());
    for (int i = 0; i < 60; ++i) brain.step(1.0 / 60, MascotState::idle, 0);
    brain.walk_target.reset();
    brain.action = MascotBrain::RunningAction{kind, brain.t};
    for (int step = 1; step <= 90; ++step) {
      const MascotRig rig = brain.step(1.0 / 60, MascotState::idle, 0);
      if (step % 45 == 0) poses.push_back(rig);
    }
  }
  return poses;
}

TEST(RendererBorders, FastBordersMatchThePlainDrawing) {
  ASSERT_FALSE(testing::shipped_rig().silhouettes.empty()) << "the shipped rig did not load";
  // Edges move by a small fraction of a pixel, so only antialiased edge pixels differ: no channel (of 255)
  // by more than kFar, and only a small share of the figure's pixels by more than kNear. At the orb's size
  // nearly every pixel of the figure is an edge pixel.
  constexpr int kNear = 8;
  constexpr int kFar = 24;
  struct Size {
    const char* name;
    ui::Size points;
    double scale;
    double near_share;
  };
  const Size sizes[] = {
      {"still", {545, 580}, 1, 0.001},
      {"scene", {545, 580}, 1.5, 0.001},
      {"contact sheet", {545.0 / 2, 580.0 / 2}, 1, 0.001},
      {"orb", {22 * 545.0 / 580, 22}, 2, 0.02},
  };
  const std::vector<MascotRig> poses = contact_sheet_poses();
  for (const Size& size : sizes) {
    for (std::size_t p = 0; p < poses.size(); ++p) {
      auto fast = ui::OffscreenImage::create(size.points, size.scale, ui::Color::rgb8(32, 34, 38));
      auto plain = ui::OffscreenImage::create(size.points, size.scale, ui::Color::rgb8(32, 34, 38));
      ASSERT_TRUE(fast.ok() && plain.ok());
      ui::Canvas fc = fast->canvas();
      mr::draw(fc, poses[p], {}, size.points, {}, {}, testing::shipped_rig());
      ui::Canvas pc = plain->canvas();
      mr::draw_plain(pc, poses[p], {}, size.points, {}, {}, testing::shipped_rig());
      const testing::ImageDifference d = testing::image_difference(fast->argb(), plain->argb(), kNear);
      const std::string what = std::string(size.name) + ", pose " + std::to_string(p);
      EXPECT_LE(d.largest, kFar) << what;
      EXPECT_LE(double(d.over), size.near_share * double(d.figure) + 1)
          << what << ": " << d.over << " of " << d.figure;
      EXPECT_GT(d.figure, std::size_t(fast->pixel_width() * fast->pixel_height() / 50))
          << what << ": the figure is missing";
    }
  }
}

}  // namespace
}  // namespace qv::quenzo
