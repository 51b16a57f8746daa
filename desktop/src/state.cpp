/*
 * Finds the app's shared state objects by type and registers the five that exist from the start.
 * Lookups through expect_state need their object registered beforehand, while those through state
 * may answer null and leave that check to the caller.
 */
#include "state.h"

namespace qv::desktop {

std::shared_ptr<State> app_state(const shell::App& app) {
  return app.expect_state<State>();
}
std::shared_ptr<PendingNotification> pending_notification_state(const shell::App& app) {
  return app.state<PendingNotification>();
}
std::shared_ptr<ServerSwitch> server_switch_state(const shell::App& app) {
  return app.expect_state<ServerSwitch>();
}
std::shared_ptr<Downloads> downloads_state(const shell::App& app) {
  return app.state<Downloads>();
}
std::shared_ptr<Pending> login_state(const shell::App& app) {
  return app.expect_state<Pending>();
}
std::shared_ptr<Notch> notch_state(const shell::App& app) {
  return app.state<Notch>();
}
// Updates is registered by init_updates and not by register_initial_states, so this lookup must
// come after that call.
std::shared_ptr<Updates> updates_state(const shell::App& app) {
  return app.expect_state<Updates>();
}

void register_initial_states(shell::App& app, Settings settings) {
  app.manage(std::make_shared<State>(std::move(settings)));
  app.manage(std::make_shared<PendingNotification>());
  app.manage(std::make_shared<ServerSwitch>());
  app.manage(std::make_shared<Downloads>());
  app.manage(std::make_shared<Pending>());
}

}  // namespace qv::desktop
