/*
 * Builds URLs of the app's asset scheme, recognises them again by their parsed parts, and picks a
 * MIME type from a path's extension.
 */
#include "qv/shell/assets.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "qv/url.h"

namespace qv::shell {

// Dropping all leading slashes makes "a.js", "/a.js" and "//a.js" give the same URL; an empty path
// gives the root.
std::string app_url(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(kAssetScheme);
  url.append("://").append(kAssetHost).append("/").append(path);
  return url;
}

bool is_app_url(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed || parsed->scheme() != kAssetScheme || !parsed->host_record()) return false;
  // An asset URL has no port, so one that names a port is refused even when scheme and host match.
  if (parsed->host_record()->kind != Host::Kind::opaque || parsed->port()) return false;
  if (!parsed->username().empty() || !parsed->password().empty()) return false;
  const std::string host = parsed->host();
  // Only the parsed host is lowercased, so kAssetHost must itself be lower case; passing both ends
  // makes hosts of different length unequal.
  return std::equal(host.begin(), host.end(), kAssetHost.begin(), kAssetHost.end(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::string mime_type_for_path(std::string_view path) {
  // Cutting to the last segment first keeps a dot in a folder name from counting: "v1.2/readme"
  // has no extension.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // "A.min.JS" gives "js"; a trailing dot gives an empty extension, which matches no entry and
  // falls through to the default.
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},     {"htm", "text/html"},         {"css", "text/css"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"},   {"json", "application/json"},
      {"png", "image/png"},      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},      {"svg", "image/svg+xml"},     {"ico", "image/vnd.microsoft.icon"},
      {"webp", "image/webp"},    {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"txt", "text/plain"},     {"wasm", "application/wasm"},
  };
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace qv::shell
