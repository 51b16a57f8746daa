// The strict JSON reader against nlohmann's own parser: the reader accepts a text exactly when nlohmann
// does (apart from its nesting limit) and reads the same value; the strict form's first value and its end
// agree with it too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.h"
#include "qv/json.h"

namespace {

std::size_t depth(const nlohmann::json& v) {
  if (!v.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& child : v) deepest = std::max(deepest, depth(child));
  return deepest + 1;
}

// nlohmann over the byte range, not a C string.
nlohmann::json reference(std::string_view text) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json expected = reference(text);
  const bool reference_ok = !expected.is_discarded();

  auto ours = qv::json::parse(text);
  if (ours) {
    FUZZ_CHECK(reference_ok);
    FUZZ_CHECK(*ours == expected);
    // What the reader accepted writes out and reads back as the same value.
    FUZZ_CHECK(reference(ours->dump()) == *ours);
  } else if (reference_ok) {
    // Only the nesting limit may refuse what nlohmann reads, and a NUL byte, which nlohmann's lexer takes
    // for the end of the text even over an iterator range ("6\0x" passes there).
    FUZZ_CHECK(depth(expected) > qv::json::max_depth || text.find('\0') != std::string_view::npos);
  }

  // The lenient reader takes everything the plain one takes, as the same value, and what it reads more
  // than that is only a lone surrogate escape, so the value still writes out and reads back.
  auto lenient = qv::json::parse_lenient(text);
  if (ours) FUZZ_CHECK(lenient && *lenient == *ours);
  if (lenient) FUZZ_CHECK(reference(lenient->dump()) == *lenient);

  auto strict = qv::json::parse_strict(text);
  if (strict) {
    FUZZ_CHECK(strict->value_end <= text.size());
    FUZZ_CHECK(reference(text.substr(0, strict->value_end)) == strict->value);
    FUZZ_CHECK(strict->trailing_text_at.has_value() == !ours.ok());
    if (strict->trailing_text_at) FUZZ_CHECK(*strict->trailing_text_at >= strict->value_end);
  }
  return 0;
}
