// What the main window may load, what becomes of new-window requests and capture requests, and the one
// road to the default browser. The handlers run on the main thread; the setup hook attaches them to the
// main window.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "qv/result.h"
#include "qv/shell/app.h"
#include "qv/url.h"

namespace qv::desktop {

// Navigation policy: the app's own pages, about: addresses, the server's pages (except its signed download
// links, marked dl=1), and known video and map embeds inside the server's pages; every other address goes
// to the default browser and is cancelled. An embed never becomes the top document: a top-frame load of
// anything but those pages is stopped and goes to the browser too.
bool on_navigation(shell::Window window, const std::string& url, shell::NavigationFrame frame);

// An https address of a known video player or map embed.
bool is_embed_url(const Url& address);

// Opens an http, https (with a host) or mailto address in the default browser or mail client. Errors:
// "endereço inválido", "esquema não permitido: <scheme>", "endereço sem servidor", the opener's text.
Status open_in_browser(shell::App& app, std::string_view text);

// New-window policy: the address goes to the default browser; no window is ever created.
void on_new_window(shell::Window window, const shell::NewWindowRequest& request);

// Media policy: the microphone without a question for the server's https pages shown in the main window;
// everything else is asked of the user.
shell::MediaDecision on_media_permission(shell::Window window, const shell::MediaRequest& request);

// open_external: null, or the error text of open_in_browser.
Result<nlohmann::json> open_external(shell::App& app, std::string_view url);

}  // namespace qv::desktop
