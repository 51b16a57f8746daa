// Stills of the shipped mascot held to stored pictures of the same poses (referencias/), drawn before the
// frame was made cheaper to draw: a change of how the frame reaches the pixels may move an antialiased edge
// by a fraction of a pixel, never more.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "image_difference.h"
#include "mascot_brain.h"
#include "mascot_renderer.h"
#include "qv/ui/offscreen.h"
#include "test_rig.h"

namespace qv::quenzo {
namespace {

const std::filesystem::path references = QV_REFERENCES_DIR;

TEST(RendererReferences, StillsStayWithinAnEdgesAntialiasingOfTheStoredOnes) {
  ASSERT_FALSE(testing::shipped_rig().silhouettes.empty()) << "the shipped rig did not load";
  // No channel (of 255) further than kFar, and at most a thousandth of the figure's pixels further than
  // kNear.
  constexpr int kNear = 8;
  constexpr int kFar = 24;
  for (MascotState state : {MascotState::idle, MascotState::listening, MascotState::muted}) {
    const std::string name = "rest-" + std::string(name_of(state)) + ".png";
    SCOPED_TRACE(name);
    auto still = ui::OffscreenImage::create({545, 580}, 1, ui::Color::rgb8(32, 34, 38));
    ASSERT_TRUE(still.ok());
    ui::Canvas c = still->canvas();
    mascot_renderer::draw(c, MascotBrain::rest(state), {}, {545, 580}, {}, {}, testing::shipped_rig());
    const auto stored = testing::stored_pixels(references / name);
    ASSERT_FALSE(stored.empty());
    const testing::ImageDifference d = testing::image_difference(still->argb(), stored, kNear);
    EXPECT_LE(d.largest, kFar);
    EXPECT_LE(double(d.over), 0.001 * double(d.figure) + 1) << d.over << " of " << d.figure;
    EXPECT_GT(d.figure, stored.size() / 10) << "the figure is missing";
  }
}

}  // namespace
}  // namespace qv::quenzo
