// Semantic versions (2.0.0): how the app names its releases and how updates are ordered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qv/result.h"

namespace qv {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the "-"; empty when none
  std::string build;        // without the "+"; empty when none
};

// Strict: three numbers without leading zeros, then optional "-pre" and "+build".
Result<SemVer> parse_semver(std::string_view text);

// Precedence: negative when `a` comes before `b`, 0 when equal, positive after. Build metadata is ignored;
// a pre-release comes before its release; pre-release identifiers compare numerically when both are
// numbers, numbers before words, and a shorter list before a longer one with the same start.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace qv
