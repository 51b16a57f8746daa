/*
 * Pins the mapping between stored integers and gestures in both directions. A table probes single
 * values at and beyond the ends, then a loop sends each index through raw_value and back.
 */
#include "mascot_action.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace qv {
namespace {

TEST(MascotAction, RawValuesMapToTheElevenGesturesInOrder) {
  struct Row {
    std::int64_t raw;
    std::optional<MascotAction> want;
  };
  // 256 is 0 in its low 8 bits and INT64_MIN is 0 in its low 32, so a conversion that narrowed
  // before checking the range would return acenar for them.
  const Row rows[] = {
      {0, MascotAction::acenar},   {3, MascotAction::pular},  {5, MascotAction::dancar},
      {10, MascotAction::batucar}, {11, std::nullopt},        {-1, std::nullopt},
      {256, std::nullopt},         {INT64_MIN, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(mascot_action_from_raw(r.raw), r.want) << r.raw;
}

TEST(MascotAction, AllCasesRoundTripThroughTheirRawValues) {
  ASSERT_EQ(all_mascot_actions.size(), 11u);
  EXPECT_EQ(all_mascot_actions.front(), MascotAction::acenar);
  EXPECT_EQ(all_mascot_actions.back(), MascotAction::batucar);
  for (int i = 0; i < mascot_action_count; ++i) {
    EXPECT_EQ(raw_value(all_mascot_actions[i]), i);
    EXPECT_EQ(mascot_action_from_raw(i), all_mascot_actions[i]);
  }
  EXPECT_EQ(name_of(MascotAction::espreguicar), "espreguicar");
}

}  // namespace
}  // namespace qv
