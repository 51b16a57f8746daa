// The commands the configured server's pages may call, granted at run time to the server's origin: the
// static tables know only the app's own pages.
#pragma once

#include <string>

#include "qv/shell/app.h"
#include "qv/url.h"

namespace qv::desktop {

// The two capabilities and what they grant, by window.
inline constexpr std::string_view kPanelCapability = "painel-remoto";  // window "main"
inline constexpr std::string_view kIslandCapability = "ilha-remota";   // window "ilha"

// "<origin>/*" for the server's origin: every page of it and nothing else.
std::string remote_pattern(const Url& server);

// Grants the pages of `server`'s origin (and the app's own pages in those windows) "painel-remoto" in
// the window "main" and "ilha-remota" in the window "ilha". A refusal of the shell is one line on
// standard error; the caller carries on either way. Adding the same origin again changes nothing.
void add_remote_capabilities(shell::App& app, const Url& server);

// Withdraws both capabilities from `server`'s origin, for when the app stops using that server (another
// address saved, the server forgotten), so pages of the old origin can no longer reach the notch session
// or the browser. Grants of other origins stay.
void remove_remote_capabilities(shell::App& app, const Url& server);

}  // namespace qv::desktop
