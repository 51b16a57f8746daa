// What the panel's controls reach beyond the shared objects: the line to the desktop app, the desktop app
// itself, the settings window, the updater, the system sounds and the end of the app. The shell fills it
// in; a hook left empty does nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv/sys/sounds.h"
#include "qv/sys/workspace.h"

namespace qv::notch {

// Where the updater stands, as the context menu shows it.
struct UpdaterStatus {
  enum class Kind { idle, checking, up_to_date, downloading, ready, failed };
  Kind kind = Kind::idle;
  // The version being fetched (downloading) or waiting to be installed (ready); the message (failed).
  std::string detail{};
  friend bool operator==(const UpdaterStatus&, const UpdaterStatus&) = default;
};

struct PanelServices {
  // The app runs as the desktop app's child; `send` writes one protocol line to it.
  bool embedded = false;
  std::function<void(std::string_view line)> send{};
  // Finds and launches the desktop app by its desktop entry id (or its program inside the bundle).
  sys::Workspace* workspace = nullptr;
  std::string desktop_app_id{};
  std::filesystem::path desktop_app_program{};
  // Brings the settings window forward.
  std::function<void()> show_settings{};
  // Ends the app through its normal exit path.
  std::function<void()> terminate{};
  // Plays the named system sounds; none: silence.
  sys::Sounds* sounds = nullptr;
  // The updater, once the app has one: its status now, and its two actions. Without `updater_status` the
  // menu has no update item.
  std::function<UpdaterStatus()> updater_status{};
  std::function<void()> check_update{};
  std::function<void()> install_update{};
  // The app runs from an installed application bundle (the updater can replace it).
  bool runs_from_bundle = false;
};

}  // namespace qv::notch
