#include "browser_login.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "main_window.h"
#include "navigation.h"
#include "qv/crypto.h"
#include "qv/desktop/config/build_settings.h"
#include "qv/shell/opener.h"
#include "state.h"

namespace qv::desktop {
namespace {

constexpr std::string_view kLoginHost = "login";
constexpr std::string_view kVoiceKey = "voz";
constexpr std::string_view kNoServer = "sem servidor configurado";

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto end = s.find(at, start);
    pieces.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// A "." or ".." segment, also when written with "%2e" in any case.
bool is_dot_segment(std::string_view piece) {
  std::string p = ascii_lower(piece);
  for (std::size_t at = p.find("%2e"); at != std::string::npos; at = p.find("%2e", at + 1))
    p.replace(at, 3, ".");
  return p == "." || p == "..";
}

std::string collapse_slashes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

// Any web page can open a scheme URL, so a deep link must not reach what only the server's own pages may
// use: its API (a hand-off claim would sign the app in to someone else's session) and its embedded pages
// (the voice page gets the microphone without a prompt). `path` has its slashes collapsed; segments are
// compared as the server reads them: percent-decoded and in any letter case.
bool leads_into_api_or_embed(std::string_view path) {
  auto pieces = split(path, '/');
  std::size_t next = 1;  // pieces[0] is the empty text before the leading "/"
  auto segment = [&]() -> std::optional<std::string> {
    if (next >= pieces.size()) return std::nullopt;
    return ascii_lower(percent_decode(pieces[next++]));
  };
  auto first = segment();
  if (!first) return false;
  // An encoded separator would let "admin%2Fapi" pass as one harmless segment.
  auto hides_separator = [](const std::string& s) { return s.find_first_of("/\\") != std::string::npos; };
  if (hides_separator(*first)) return true;
  if (*first == "admin" || *first == "member") {
    auto second = segment();
    if (!second) return false;
    if (hides_separator(*second)) return true;
    first = std::move(second);
  }
  return *first == "api" || *first == "embed";
}

// The system's secure random source failing leaves the app nothing safe to do.
[[noreturn]] void stop_without_random(const std::string& why) {
  std::fprintf(stderr, "gerador aleatório do sistema: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

std::optional<BrowserLogin> take_pending(shell::App& app) {
  return login_state(app)->login.with_or_die(
      "Pending", [](std::optional<BrowserLogin>& login) { return std::exchange(login, std::nullopt); });
}

bool is_scheme_url(const Url& url) {
  return url.scheme() == build_settings::kDeepLinkScheme;
}

}  // namespace

QueryPairs forwarded_query_pairs(std::string_view query) {
  QueryPairs pairs = form_urlencoded_parse(query);
  std::erase_if(pairs, [](const auto& pair) { return pair.first == kVoiceKey; });
  return pairs;
}

std::optional<std::string> query_value(const Url& url, std::string_view key) {
  for (auto& [k, v] : url.query_pairs()) {
    if (k == key) return std::move(v);
  }
  return std::nullopt;
}

std::optional<std::string> deep_link_path(const Url& url) {
  const std::string s = "/" + url.host() + url.path();
  if (s.find('\\') != std::string::npos) return std::nullopt;
  for (std::string_view piece : split(s, '/')) {
    if (is_dot_segment(piece)) return std::nullopt;
  }
  std::string path = collapse_slashes(s);
  if (leads_into_api_or_embed(path)) return std::nullopt;
  const QueryPairs pairs = forwarded_query_pairs(url.query().value_or(""));
  if (!pairs.empty()) path += "?" + form_urlencoded_serialize(pairs);
  return path;
}

std::string random_token() {
  auto bytes = crypto::random_bytes(32);
  if (!bytes) stop_without_random(bytes.error());
  return crypto::base64url_encode(*bytes);
}

std::string login_challenge(std::string_view verifier) {
  return crypto::base64url_encode(crypto::sha256(verifier));
}

Result<Url> sign_in_address(const Url& server, std::string_view state, std::string_view challenge) {
  auto address = server.join(kSignInPath);
  if (!address) return address;
  address->append_query_pairs({{"state", std::string(state)}, {"challenge", std::string(challenge)}});
  return address;
}

Result<Url> handoff_address(const Url& server, std::string_view code, std::string_view verifier) {
  auto address = server.join(kHandoffPath);
  if (!address) return address;
  address->append_query_pairs({{"code", std::string(code)}, {"verifier", std::string(verifier)}});
  return address;
}

void on_deep_link(shell::App& app, const nlohmann::json& payload) {
  if (!payload.is_array()) return;
  std::vector<Url> urls;
  for (const auto& item : payload) {
    if (!item.is_string()) return;
    auto url = Url::parse(item.get_ref<const std::string&>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  handle_deep_links(app, urls);
}

void handle_deep_links(shell::App& app, const std::vector<Url>& urls) {
  for (const Url& url : urls) {
    if (is_scheme_url(url) && url.has_host() && url.host() == kLoginHost) {
      complete_browser_login(app, url);
      return;
    }
  }
  for (const Url& url : urls) {
    if (!is_scheme_url(url)) continue;
    if (auto path = deep_link_path(url)) {
      open_main_at(app, *path);
      return;
    }
  }
}

void complete_browser_login(shell::App& app, const Url& callback) {
  auto code = query_value(callback, "code");
  auto state = query_value(callback, "state");
  if (!code || !state) return;

  // Taken whatever follows: a wrong or late callback ends the sign-in too.
  auto login = take_pending(app);
  if (!login) return;
  if (*state != login->state) return;
  if (app.scheduler().now() - login->started > kBrowserLoginLimit) return;

  auto server = configured_server(app);
  auto window = app.get_window(kMainWindow);
  if (!server || !window) return;
  auto address = handoff_address(*server, *code, login->verifier);
  if (!address) return;
  clear_pending_notification(app);
  (void)window->navigate(address->href());
  show_main_window(app);
}

Result<nlohmann::json> start_browser_login(shell::App& app) {
  auto server = configured_server(app);
  if (!server) return fail(std::string(kNoServer));
  std::string state = random_token();
  std::string verifier = random_token();
  auto address = sign_in_address(*server, state, login_challenge(verifier));
  if (!address) return fail(address.error());

  const TimePoint now = app.scheduler().now();
  login_state(app)->login.with_or_die("Pending", [&](std::optional<BrowserLogin>& login) {
    login = BrowserLogin{std::move(state), std::move(verifier), now};
  });
  // The record stays when the browser cannot be opened: a retry of the page replaces it.
  if (auto opened = shell::open_url(app, address->href()); !opened) return fail(opened.error());
  return nullptr;
}

void forget_browser_login(shell::App& app) {
  (void)take_pending(app);
}

}  // namespace qv::desktop
