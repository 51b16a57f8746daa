// Where the app keeps "settings.json" and how the live record reaches the file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv/result.h"

#include "prefs.h"
#include "qv/shell/app.h"

namespace qv::desktop {

// The file's full path in the app's configuration folder, which is created when missing (a failure to
// create it shows up as a failed read or write later). Stops the process when no folder can be named.
std::filesystem::path settings_path(const shell::App& app);

// The record in the file; the default record on any failure. Never writes.
Settings load_settings(const shell::App& app);

// Replaces the file with `settings`. Callers hold the State lock, so writes land in the order of the
// changes. A failed write leaves the old file whole, is reported on standard error and answered.
Status save_settings(const shell::App& app, const Settings& settings);

// What a command that changes a setting answers when the file cannot be written.
inline constexpr std::string_view kSettingsNotSaved = "Não consegui gravar as configurações: ";

// A change the user asked for: applies `change` to a copy of the live record and writes it, under the
// State lock; only a written record replaces the live one. A failed write answers
// kSettingsNotSaved + the reason and changes nothing. None: the lock was unavailable, nothing changed.
std::optional<Status> change_settings(const shell::App& app, const std::function<void(Settings&)>& change);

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
