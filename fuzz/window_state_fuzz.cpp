// The window-state file: whatever the reader keeps writes out and reads back the same, and states in the
// ranges the reader keeps (sizes from 1, coordinates within ±100000, any UTF-8 label) survive a write and
// a read.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "check.h"
#include "qv/shell/window_state.h"

namespace shell = qv::shell;

namespace {

constexpr int kMax = 100000;

bool utf8(const std::string& s) {
  // nlohmann's own check: dumping with the strict handler throws on invalid UTF-8.
  try {
    (void)nlohmann::json(s).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto read = shell::parse_window_states(text)) {
    auto again = shell::parse_window_states(shell::serialize_window_states(*read));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *read);
  }

  FuzzedDataProvider in(data, size);
  shell::SavedWindowStates states;
  const int windows = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < windows; ++i) {
    std::string label = in.ConsumeRandomLengthString(16);
    if (!utf8(label)) continue;
    shell::SavedWindowState s;
    s.size = {in.ConsumeIntegralInRange(1, kMax), in.ConsumeIntegralInRange(1, kMax)};
    s.position = {in.ConsumeIntegralInRange(-kMax, kMax), in.ConsumeIntegralInRange(-kMax, kMax)};
    s.maximized = in.ConsumeBool();
    s.visible = in.ConsumeBool();
    s.decorated = in.ConsumeBool();
    s.fullscreen = in.ConsumeBool();
    states[label] = s;
  }
  auto back = shell::parse_window_states(shell::serialize_window_states(states));
  FUZZ_CHECK(back.ok());
  FUZZ_CHECK(*back == states);
  return 0;
}
