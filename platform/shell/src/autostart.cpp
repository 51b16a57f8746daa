/*
 * Answers and changes the app's start at login by passing its identifier, and for enabling its
 * product name, to the entry functions.
 */
#include "qv/shell/autostart.h"

namespace qv::shell {

Result<bool> autostart_is_enabled(const App& app) {
  return autostart_entry_enabled(app.identity().identifier);
}

Status autostart_enable(const App& app) {
  return write_autostart_entry(app.identity().identifier, app.identity().product_name);
}

Status autostart_disable(const App& app) {
  return remove_autostart_entry(app.identity().identifier);
}

}  // namespace qv::shell
