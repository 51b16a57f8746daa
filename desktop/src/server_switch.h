// Changing servers: the server's page may end the notch session first (the session-end snippet, then
// server_switch_ready), the app waits for it at most kSwitchTimeout, then forgets the server. Every switch
// ends with exactly one forget_server. Main thread, except where said.
#pragma once

#include <nlohmann/json.hpp>

#include "qv/clock.h"
#include "qv/result.h"
#include "qv/shell/app.h"
#include "settings_window.h"

namespace qv::desktop {

inline constexpr Duration kSwitchTimeout = std::chrono::seconds(6);

// change_server: closes the settings window, begins the switch, answers null.
Result<nlohmann::json> change_server(shell::App& app);

// Forgets the server at once unless the main window shows one of its pages; then asks that page to end its
// session and waits. A switch already pending is left to complete by itself.
void begin_server_switch(shell::App& app);

// server_switch_ready: ends the pending switch's wait (nothing when none is pending); answers null.
Result<nlohmann::json> server_switch_ready(shell::App& app);

// Takes the pending switch's sending end and drops it, waking its watchdog. Any thread.
void take_switch_sender(shell::App& app);

// Clears and saves the server address (and member_area), withdraws the former server's page commands,
// forgets the remembered notification, logs the notch app out and shows the local start page.
void forget_server(shell::App& app);

}  // namespace qv::desktop
