// Where the app keeps "settings.json" and how the live record reaches the file.
#pragma once

#include <filesystem>
#include <string>

#include "prefs.h"
#include "qv/shell/app.h"

namespace qv::desktop {

// The file's full path in the app's configuration folder, which is created when missing (a failure to
// create it shows up as a failed read or write later). Stops the process when no folder can be named.
std::filesystem::path settings_path(const shell::App& app);

// The record in the file; the default record on any failure. Never writes.
Settings load_settings(const shell::App& app);

// Replaces the file with `settings`. Callers hold the State lock, so writes land in the order of the
// changes. A failed write leaves the old file whole and is reported only on standard error: the in-memory
// record stays in force until the app ends.
void save_settings(const shell::App& app, const Settings& settings);

struct ShortcutTexts {
  std::string chat;
  std::string voice;
};

// The two shortcut texts of the live record, each absent one replaced by its default; an empty text is a
// shortcut switched off. Stops the process when the settings lock is poisoned.
ShortcutTexts configured_shortcuts(const shell::App& app);

// Whether downloaded updates install by themselves (`manual_updates` off); true when the settings cannot
// be read.
bool auto_update_enabled(const shell::App& app);

}  // namespace qv::desktop
