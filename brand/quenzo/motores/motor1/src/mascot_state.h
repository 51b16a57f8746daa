// The moods the mascot can show. The order is the case index that the brain's per-state tables use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

enum class MascotState : std::uint8_t {
  idle,
  thinking,
  answering,
  done,
  error,
  offline,
  dizzy,
  listening,
  muted
};

inline constexpr int mascot_state_count = 9;

inline constexpr int index_of(MascotState s) {
  return static_cast<int>(s);
}

// The case name, as logs and tests print it.
inline constexpr std::string_view name_of(MascotState s) {
  constexpr std::array<std::string_view, mascot_state_count> names{
      "idle", "thinking", "answering", "done", "error", "offline", "dizzy", "listening", "muted"};
  return names[index_of(s)];
}

// Builds a state from one of its Portuguese or English names, ignoring letter case; nothing is trimmed.
// Lower-casing only ASCII letters is enough here: the one non-ASCII letter whose lower case is ASCII is the
// Kelvin sign (to "k"), and no name contains a "k".
inline std::optional<MascotState> mascot_state_from_name(std::string_view name) {
  struct Alias {
    std::string_view word;
    MascotState state;
  };
  static constexpr Alias aliases[] = {
      {"parado", MascotState::idle},         {"idle", MascotState::idle},
      {"pode-falar", MascotState::idle},     {"ocioso", MascotState::idle},
      {"pensando", MascotState::thinking},   {"thinking", MascotState::thinking},
      {"falando", MascotState::answering},   {"answering", MascotState::answering},
      {"pronto", MascotState::done},         {"comemorando", MascotState::done},
      {"done", MascotState::done},           {"erro", MascotState::error},
      {"triste", MascotState::error},        {"error", MascotState::error},
      {"sem-conexao", MascotState::offline}, {"dormindo", MascotState::offline},
      {"sonolento", MascotState::offline},   {"offline", MascotState::offline},
      {"tonto", MascotState::dizzy},         {"dizzy", MascotState::dizzy},
      {"escutando", MascotState::listening}, {"ouvindo", MascotState::listening},
      {"listening", MascotState::listening}, {"mutado", MascotState::muted},
      {"sem-ouvir", MascotState::muted},     {"muted", MascotState::muted},
  };
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const Alias& a : aliases) {
    if (a.word == lower) return a.state;
  }
  return std::nullopt;
}

}  // namespace qv
