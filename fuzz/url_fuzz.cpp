// URL parser: a parsed URL's serialisation parses back to the same URL and serialises the same; the same
// holds for a reference resolved against a base; form bodies and percent-encoding round-trip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "qv/url.h"

namespace {

void check_round_trip(const qv::Url& url) {
  const std::string href = url.href();
  auto again = qv::Url::parse(href);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->href() == href);
  FUZZ_CHECK(*again == url);
  // An opaque origin equals no origin, itself included.
  FUZZ_CHECK(url.origin().is_opaque() ? again->origin().is_opaque() : again->origin() == url.origin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // "<base>\n<reference>" resolves the reference against the base; anything else is one absolute URL.
  const auto nl = input.find('\n');
  if (nl == std::string_view::npos) {
    if (auto url = qv::Url::parse(input)) check_round_trip(*url);
  } else if (auto base = qv::Url::parse(input.substr(0, nl))) {
    check_round_trip(*base);
    if (auto joined = base->join(input.substr(nl + 1))) check_round_trip(*joined);
  }

  const qv::QueryPairs pairs = qv::form_urlencoded_parse(input);
  FUZZ_CHECK(qv::form_urlencoded_parse(qv::form_urlencoded_serialize(pairs)) == pairs);
  FUZZ_CHECK(qv::percent_decode(qv::percent_encode(input, qv::EncodeSet::component)) == input);
  return 0;
}
