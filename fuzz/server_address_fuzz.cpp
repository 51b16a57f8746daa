// The server address and server paths. Input: "<address>\n<path>". An address that the start page could
// store is reduced to the server's root, which reads back as the same origin; a path that passes the
// server-path check joins to the server without leaving its origin, behind "/admin" as at the root.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "server_address.h"
#include "server_paths.h"
#include "server_paths_check.h"
#include "utf8_text.h"

namespace desktop = qv::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nl = input.find('\n');
  const std::string_view address = input.substr(0, nl);
  const std::string_view path = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  // The reduction save_server makes of an accepted address.
  auto parsed = qv::Url::parse(desktop::utf8::trim(address));
  if (!parsed) return 0;
  (void)desktop::is_internal_host(parsed->host_record());
  if (parsed->scheme() != "https" && parsed->scheme() != "http") return 0;
  qv::Url server = *parsed;
  server.set_path("/");
  server.set_query("");
  server.set_username("");
  server.set_password("");
  auto stored = desktop::parse_server_url(server.href());
  FUZZ_CHECK(stored.has_value());
  FUZZ_CHECK(stored->origin() == parsed->origin());
  FUZZ_CHECK(stored->path() == "/");

  if (!desktop::is_valid_server_path(path)) return 0;
  for (bool member_area : {false, true}) {
    auto joined = desktop::server_join(*stored, member_area, path);
    FUZZ_CHECK(joined.has_value());
    // "." and ".." segments are not refused, so "/.." may climb out of "/admin"; never off the server.
    check_stays_on_server(*stored, *joined);
  }
  return 0;
}
