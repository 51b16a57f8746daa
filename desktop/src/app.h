// The desktop app's entry and assembly: the plugin chain, the handlers, the application context built on
// its own thread, the event loop and what happens when it ends.
#pragma once

#include <string>
#include <vector>

#include "qv/desktop/config/context.h"
#include "qv/shell/app.h"
#include "qv/shell/updater.h"

namespace qv::desktop {

// The process entry's one step.
[[noreturn]] void desktop_main();

// Builds the app and runs its event loop on the calling (main) thread until the app quits, then ends the
// process with the loop's exit code.
[[noreturn]] void run();

// Adds the plugins in their order, the dispatcher, the setup hook and the window-event handler. The
// program gives the updater its defaults; tests let it reach their own update server.
void assemble(shell::AppBuilder& builder, shell::UpdaterOptions updater = {});

// A later launch of the app ended at once; bring the running app's main window forward. The later
// launch's arguments and working directory are not used.
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

// The event loop's callback: on exit, tells a running notch app to quit and closes its input; when the app
// restarts, waits for it to end as well.
void on_run_event(shell::App& app, const shell::RunEvent& event);

}  // namespace qv::desktop
