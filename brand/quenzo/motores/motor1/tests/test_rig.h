// A small fixed rig for tests: not the shipped artwork, so redrawing the mascot moves no test.
#pragma once

#include <string_view>

#include "rig_data.h"

namespace qv::quenzo::testing {

inline constexpr std::string_view small_rig_json = R"({
  "ossos": {"polegar": [400, 380], "dedinho": [150, 380], "dedo-1": [210, 180], "dedo-2": [272, 170],
            "dedo-3": [334, 180], "perna-e": [230, 470], "perna-d": [314, 470]},
  "silhueta": [
    {"cor": "#43C281", "sub": [
      {"p": [150, 200, 150, 100, 390, 100, 390, 200, 390, 300, 150, 300, 150, 200],
       "w": {"dedo-2": [1, 0.5, 0.5, 1, 0, 0, 1], "polegar": [0, 0, 0, 0.3, 0.3, 0, 0]}},
      {"p": [220, 470, 200, 510, 260, 548, 240, 470], "w": {"perna-e": [0, 1, 1, 0]}}
    ]}
  ],
  "corpo": {"sub": [{"p": [160, 200, 160, 450, 380, 450, 380, 200]}]},
  "bracos": {"direito": {"ombro": [400, 380], "ponta": [470, 240], "rbase": 26, "rponta": 20},
             "esquerdo": {"ombro": [150, 380], "ponta": [80, 240]}},
  "olhos": {"e": {"cx": 214, "cy": 278, "rx": 26, "ry": 36}, "d": {"cx": 328, "cy": 258, "rx": 26, "ry": 36}}
})";

// The test rig, read once.
inline const MascotRigData& small_rig() {
  static const MascotRigData rig = MascotRigData::from_text(small_rig_json);
  return rig;
}

#ifdef QV_QUENZO_SHIPPED_RIG
// The shipped artwork's rig, read once: for tests of how the mascot itself looks.
inline const MascotRigData& shipped_rig() {
  static const MascotRigData rig = MascotRigData::from_file(QV_QUENZO_SHIPPED_RIG);
  return rig;
}
#endif

}  // namespace qv::quenzo::testing
