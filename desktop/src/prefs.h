// The user's choices, kept in "settings.json" in the app's configuration folder.
//
// Reading is forgiving about layout (any key order, unknown keys, the array form) but strict about
// content: a repeated key, a wrong type or trailing text makes the whole file invalid, and an invalid or
// missing file gives the default record. Writing always produces the same eight-line layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv/result.h"

namespace qv::desktop {

struct Settings {
  std::optional<std::string> server_url;      // absent: no server configured
  std::optional<std::string> shortcut_chat;   // absent: the default shortcut; empty: switched off
  std::optional<std::string> shortcut_voice;  // absent: the default shortcut; empty: switched off
  bool manual_updates = false;
  bool notch_off = false;
  bool member_area = false;

  bool operator==(const Settings&) const = default;
};

// The global shortcuts in effect while their fields are absent.
inline constexpr std::string_view kDefaultShortcutChat = "CmdOrCtrl+Shift+Space";
inline constexpr std::string_view kDefaultShortcutVoice = "CmdOrCtrl+Shift+Enter";

// The file's name inside the configuration folder.
inline constexpr std::string_view kSettingsFileName = "settings.json";
// What the app writes is a few hundred bytes; anything past this is not a settings file.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 1024 * 1024;

// Parses the file's text; nothing when it is not a valid settings file.
std::optional<Settings> parse_settings(std::string_view text);

// The exact file text: "{", one line per field in file order, "}", no final newline.
std::string format_settings(const Settings& settings);

// Reads the file; any failure (missing, unreadable, invalid) gives the default record.
Settings read_settings_file(const std::filesystem::path& path);

// Replaces the file with the record's text. The old file stays whole when the write fails. A symbolic
// link is written through: its target is replaced and the link stays.
Status write_settings_file(const std::filesystem::path& path, const Settings& settings);

}  // namespace qv::desktop
