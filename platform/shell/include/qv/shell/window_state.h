// Window-state persistence: remembers each window's size, position and flags by label in a JSON file of the
// app's configuration folder, restores them when a window of that label is created, and saves them when a
// window asks to close and when the app exits. The file is always replaced atomically; a missing or
// malformed file counts as empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "qv/result.h"
#include "qv/shell/app.h"

namespace qv::shell {

namespace state_flags {
inline constexpr unsigned size = 1u << 0;
inline constexpr unsigned position = 1u << 1;
inline constexpr unsigned maximized = 1u << 2;
inline constexpr unsigned visible = 1u << 3;
inline constexpr unsigned decorations = 1u << 4;
inline constexpr unsigned fullscreen = 1u << 5;
inline constexpr unsigned all = size | position | maximized | visible | decorations | fullscreen;
}  // namespace state_flags

// A file larger than this is not read (and counts as missing): a few windows take a few hundred bytes.
inline constexpr std::uint64_t kMaxWindowStateFileBytes = 1024 * 1024;

struct WindowStateOptions {
  std::string filename = ".window-state.json";  // inside App::config_dir()
  unsigned flags = state_flags::all;
};

// What is kept for one window. Size and position are those of the window when it was last neither
// maximized nor full screen, so restoring them after un-maximizing gives the user's own geometry back.
struct SavedWindowState {
  Size size;
  Point position;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const SavedWindowState&, const SavedWindowState&) = default;
};

using SavedWindowStates = std::map<std::string, SavedWindowState>;

// The file's text: {"<label>": {"width":…, "height":…, "x":…, "y":…, "maximized":…, "visible":…,
// "decorated":…, "fullscreen":…}, …}. Parsing fails when the text is not a JSON object; an entry that
// lacks a member, has one of the wrong type, a size below 1 or a coordinate beyond ±100000 is dropped.
std::string serialize_window_states(const SavedWindowStates& states);
Result<SavedWindowStates> parse_window_states(std::string_view text);

// The plugin "window-state". Restoring: size, then position (only when the window would still touch a
// monitor), decorations, maximized, full screen, and visible (a window that was visible is shown; one that
// was hidden is left as the app created it).
std::unique_ptr<Plugin> window_state_plugin(WindowStateOptions options = {});

}  // namespace qv::shell
