#include "server_address.h"

#include <array>
#include <string>

#include "browser_login.h"
#include "navigation.h"
#include "notch.h"
#include "remote_capabilities.h"
#include "settings_store.h"
#include "state.h"
#include "utf8_text.h"

#ifndef QV_SERVER_ADDRESS_EXAMPLE
#error "QV_SERVER_ADDRESS_EXAMPLE comes from the build (desktop/src/CMakeLists.txt)"
#endif

namespace qv::desktop {

const std::string_view kServerAddressExample = QV_SERVER_ADDRESS_EXAMPLE;

namespace {

constexpr std::string_view kNotWebAddress = "Use um endereço http:// ou https://";
constexpr std::string_view kHttpOnlyInside =
    "O app só aceita http:// na rede interna (localhost, IP privado, nome .local/.lan ou Tailscale). Para um "
    "endereço público, use https://.";
constexpr std::string_view kStateUnavailable = "estado indisponível";

// Tried in this order; ".localhost" before ".local" only matters for reading, both end a name.
constexpr std::array<std::string_view, 6> kInternalSuffixes = {".localhost", ".local",     ".lan",
                                                               ".internal",  ".home.arpa", ".ts.net"};

bool internal_name(std::string name) {
  while (!name.empty() && name.back() == '.') name.pop_back();
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name.empty()) return false;
  if (name == "localhost") return true;
  if (name.find('.') == std::string::npos) return true;  // a single-label name
  for (std::string_view suffix : kInternalSuffixes) {
    if (name.ends_with(suffix)) return true;
  }
  return false;
}

bool internal_ipv4(std::uint32_t address) {
  const unsigned a = address >> 24;
  const unsigned b = (address >> 16) & 0xFF;
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 100 && b >= 64 && b <= 127);
}

bool internal_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  constexpr std::array<std::uint16_t, 8> kLoopback = {0, 0, 0, 0, 0, 0, 0, 1};
  if (pieces == kLoopback) return true;
  const unsigned first_byte = pieces[0] >> 8;
  return first_byte == 0xFC || first_byte == 0xFD;
}

}  // namespace

bool is_internal_host(const std::optional<Host>& host) {
  if (!host) return false;
  switch (host->kind) {
    case Host::Kind::domain:
      return internal_name(host->name);
    case Host::Kind::ipv4:
      return internal_ipv4(host->ipv4);
    case Host::Kind::ipv6:
      return internal_ipv6(host->ipv6);
    case Host::Kind::opaque:
    case Host::Kind::empty:
      return false;
  }
  return false;
}

Result<nlohmann::json> save_server(shell::App& app, std::string_view url) {
  auto parsed = Url::parse(utf8::trim(url));
  if (!parsed) return fail("Endereço inválido. Ex.: " + std::string(kServerAddressExample));
  Url server = std::move(*parsed);
  if (server.scheme() == "http") {
    if (!is_internal_host(server.host_record())) return fail(std::string(kHttpOnlyInside));
  } else if (server.scheme() != "https") {
    return fail(std::string(kNotWebAddress));
  }

  // Only the server's root is kept; the fragment stays as the user gave it.
  server.set_path("/");
  server.set_query("");
  server.set_username("");
  server.set_password("");

  const std::optional<Url> previous = configured_server(app);
  const bool origin_changed = !previous || previous->origin() != server.origin();

  const auto stored = change_settings(app, [&](Settings& s) {
    s.server_url = server.href();
    if (origin_changed) s.member_area = false;
  });
  if (!stored) return fail(std::string(kStateUnavailable));
  if (!*stored) return fail(stored->error());

  if (origin_changed) {
    // A sign-in started on the old server must not hand its code and verifier to the new one.
    forget_browser_login(app);
    // The notch app takes a fresh session from the new server.
    logout_helper(app);
    // The old origin's pages lose what they were granted: they are no longer the app's server.
    if (previous) remove_remote_capabilities(app, *previous);
  }
  add_remote_capabilities(app, server);
  open_main_at(app, "/");
  return nullptr;
}

}  // namespace qv::desktop
