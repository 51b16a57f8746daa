// The still renderer ("--render-mascote <folder>"): one picture of the mascot's rest pose for each of seven
// states, written as PNG files named after the state's word. It needs no display.
#pragma once

#include <array>
#include <filesystem>
#include <ostream>
#include <string_view>

#include "mascot_state.h"

namespace qv::notch {

struct Still {
  std::string_view word;  // the file is "<word>.png"
  MascotState state;
};

inline constexpr std::array<Still, 7> kStills{{
    {"parado", MascotState::idle},
    {"pensando", MascotState::thinking},
    {"falando", MascotState::answering},
    {"pronto", MascotState::done},
    {"erro", MascotState::error},
    {"sem-conexao", MascotState::offline},
    {"tonto", MascotState::dizzy},
}};

// Renders every still into `folder` (relative to the current folder when relative; never created),
// replacing existing files. A still that fails is skipped with one line on `err`. Answers how many failed.
int render_stills(const std::filesystem::path& folder, std::ostream& err);

}  // namespace qv::notch
