#include "page_policies.h"

#include <algorithm>
#include <array>

#include "navigation.h"
#include "qv/shell/assets.h"
#include "qv/shell/opener.h"
#include "utf8_text.h"

namespace qv::desktop {
namespace {

constexpr std::array<std::string_view, 3> kBrowserSchemes = {"http", "https", "mailto"};

enum class EmbedRule { youtube, google, google_maps };

struct EmbedHost {
  std::string_view host;
  EmbedRule rule;
};

constexpr std::array<EmbedHost, 8> kEmbedHosts = {{
    {"youtube.com", EmbedRule::youtube},
    {"www.youtube.com", EmbedRule::youtube},
    {"m.youtube.com", EmbedRule::youtube},
    {"youtube-nocookie.com", EmbedRule::youtube},
    {"www.youtube-nocookie.com", EmbedRule::youtube},
    {"google.com", EmbedRule::google},
    {"www.google.com", EmbedRule::google},
    {"maps.google.com", EmbedRule::google_maps},
}};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool has_pair(const Url& url, std::string_view name, std::string_view value) {
  const auto pairs = url.query_pairs();
  return std::any_of(pairs.begin(), pairs.end(),
                     [&](const auto& p) { return p.first == name && p.second == value; });
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool same_origin(const Url& a, const Url& b) {
  return a.origin() == b.origin();
}

// The address the main web view shows now, parsed.
std::optional<Url> current_address(const shell::Window& window) {
  auto current = window.url();
  if (!current || current->empty()) return std::nullopt;
  auto parsed = Url::parse(*current);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

bool is_embed_url(const Url& address) {
  if (address.scheme() != "https") return false;
  const std::string host = lower_ascii(address.host());
  const auto entry = std::find_if(kEmbedHosts.begin(), kEmbedHosts.end(),
                                  [&](const EmbedHost& e) { return e.host == host; });
  if (entry == kEmbedHosts.end()) return false;
  const std::string path = address.path();
  switch (entry->rule) {
    case EmbedRule::youtube:
      return starts_with(path, "/embed/");
    case EmbedRule::google:
      return starts_with(path, "/maps/embed") ||
             (starts_with(path, "/maps") && has_pair(address, "output", "embed"));
    case EmbedRule::google_maps:
      return starts_with(path, "/maps/embed") || has_pair(address, "output", "embed");
  }
  return false;
}

bool on_navigation(shell::Window window, const std::string& url, shell::NavigationFrame frame) {
  shell::App& app = window.app();
  const auto server = configured_server(app);
  auto address = Url::parse(url);
  // An address that does not parse cannot be opened anywhere either.
  if (!address) return false;
  if (address->scheme() == shell::kAssetScheme) return true;
  // The local pages are served on the asset scheme only; no http host serves them here, so an
  // http://localhost page is treated like any other site.
  if (address->scheme() == "about") return true;
  if (server && same_origin(*address, *server)) {
    // Signed download links go to the browser, which downloads the file.
    if (!has_pair(*address, "dl", "1")) return true;
  } else if (server && is_embed_url(*address) && frame != shell::NavigationFrame::top) {
    // Only a sub-frame may hold an embed; the engine's first question does not tell which frame it is,
    // and a top-frame load of it is stopped when the shell asks again.
    if (auto shown = current_address(window); shown && same_origin(*shown, *server)) return true;
  }
  (void)open_in_browser(app, url);
  return false;
}

Status open_in_browser(shell::App& app, std::string_view text) {
  auto url = Url::parse(utf8::trim(text));
  if (!url) return fail("endereço inválido");
  const std::string& scheme = url->scheme();
  if (std::find(kBrowserSchemes.begin(), kBrowserSchemes.end(), scheme) == kBrowserSchemes.end()) {
    return fail("esquema não permitido: " + scheme);
  }
  if (scheme != "mailto" && (!url->has_host() || url->host().empty())) return fail("endereço sem servidor");
  return shell::open_url(app, url->href());
}

void on_new_window(shell::Window window, const shell::NewWindowRequest& request) {
  (void)open_in_browser(window.app(), request.url);
}

shell::MediaDecision on_media_permission(shell::Window window, const shell::MediaRequest& request) {
  const auto server = configured_server(window.app());
  const auto shown = current_address(window);
  const bool trusted = server && shown && shown->scheme() == "https" && same_origin(*shown, *server);
  if (request.kind == shell::MediaKind::microphone && trusted) return shell::MediaDecision::grant;
  return shell::MediaDecision::prompt;
}

Result<nlohmann::json> open_external(shell::App& app, std::string_view url) {
  auto opened = open_in_browser(app, url);
  if (!opened) return fail(opened.error());
  return nullptr;
}

}  // namespace qv::desktop
