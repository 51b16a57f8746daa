// The animation tool's script files: any text is either refused with a message or reads as a script; the
// plan of a script either refuses it with a message or counts its frames, and playing it walks exactly
// that many frames (the first few hundred here) and meets no failure the plan did not find first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "animar.h"
#include "check.h"
#include "mascot_brain.h"
#include "rig_data.h"

namespace quenzo = qv::quenzo;
namespace animar = qv::quenzo::animar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto script = animar::parse_roteiro(text, error);
  if (!script) {
    FUZZ_CHECK(error.starts_with("roteiro inválido: "));
    return 0;
  }
  FUZZ_CHECK(error.empty());

  constexpr double kFps = 30;
  constexpr std::int64_t kMostFrames = 300;
  const animar::Plano plan = animar::plan(*script, kFps, 1);
  if (!plan.erro.empty()) FUZZ_CHECK(plan.quadros == 0);

  static const quenzo::MascotRigData rig;
  quenzo::MascotBrain brain(1, rig);
  std::int64_t drawn = 0;
  std::string played_error;
  const std::int64_t walked = animar::play(
      *script, kFps, 1, brain,
      [&](const animar::Frame& f) {
        FUZZ_CHECK(f.index == drawn);
        ++drawn;
        return drawn < kMostFrames;
      },
      played_error);
  FUZZ_CHECK(walked == drawn);
  if (plan.erro.empty()) {
    FUZZ_CHECK(played_error.empty());
    FUZZ_CHECK(drawn == std::min(plan.quadros, kMostFrames));
  } else {
    // Cut short before the failure, or failing too (a script that is both too long and wrong is refused
    // for its length first, and played it meets the wrong name).
    FUZZ_CHECK(!played_error.empty() || drawn == kMostFrames);
  }
  return 0;
}
