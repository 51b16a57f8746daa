/*
 * Parses version text into its three numbers, pre-release and build, and orders two parsed
 * versions. parse_semver cuts the text from the right: the build after the first "+", then the
 * pre-release after the first "-", and what is left must be three numbers. compare_semver goes
 * through the numbers in turn and looks at the pre-release only when they are equal; the build
 * takes no part in the order.
 */
#include "qv/semver.h"

#include <cctype>
#include <optional>

namespace qv {
namespace {

// A number of a version: digits only, no leading zero unless it is "0", and it must fit.
std::optional<std::uint64_t> version_number(std::string_view s) {
  // Nineteen digits give at most 9999999999999999999, which is below 2^64, so the sum below cannot
  // overflow.
  if (s.empty() || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; with `check_leading_zero` (pre-release), numeric
// identifiers without leading zeros, as semantic versioning asks.
bool valid_identifiers(std::string_view s, bool check_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      const auto u = static_cast<unsigned char>(c);
      if (!std::isalnum(u) && c != '-') return false;
      if (!std::isdigit(u)) all_digits = false;
    }
    if (check_leading_zero && all_digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The dot-separated identifiers of a pre-release.
int compare_pre_release(std::string_view a, std::string_view b) {
  // An empty pre-release means a release, which ranks above its pre-releases: 1.0.0 is greater
  // than 1.0.0-rc.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  while (true) {
    const std::size_t da = a.find('.');
    const std::size_t db = b.find('.');
    const std::string_view pa = a.substr(0, da);
    const std::string_view pb = b.substr(0, db);
    const auto na = version_number(pa);
    const auto nb = version_number(pb);
    int c = 0;
    if (na && nb) {
      // Numbers compare by value, so "rc.2" comes before "rc.10", which text order would reverse.
      c = *na < *nb ? -1 : (*na > *nb ? 1 : 0);
    } else if (na || nb) {
      // An identifier that reads as a number ranks below one that does not: "1" before "alpha".
      c = na ? -1 : 1;
    } else {
      c = pa.compare(pb);
    }
    if (c != 0) return c < 0 ? -1 : 1;
    if (da == std::string_view::npos || db == std::string_view::npos) {
      if (da == db) return 0;
      // The shared identifiers are equal, so the shorter list ranks lower: "alpha" before
      // "alpha.1".
      return da == std::string_view::npos ? -1 : 1;
    }
    a = a.substr(da + 1);
    b = b.substr(db + 1);
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The build goes first because it may hold a "-" itself: in "1.0.0+a-b" the dash must not start
  // a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail("not a semantic version: " + std::string(text));
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre_release, true)) return fail("not a semantic version: " + std::string(text));
    rest = rest.substr(0, dash);
  }
  const auto dot1 = rest.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return fail("not a semantic version: " + std::string(text));
  const auto major = version_number(rest.substr(0, dot1));
  const auto minor = version_number(rest.substr(dot1 + 1, dot2 - dot1 - 1));
  const auto patch = version_number(rest.substr(dot2 + 1));
  if (!major || !minor || !patch) return fail("not a semantic version: " + std::string(text));
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return compare_pre_release(a.pre_release, b.pre_release);
}

}  // namespace qv
