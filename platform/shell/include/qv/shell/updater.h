// The updater of an app built on the shell: the "updater" plugin and the updater made from the app's
// "updater" settings ("endpoints": one URL template; "pubkey": the base64 of the two-line public-key text)
// and the running version from the app's identity. The updater itself is in update_client.h.
#pragma once

#include <memory>

#include "qv/result.h"
#include "qv/shell/app.h"
#include "qv/shell/update_client.h"

namespace qv::shell {

// The plugin "updater": keeps the options with which build_updater() makes updaters.
std::unique_ptr<Plugin> updater_plugin(UpdaterOptions options = {});

// The app runs, with everything the user sees in place: a new version on probation says so to the process
// that installed it (the StartReport state, when one is registered), and a probation that this start
// finishes for an old process that was killed (the updater plugin's probation record) passes as that
// process would have passed it: once the probation's length has gone by on the app's scheduler since the
// plugin started, and not before this report. Main thread.
void report_running(App& app);

// An updater from the app's "updater" settings and running version, with the options of its "updater"
// plugin (the defaults when it has none; a failed-update file in the app's configuration folder unless
// they name one). Any thread.
Result<Updater> build_updater(const App& app);

}  // namespace qv::shell
