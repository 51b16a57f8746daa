// The panel's services over recording stand-ins, as the notch's tests give them: the lines to the desktop
// app are kept, the settings window's shows and the app's ends counted, the sounds recorded, and the
// desktop app is one that is not installed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "panel_services.h"
#include "qv/sys/sounds.h"
#include "qv/sys/workspace.h"

namespace qv::notch {

struct RecordedServices {
  RecordedServices() = default;
  RecordedServices(const RecordedServices&) = delete;
  RecordedServices& operator=(const RecordedServices&) = delete;

  // Services of an app running alone that record into this object and reach `workspace`.
  PanelServices recording_services(sys::Workspace& workspace) {
    PanelServices out;
    out.embedded = false;
    out.send = [this](std::string_view line) { sent.emplace_back(line); };
    out.workspace = &workspace;
    out.desktop_app_id = "com.example.desktop";
    out.desktop_app_program = "/nonexistent/qel-vesk-desktop";
    out.show_settings = [this] { ++settings_shown; };
    out.terminate = [this] { ++terminated; };
    out.sounds = &sounds;
    return out;
  }

  std::vector<std::string> sent;
  int settings_shown = 0;
  int terminated = 0;
  sys::RecordingSounds sounds;
};

}  // namespace qv::notch
