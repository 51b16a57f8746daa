// Shared by the library and the build tool, so the stored type and the served type never disagree.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "qv/desktop/config/mime_types.h"

namespace qv::desktop {

// Picks a media type from the last extension of a file name, ignoring letter case, with
// application/octet-stream as the fallback. The result views a string literal, so it stays valid
// after the argument is gone.
std::string_view mime_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {"css", "text/css"},
      {"gif", "image/gif"},
      {"html", "text/html"},
      {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"woff2", "font/woff2"},
  }};
  // Folders are cut off first, so that a dot in one is not read as an extension: "/dir.d/file"
  // leaves "file", which has no dot.
  const auto slash = file_name.rfind('/');
  const auto base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(base.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace qv::desktop
