// The permission tables' pattern matchers: the label glob against a plain reference matcher, and the URL
// pattern's promise that a match is always a URL of exactly the pattern's origin.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "qv/shell/acl.h"
#include "qv/url.h"

namespace {

// "*" any run, "?" one byte, everything else literal: the table of which prefixes of the pattern match
// which prefixes of the text.
bool reference_glob(std::string_view pattern, std::string_view text) {
  std::vector<std::vector<bool>> m(pattern.size() + 1, std::vector<bool>(text.size() + 1, false));
  m[0][0] = true;
  for (std::size_t i = 1; i <= pattern.size(); ++i) {
    const char p = pattern[i - 1];
    for (std::size_t j = 0; j <= text.size(); ++j) {
      if (p == '*') {
        m[i][j] = m[i - 1][j] || (j > 0 && m[i][j - 1]);
      } else if (j > 0) {
        m[i][j] = m[i - 1][j - 1] && (p == '?' || p == text[j - 1]);
      }
    }
  }
  return m[pattern.size()][text.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string pattern = in.ConsumeRandomLengthString(64);
  const std::string text = in.ConsumeRemainingBytesAsString();

  FUZZ_CHECK(qv::shell::glob_match(pattern, text) == reference_glob(pattern, text));

  if (qv::shell::url_pattern_match(pattern, text)) {
    auto url = qv::Url::parse(text);
    FUZZ_CHECK(url.ok());
    FUZZ_CHECK(!url->origin().is_opaque());
    auto parsed_pattern = qv::Url::parse(pattern);
    FUZZ_CHECK(parsed_pattern.ok());
    FUZZ_CHECK(parsed_pattern->origin() == url->origin());
  }
  return 0;
}
