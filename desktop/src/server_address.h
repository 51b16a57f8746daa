// Connecting the app to a Vesk server: the address the start page hands over is checked (web addresses
// only; plain http only inside an internal network), reduced to the server's root, stored, granted its
// commands and opened.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv/result.h"
#include "qv/shell/app.h"
#include "qv/url.h"

namespace qv::desktop {

// The example shown after "Endereço inválido. Ex.: ", a build setting (QV_SERVER_ADDRESS_EXAMPLE).
extern const std::string_view kServerAddressExample;

// Whether plain http may be used with this host (as the URL parser normalised it): loopback, private and
// shared (100.64.0.0/10) IPv4 ranges, ::1 and fc00::/7, single-label names, "localhost" and names under
// .localhost, .local, .lan, .internal, .home.arpa and .ts.net. No host is not internal.
bool is_internal_host(const std::optional<Host>& host);

// save_server: stores `url` as the configured server (scheme, host, port, "/" and the fragment), drops
// the notch session when the origin changes, grants the server's pages their commands (withdrawing those
// of the server it replaces) and opens the server in the main window. Answers null, or one of the errors
// "Endereço inválido. Ex.: <example>", "Use um endereço http:// ou https://", the internal-network
// message, "estado indisponível"; an error changes nothing. Main thread.
Result<nlohmann::json> save_server(shell::App& app, std::string_view url);

}  // namespace qv::desktop
