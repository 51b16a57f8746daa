// The scripts the desktop app adds to the pages of its main window, and the one it evaluates when a
// server switch begins. Each runs inside its own function scope.
#pragma once

#include <string>
#include <vector>

#include "qv/shell/window.h"

namespace qv::desktop {

// The main window's initialisation scripts, in order: the notification shim and the link policy (top
// frame), the frame-link fix (every frame, acting only in sub-frames).
std::vector<shell::InitScript> main_window_scripts();

// Calls the page's window.__QEL_VESK_NOTCH_SESSION_END__ when it has one, then server_switch_ready.
std::string session_end_snippet();

}  // namespace qv::desktop
