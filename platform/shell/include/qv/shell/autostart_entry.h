// Start at login for any program: an XDG autostart entry, "$XDG_CONFIG_HOME/autostart/<identifier>.desktop",
// that starts a program (no arguments) when the user logs in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "qv/result.h"

namespace qv::shell {

// The entry's path for an app identifier.
std::filesystem::path autostart_entry_path(std::string_view identifier);

// The desktop entry text that starts `program` (quoted by the desktop-entry rules) and is named `name`.
std::string autostart_entry_text(std::string_view name, const std::filesystem::path& program);

// Whether the entry of `identifier` exists and is not switched off (Hidden=true). Errors as text.
Result<bool> autostart_entry_enabled(std::string_view identifier);
// Writes the entry of `identifier` (atomically) that starts the running program under `name`. Errors as
// text.
Status write_autostart_entry(std::string_view identifier, std::string_view name);
// Removes the entry of `identifier`; nothing to do when there is none. Errors as text.
Status remove_autostart_entry(std::string_view identifier);

}  // namespace qv::shell
