// The notch app's output lines as the desktop app reads them: any UTF-8 line is either ignored or one of
// the protocol's words with an argument that passed its check, and acting on it never fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "notch.h"
#include "server_paths.h"
#include "utf8_text.h"

namespace desktop = qv::desktop;
using Kind = desktop::NotchLine::Kind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  // The reader drops lines that are not UTF-8 before they reach the parser.
  if (!desktop::utf8::valid(line)) return 0;

  const desktop::NotchLine parsed = desktop::parse_notch_line(line);
  switch (parsed.kind) {
    case Kind::open:
      FUZZ_CHECK(desktop::is_valid_server_path(parsed.argument));
      FUZZ_CHECK(line.find("open") != std::string_view::npos);
      break;
    case Kind::session_ok:
      FUZZ_CHECK(desktop::valid_role(parsed.argument));
      break;
    default:
      FUZZ_CHECK(parsed.argument.empty());
  }

  // Without a link to an app, the handler changes the state and posts nothing.
  desktop::Notch notch(qv::TimePoint{});
  desktop::handle_notch_line(notch, line);
  return 0;
}
