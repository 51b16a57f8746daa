/*
 * Checks parsing and ordering of semantic versions. The first test compares each parsed part with
 * a table that also lists malformed texts, and the second compares every pair from a sorted list
 * in both directions.
 */
#include "qv/semver.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(SemVerTest, Parse) {
  struct Case {
    const char* text;
    bool ok;
    // The defaults let rejected rows give only the text and false.
    std::uint64_t major = 0, minor = 0, patch = 0;
    const char* pre = "";
    const char* build = "";
  };
  // Only the first hyphen starts the pre-release, so "alpha-1" stays whole. A numeric pre-release
  // identifier may be 0 but may not have a leading zero, as "01" does. The last row is 2^64, one
  // more than a uint64 can hold.
  const Case cases[] = {
      {"0.3.5", true, 0, 3, 5, "", ""},
      {"10.20.30", true, 10, 20, 30, "", ""},
      {"1.2.3-rc.1+build.5", true, 1, 2, 3, "rc.1", "build.5"},
      {"1.2.3-alpha-1", true, 1, 2, 3, "alpha-1", ""},
      {"1.2.3+001", true, 1, 2, 3, "", "001"},  // leading zeros are fine in build metadata
      {"1.2.3-0.x", true, 1, 2, 3, "0.x", ""},
      {"", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"a.b.c", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-01", false},
      {"1.2.3-rc..1", false},
      {"1.2.3-rc_1", false},
      {" 1.2.3", false},
      {"-1.2.3", false},
      {"18446744073709551616.0.0", false},  // does not fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = qv::parse_semver(c.text);
    ASSERT_EQ(v.ok(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre_release, c.pre);
    EXPECT_EQ(v->build, c.build);
  }
}

TEST(SemVerTest, Precedence) {
  // Each version comes before the next one, as semantic versioning orders them.
  const char* ordered[] = {
      "0.3.5",      "0.3.6",        "0.4.0",         "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",         "1.0.1",
      "1.10.0",     "2.0.0",        "10.0.0"};
  const std::size_t n = std::size(ordered);
  // Running over all pairs, rather than neighbours only, also checks that swapping the arguments
  // flips the sign and that a version equals itself. Numbers must compare as numbers: as text,
  // beta.11 would come before beta.2 and 10.0.0 before 2.0.0.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      SCOPED_TRACE(std::string(ordered[i]) + " vs " + ordered[j]);
      const int c = qv::compare_semver(*qv::parse_semver(ordered[i]), *qv::parse_semver(ordered[j]));
      EXPECT_EQ(c < 0, i < j);
      EXPECT_EQ(c == 0, i == j);
    }
  }
  // Build metadata does not count.
  EXPECT_EQ(qv::compare_semver(*qv::parse_semver("1.2.3+a"), *qv::parse_semver("1.2.3+b")), 0);
}
