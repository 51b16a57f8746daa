#include "../src/kept_by_key_p.h"

#include <gtest/gtest.h>

#include <string>

using qv::ui::detail::KeptByKey;

// The kept values stay within both bounds however many arrive, the way an answer that streams in makes a
// new, longer text at every piece; what is kept is found again.
TEST(KeptByKey, StaysWithinItsBoundsAndFindsWhatItKeeps) {
  struct Case {
    const char* what;
    std::size_t entries, bytes;
    int added;
    std::size_t growth;  // each value stands for this many more bytes than the one before
  } cases[] = {
      {"many small values", 8, 1 << 20, 100, 0},
      {"ever larger values", 1000, 4096, 200, 50},
      {"values larger than the byte bound", 1000, 64, 10, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeptByKey<int, int> kept(c.entries, c.bytes);
    std::size_t bytes = 1;
    for (int i = 0; i < c.added; ++i) {
      bytes += c.growth;
      kept.add(i, i, bytes);
      ASSERT_NE(kept.find(i), nullptr);
      EXPECT_EQ(*kept.find(i), i);
      EXPECT_LE(kept.size(), c.entries);
      // One value alone may pass the byte bound; never two.
      EXPECT_TRUE(kept.bytes() <= c.bytes || kept.size() == 1) << kept.bytes();
    }
  }
}

// Full, it forgets what was used least recently, not everything: a text drawn in every frame stays shaped
// while new ones come and go.
TEST(KeptByKey, ForgetsTheLeastRecentlyUsedFirst) {
  struct Case {
    const char* what;
    std::size_t entries, bytes;
  } cases[] = {{"bound by entries", 4, 1000}, {"bound by bytes", 1000, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeptByKey<std::string, int> kept(c.entries, c.bytes);
    for (int i = 0; i < 4; ++i) kept.add("k" + std::to_string(i), i, 10);
    ASSERT_NE(kept.find("k0"), nullptr);  // used again: now the most recent
    kept.add("k4", 4, 10);
    kept.add("k5", 5, 10);
    EXPECT_NE(kept.find("k0"), nullptr) << "the text used again stays";
    EXPECT_EQ(kept.find("k1"), nullptr) << "the oldest goes first";
    EXPECT_EQ(kept.find("k2"), nullptr);
    EXPECT_NE(kept.find("k3"), nullptr);
    EXPECT_NE(kept.find("k5"), nullptr);
    EXPECT_EQ(kept.size(), 4u);
  }
}

TEST(KeptByKey, ReplacingAValueCountsItsBytesOnce) {
  KeptByKey<std::string, int> kept(4, 10);
  for (int i = 0; i < 5; ++i) kept.add("abcd", i, 4);
  EXPECT_EQ(kept.bytes(), 4u);
  EXPECT_EQ(*kept.find("abcd"), 4);
  kept.add("efgh", 0, 4);
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept.find("nothing"), nullptr);
}
