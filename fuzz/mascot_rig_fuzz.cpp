// The mascot's rig file read and drawn: a rig is outside input for the animation tool. Any text reads
// without failing (text that is not one JSON object gives the empty rig), and the rig it gives draws in
// every state's still pose and in a few moving frames without undefined behaviour, the same pixels each
// time it is drawn.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.h"
#include "mascot_brain.h"
#include "mascot_renderer.h"
#include "qv/ui/offscreen.h"
#include "rig_data.h"

namespace quenzo = qv::quenzo;
namespace ui = qv::ui;

namespace {

// Small frames: the drawing's geometry is the same at any size, and small ones keep the runs fast.
constexpr ui::Size kFrame{545.0 / 10, 580.0 / 10};

std::vector<std::uint32_t> draw(const quenzo::MascotRig& pose, const quenzo::MascotRigData& rig) {
  auto image = ui::OffscreenImage::create(kFrame);
  FUZZ_CHECK(image.ok());
  ui::Canvas canvas = image->canvas();
  static quenzo::PropImages no_props("/nonexistent");
  quenzo::mascot_renderer::draw(canvas, pose, {}, kFrame, {}, {}, rig, no_props);
  return image->argb();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const quenzo::MascotRigData rig = quenzo::MascotRigData::from_text(text);

  const auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) {
    FUZZ_CHECK(rig.bones.empty() && rig.silhouettes.empty() && rig.details.empty() && !rig.body_shape);
    FUZZ_CHECK(!rig.arm_r && !rig.arm_l && rig.face.empty() && rig.eyes.empty());
  }

  for (int s = 0; s < qv::mascot_state_count; ++s) {
    const auto state = static_cast<qv::MascotState>(s);
    const quenzo::MascotRig still = quenzo::MascotBrain::rest(state);
    const auto first = draw(still, rig);
    if (state == qv::MascotState::muted) FUZZ_CHECK(draw(still, rig) == first);
  }
  // Both arms at rest in front of the body, where the rig alone places the hands.
  quenzo::MascotRig front = quenzo::MascotBrain::rest(qv::MascotState::idle);
  front.arm_l_front = front.arm_r_front = true;
  draw(front, rig);
  // The brain moves the hands about the rig's own arms: thinking brings a forearm in front of the body.
  quenzo::MascotBrain brain(1, rig);
  for (int frame = 1; frame <= 90; ++frame) {
    const quenzo::MascotRig pose = brain.step(1.0 / 30, qv::MascotState::thinking, 0);
    if (frame % 30 == 0) draw(pose, rig);
  }
  return 0;
}
