// get_settings: everything the local settings page shows, read in one call. Changes nothing.
#pragma once

#include <nlohmann/json.hpp>

#include "qv/shell/app.h"

namespace qv::desktop {

// {"server", "autostart", "shortcutChat", "shortcutVoice", "version", "autoUpdate", "updateReady",
//  "notch": {"enabled", "available", "kind"}}, keys in that order. Never fails: what cannot be read takes
// its default (server null, autostart false). Main thread.
nlohmann::ordered_json get_settings(shell::App& app);

}  // namespace qv::desktop
