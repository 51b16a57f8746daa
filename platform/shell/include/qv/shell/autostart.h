// Start at login. On Linux an XDG autostart entry, "$XDG_CONFIG_HOME/autostart/<identifier>.desktop",
// that starts this program (no arguments) when the user logs in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "qv/result.h"
#include "qv/shell/app.h"

namespace qv::shell {

// The entry's path for an app identifier.
std::filesystem::path autostart_entry_path(std::string_view identifier);

// The desktop entry text that starts `program` (quoted by the desktop-entry rules) and is named `name`.
std::string autostart_entry_text(std::string_view name, const std::filesystem::path& program);

// Whether the entry exists and is not switched off (Hidden=true). Errors as text.
Result<bool> autostart_is_enabled(const App& app);
// Writes the entry (atomically) for the running program. Errors as text.
Status autostart_enable(const App& app);
// Removes the entry; nothing to do when there is none. Errors as text.
Status autostart_disable(const App& app);

}  // namespace qv::shell
