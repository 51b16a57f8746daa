/*
 * Checks how names are read into states and written back. A table holds accepted Portuguese names
 * beside near misses that must give nullopt, and a loop then sends each state's own name through
 * the parser.
 */
#include "mascot_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

TEST(MascotState, NamesMapToStatesIgnoringLetterCaseOnly) {
  struct Row {
    std::string name;
    std::optional<MascotState> want;
  };
  const Row rows[] = {
      {"Pensando", MascotState::thinking},
      {"PENSANDO", MascotState::thinking},
      {" pensando", std::nullopt},
      {"pensando ", std::nullopt},
      {"sem-conexao", MascotState::offline},
      {"sem-conexão", std::nullopt},
      {"sem conexao", std::nullopt},
      {"comemorar", std::nullopt},
      {"comemorando", MascotState::done},
      {"", std::nullopt},
      {"pode-falar", MascotState::idle},
      {"Ouvindo", MascotState::listening},
      {"sem-ouvir", MascotState::muted},
      {"TONTO", MascotState::dizzy},
      {"triste", MascotState::error},
      {"falando", MascotState::answering},
      {"sonolento", MascotState::offline},
      // Full Unicode lower-casing turns a dotted capital I into "i" plus a combining dot: no name.
      {"\xC4\xB0"
       "DLE",
       std::nullopt},
      {"PARADO", MascotState::idle},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(mascot_state_from_name(r.name), r.want) << "name: \"" << r.name << "\"";
  }
}

TEST(MascotState, EveryCaseNameReadsBackAsItsOwnStateInDeclarationOrder) {
  // The cast relies on the states being numbered from 0 without gaps.
  for (int i = 0; i < mascot_state_count; ++i) {
    auto s = static_cast<MascotState>(i);
    EXPECT_EQ(index_of(s), i);
    EXPECT_EQ(mascot_state_from_name(name_of(s)), s) << name_of(s);
  }
  EXPECT_EQ(name_of(MascotState::idle), "idle");
  EXPECT_EQ(name_of(MascotState::muted), "muted");
}

}  // namespace
}  // namespace qv
