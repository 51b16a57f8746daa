#include "../src/kept_by_key_p.h"

#include <gtest/gtest.h>

#include <string>

using qv::ui::detail::KeptByKey;

// The kept values stay within both bounds however many arrive, the way an answer that streams in makes a
// new, longer text at every piece; what is kept is found again.
TEST(KeptByKey, StaysWithinItsBoundsAndFindsWhatItKeeps) {
  struct Case {
    const char* what;
    std::size_t entries, key_bytes;
    int added;
    std::size_t key_growth;  // each key is this much longer than the one before
  } cases[] = {
      {"many short keys", 8, 1 << 20, 100, 0},
      {"ever longer keys", 1000, 4096, 200, 50},
      {"keys larger than the byte bound", 1000, 64, 10, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeptByKey<int> kept(c.entries, c.key_bytes);
    std::string text;
    for (int i = 0; i < c.added; ++i) {
      text += std::string(c.key_growth, 'x');
      const std::string key = text + std::to_string(i);
      kept.add(key, i);
      ASSERT_NE(kept.find(key), nullptr);
      EXPECT_EQ(*kept.find(key), i);
      EXPECT_LE(kept.size(), c.entries);
      // One key alone may pass the byte bound; never two.
      EXPECT_TRUE(kept.key_bytes() <= c.key_bytes || kept.size() == 1) << kept.key_bytes();
    }
  }
}

TEST(KeptByKey, ReplacingAValueCountsItsKeyOnce) {
  KeptByKey<int> kept(4, 10);
  for (int i = 0; i < 5; ++i) kept.add("abcd", i);
  EXPECT_EQ(kept.key_bytes(), 4u);
  EXPECT_EQ(*kept.find("abcd"), 4);
  kept.add("efgh", 0);
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept.find("nothing"), nullptr);
}
