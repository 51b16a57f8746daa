// Animated frames of the shipped mascot as the views paint them (the grey-out group included), held to
// stored pictures of the same frames drawn before the drawing was made cheaper: at the closed notch's orb
// sizes, where nearly every pixel is an edge pixel, and at the still size. A change of how a frame reaches
// the pixels may move an antialiased edge by a fraction of a pixel, never more.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image_difference.h"
#include "mascot_brain.h"
#include "mascot_view.h"
#include "qv/ui/offscreen.h"
#include "test_rig.h"

namespace qv::quenzo {
namespace {

const std::filesystem::path references = QV_REFERENCES_DIR;

struct Frame {
  const char* name;
  MascotState state;
  int steps;  // brain steps of 1/60 s from seed 7 (the sleep letters show from about a second in)
  double size;
  double scale;
  double near_share;  // of the figure's pixels, allowed more than kNear apart
};

TEST(RendererFrames, AnimatedFramesStayWithinAnEdgesAntialiasingOfTheStoredOnes) {
  ASSERT_FALSE(testing::shipped_rig().silhouettes.empty()) << "the shipped rig did not load";
  constexpr int kNear = 8;
  constexpr int kFar = 24;
  const Frame frames[] = {
      {"orb-offline-18", MascotState::offline, 150, 18, 1, 0.02},
      {"orb-offline-18-late", MascotState::offline, 290, 18, 1, 0.02},
      {"orb-offline-22x2", MascotState::offline, 200, 22, 2, 0.02},
      {"orb-idle-22x2", MascotState::idle, 130, 22, 2, 0.02},
      {"orb-listening-22x2", MascotState::listening, 100, 22, 2, 0.02},
      {"still-offline-580", MascotState::offline, 200, 580, 1, 0.001},
      {"still-idle-580", MascotState::idle, 130, 580, 1, 0.001},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.name);
    MascotBrain brain(7, testing::shipped_rig());
    MascotRig pose;
    for (int i = 0; i < f.steps; ++i) pose = brain.step(1.0 / 60, f.state, 0.4);
    const MascotView view(f.state, f.size, false, 0.4, 60);
    auto image = ui::OffscreenImage::create(view.frame_size(), f.scale, ui::Color::rgb8(32, 34, 38));
    ASSERT_TRUE(image.ok());
    ui::Canvas c = image->canvas();
    view.paint(c, pose);
    const std::filesystem::path file = references / ("frame-" + std::string(f.name) + ".png");
    const auto stored = testing::stored_pixels(file);
    ASSERT_FALSE(stored.empty());
    const testing::ImageDifference d = testing::image_difference(image->argb(), stored, kNear);
    EXPECT_LE(d.largest, kFar);
    EXPECT_LE(double(d.over), f.near_share * double(d.figure) + 1) << d.over << " of " << d.figure;
    EXPECT_GT(d.figure, stored.size() / 10) << "the figure is missing";
  }
}

}  // namespace
}  // namespace qv::quenzo
