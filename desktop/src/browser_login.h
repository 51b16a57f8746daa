// Deep links of the app's own URL scheme and the sign-in through the system browser that comes back over
// one of them.
//
// A server page in the main window calls start_browser_login: the app keeps a random state and a random
// verifier, and opens the server's sign-in page in the browser with the state and the verifier's S256
// challenge. The browser comes back with "<scheme>://login?code=…&state=…"; complete_browser_login then opens
// the server's hand-off address with the code and the verifier in the main window. Every other URL of the
// scheme names a server path that opens in the main window.
//
// Everything here runs on the main thread, except the pure functions, which any thread may call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv/clock.h"
#include "qv/result.h"
#include "qv/shell/app.h"
#include "qv/url.h"

namespace qv::desktop {

// The event that brings the scheme URLs of a later launch; its payload is a JSON array of URL texts.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// How late a sign-in callback may still arrive; exactly this late still counts.
inline constexpr Duration kBrowserLoginLimit = std::chrono::seconds(600);

// The server's sign-in page and hand-off address; both always lie under "/admin".
inline constexpr std::string_view kSignInPath = "/admin/entrar-no-app";
inline constexpr std::string_view kHandoffPath = "/admin/api/desktop-handoff/claim";

// ---- pure parts ----

// The query read as a form, without the pairs whose key is "voz": a deep link never opens the voice entry.
QueryPairs forwarded_query_pairs(std::string_view query);

// The decoded value of the first query pair whose decoded key is exactly `key`.
std::optional<std::string> query_value(const Url& url, std::string_view key);

// The server path that a scheme URL names ("qelvesk://chat/a?x=1" gives "/chat/a?x=1"), or nothing when it
// is refused: a backslash, a "." or ".." segment (also percent-encoded), or a path into the server's API or
// embedded pages, at the root or under "admin/" or "member/".
std::optional<std::string> deep_link_path(const Url& url);

// 32 bytes of the system's secure random source as unpadded base64url: always 43 characters. A failing
// random source stops the process.
std::string random_token();

// The S256 challenge of a verifier: unpadded base64url of the SHA-256 digest of its text.
std::string login_challenge(std::string_view verifier);

// The server's sign-in page with the state and the challenge.
Result<Url> sign_in_address(const Url& server, std::string_view state, std::string_view challenge);
// The server's hand-off address with the code and the verifier.
Result<Url> handoff_address(const Url& server, std::string_view code, std::string_view verifier);

// ---- the app ----

// The listener of kDeepLinkEvent: a payload that is not an array of absolute URL texts is dropped whole.
void on_deep_link(shell::App& app, const nlohmann::json& payload);

// A sign-in callback among the URLs wins over everything else; otherwise the first scheme URL that names an
// acceptable server path opens it in the main window.
void handle_deep_links(shell::App& app, const std::vector<Url>& urls);

// Takes the pending sign-in and, when the callback's state matches and it is in time, opens the server's
// hand-off address in the main window and brings the window forward. Every refusal is silent.
void complete_browser_login(shell::App& app, const Url& callback);

// The page command start_browser_login: null, or "sem servidor configurado", the URL parser's error or the
// opener's error.
Result<nlohmann::json> start_browser_login(shell::App& app);

// Drops a pending sign-in, so its code and verifier never reach another server.
void forget_browser_login(shell::App& app);

}  // namespace qv::desktop
