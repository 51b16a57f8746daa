// The brain's short idle gestures. The raw value is the case index; scripts name gestures by it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

enum class MascotAction : std::uint8_t {
  acenar,       // wave
  baterPe,      // tap a foot
  olhar,        // look around
  pular,        // jump
  espreguicar,  // stretch
  dancar,       // dance
  comemorar,    // celebrate
  espiar,       // peek
  sacudir,      // shake
  quicar,       // bounce
  batucar,      // drum
};

inline constexpr int mascot_action_count = 11;

inline constexpr int raw_value(MascotAction a) {
  return static_cast<int>(a);
}

// The case of a raw value 0...10; any other value, negative ones included, gives nullopt.
inline constexpr std::optional<MascotAction> mascot_action_from_raw(std::int64_t raw) {
  if (raw < 0 || raw >= mascot_action_count) return std::nullopt;
  return static_cast<MascotAction>(raw);
}

// Every case in raw-value order.
inline constexpr std::array<MascotAction, mascot_action_count> all_mascot_actions{
    MascotAction::acenar,      MascotAction::baterPe, MascotAction::olhar,     MascotAction::pular,
    MascotAction::espreguicar, MascotAction::dancar,  MascotAction::comemorar, MascotAction::espiar,
    MascotAction::sacudir,     MascotAction::quicar,  MascotAction::batucar};

inline constexpr std::string_view name_of(MascotAction a) {
  constexpr std::array<std::string_view, mascot_action_count> names{
      "acenar",    "baterPe", "olhar",   "pular",  "espreguicar", "dancar",
      "comemorar", "espiar",  "sacudir", "quicar", "batucar"};
  return names[raw_value(a)];
}

}  // namespace qv
