#include "server_paths.h"

#include <array>

#include "utf8_text.h"

namespace qv::desktop {
namespace {

// Pages under these prefixes exist in both areas, so they tell nothing about the user's area.
constexpr std::array<std::string_view, 3> kNeutralPrefixes = {"/a/", "/media/", "/member/"};

}  // namespace

std::optional<Url> parse_server_url(const std::optional<std::string>& server_url) {
  if (!server_url || server_url->empty()) return std::nullopt;
  auto url = Url::parse(*server_url);
  if (!url) return std::nullopt;
  return std::move(url).value();
}

UrlArea classify_url(const Url& server, const Url& address) {
  // Opaque origins (the asset scheme, about:, data:) equal no origin, so they fall out here.
  if (!(address.origin() == server.origin())) return UrlArea::Neutral;
  const std::string path = address.path();
  for (auto prefix : kNeutralPrefixes) {
    if (path.starts_with(prefix)) return UrlArea::Neutral;
  }
  if (path == "/admin" || path.starts_with("/admin/")) return UrlArea::Admin;
  return UrlArea::Member;
}

std::optional<Url> server_join(const Url& server, bool member_area, std::string_view path) {
  std::string reference = member_area ? std::string(path) : "/admin" + std::string(path);
  auto joined = server.join(reference);
  if (!joined) return std::nullopt;
  return std::move(joined).value();
}

bool is_valid_server_path(std::string_view path) {
  // "//host" would leave the server; a backslash reads as "/" in special URLs.
  if (path.empty() || path[0] != '/') return false;
  if (path.size() > 1 && path[1] == '/') return false;
  for (std::size_t i = 0; i < path.size();) {
    auto c = utf8::decode(path, i);
    if (!c || *c == '\\' || utf8::is_control(*c)) return false;
  }
  return true;
}

}  // namespace qv::desktop
