// The settings window "config": the local page "config.html", one window at most, really closed by its
// close button and made anew on the next request.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "qv/result.h"
#include "qv/shell/app.h"

namespace qv::desktop {

inline constexpr std::string_view kSettingsWindow = "config";

shell::WindowOptions settings_window_options();

// Brings the window forward (show, unminimize, focus; each failure ignored), or creates it. Never fails.
// Main thread.
void open_settings_window(shell::App& app);

// open_settings: opens the window and answers null.
Result<nlohmann::json> open_settings(shell::App& app);

}  // namespace qv::desktop
