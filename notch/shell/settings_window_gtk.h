// The settings window on GTK (the view kit's GTK host); no GTK type appears here.
#pragma once

#include "qv/clock.h"
#include "settings_window.h"

namespace qv::notch {

// `scheduler` runs on the GTK main loop and outlives the windows.
SettingsWindowFactory gtk_settings_window_factory(Scheduler& scheduler);

}  // namespace qv::notch
