// Deep links: the server path a scheme URL names never leaves the server once joined to it, never leads
// into the server's API or embedded pages (read as the server reads paths), and never carries the voice
// entry's query key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "browser_login.h"
#include "check.h"
#include "server_paths.h"
#include "server_paths_check.h"

namespace desktop = qv::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : desktop::forwarded_query_pairs(input)) FUZZ_CHECK(key != "voz");

  // As the URL arrives from the launch arguments, with the scheme in front when the input has none.
  auto url = qv::Url::parse(input);
  if (!url || url->scheme() != "qelvesk") url = qv::Url::parse("qelvesk://" + std::string(input));
  if (!url) return 0;
  const auto path = desktop::deep_link_path(*url);
  if (!path) return 0;
  FUZZ_CHECK(path->starts_with("/") && !path->starts_with("//"));
  FUZZ_CHECK(path->find('\\') == std::string::npos);

  static const qv::Url server = *qv::Url::parse("https://vesk.test:8443/");
  for (bool member_area : {false, true}) {
    auto joined = desktop::server_join(server, member_area, *path);
    if (!joined) continue;
    check_stays_on_server(server, *joined);
    FUZZ_CHECK(!into_api_or_embed(*joined));
    for (const auto& [key, value] : joined->query_pairs()) FUZZ_CHECK(key != "voz");
  }
  return 0;
}
