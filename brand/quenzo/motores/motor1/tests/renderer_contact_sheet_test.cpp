// Contact sheets of the shipped mascot: the rest pose of every state and a strip of frames of every idle
// gesture, from a fixed seed, written as PNG files into the build folder to be looked at after a change of
// the drawing. The checks make sure each picture shows the figure and each gesture moves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mascot_brain.h"
#include "mascot_renderer.h"
#include "qv/ui/offscreen.h"
#include "test_rig.h"

namespace qv::quenzo {
namespace {

namespace mr = mascot_renderer;

const std::filesystem::path out_dir = QV_CONTACT_SHEET_DIR;
constexpr ui::Color kBackground = ui::Color::rgb8(32, 34, 38);

ui::OffscreenImage frame(const MascotRig& rig) {
  auto image = ui::OffscreenImage::create({545, 580}, 1, kBackground);
  EXPECT_TRUE(image.ok());
  ui::Canvas c = image->canvas();
  mr::draw(c, rig, {}, {545, 580}, {}, {}, testing::shipped_rig());
  return std::move(*image);
}

// Pixels that are clearly the green of the skin.
int green_pixels(const ui::OffscreenImage& image) {
  int n = 0;
  for (int y = 0; y < image.pixel_height(); y += 2)
    for (int x = 0; x < image.pixel_width(); x += 2) {
      const ui::Color c = image.pixel(x, y);
      if (c.green > 0.55 && c.red < 0.45 && c.blue < 0.65) ++n;
    }
  return n;
}

TEST(RendererContactSheet, RestPoseOfEveryState) {
  ASSERT_FALSE(testing::shipped_rig().silhouettes.empty()) << "the shipped rig did not load";
  std::filesystem::create_directories(out_dir);
  auto sheet = ui::OffscreenImage::create({545.0 * 9 / 2, 580.0 / 2}, 1, kBackground);
  ASSERT_TRUE(sheet.ok());
  for (int i = 0; i < mascot_state_count; ++i) {
    const auto state = static_cast<MascotState>(i);
    const ui::OffscreenImage still = frame(MascotBrain::rest(state));
    EXPECT_GT(green_pixels(still), 2000) << name_of(state);
    ASSERT_TRUE(still.write_png(out_dir / ("rest-" + std::string(name_of(state)) + ".png")).ok());
    ui::Canvas c = sheet->canvas();
    c.translate(545.0 / 2 * i, 0);
    mr::draw(c, MascotBrain::rest(state), {}, {545.0 / 2, 580.0 / 2}, {}, {}, testing::shipped_rig());
  }
  ASSERT_TRUE(sheet->write_png(out_dir / "rest-poses.png").ok());
}

TEST(RendererContactSheet, StripOfEveryIdleGesture) {
  ASSERT_FALSE(testing::shipped_rig().silhouettes.empty());
  std::filesystem::create_directories(out_dir);
  constexpr int kFrames = 7;
  for (MascotAction kind : all_mascot_actions) {
    MascotBrain brain(42, testing::shipped_rig());
    for (int i = 0; i < 60; ++i) brain.step(1.0 / 60, MascotState::idle, 0);
    brain.walk_target.reset();
    brain.action = MascotBrain::RunningAction{kind, brain.t};
    auto strip = ui::OffscreenImage::create({545.0 * kFrames, 580}, 1, kBackground);
    ASSERT_TRUE(strip.ok());
    std::vector<std::uint32_t> first;
    bool moved = false;
    int step = 0;
    for (int f = 0; f < kFrames; ++f) {
      MascotRig rig;
      // 0.3 s between frames: the strip spans 1.8 s of the gesture.
      for (; step <= f * 18; ++step) rig = brain.step(1.0 / 60, MascotState::idle, 0);
      const ui::OffscreenImage one = frame(rig);
      if (f == 0)
        first = one.argb();
      else if (one.argb() != first)
        moved = true;
      ui::Canvas c = strip->canvas();
      c.translate(545.0 * f, 0);
      mr::draw(c, rig, {}, {545, 580}, {}, {}, testing::shipped_rig());
    }
    EXPECT_TRUE(moved) << name_of(kind);
    ASSERT_TRUE(strip->write_png(out_dir / ("gesture-" + std::string(name_of(kind)) + ".png")).ok());
  }
}

}  // namespace
}  // namespace qv::quenzo
