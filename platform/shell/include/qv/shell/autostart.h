// Start at login for an app built on the shell: the autostart entry (autostart_entry.h) named by the app's
// identifier and product name.
#pragma once

#include "qv/result.h"
#include "qv/shell/app.h"
#include "qv/shell/autostart_entry.h"

namespace qv::shell {

// Whether the entry exists and is not switched off (Hidden=true). Errors as text.
Result<bool> autostart_is_enabled(const App& app);
// Writes the entry (atomically) for the running program. Errors as text.
Status autostart_enable(const App& app);
// Removes the entry; nothing to do when there is none. Errors as text.
Status autostart_disable(const App& app);

}  // namespace qv::shell
