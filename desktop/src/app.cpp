#include "app.h"

#include "commands.h"
#include "main_window.h"
#include "notch.h"
#include "qv/shell/deep_link.h"
#include "qv/shell/notification.h"
#include "qv/shell/opener.h"
#include "qv/shell/single_instance.h"
#include "qv/shell/updater.h"
#include "qv/shell/window_state.h"
#include "state.h"

namespace qv::desktop {

void assemble(shell::AppBuilder& builder, shell::UpdaterOptions updater) {
  // Plugins start in this order, before the setup hook: the single-instance guard first, so a second
  // launch ends before anything else starts.
  builder.plugin(shell::single_instance_plugin(on_second_instance));
  builder.plugin(shell::deep_link_plugin());
  builder.plugin(shell::updater_plugin(std::move(updater)));
  builder.plugin(shell::opener_plugin());
  builder.plugin(shell::notification_plugin());
  builder.plugin(shell::window_state_plugin({".window-state.json", shell::state_flags::all}));
  // Then, with its feature: login items.
  builder.invoke_handler(invoke_handler);
  builder.setup(setup);
  builder.on_window_event(on_window_event);
}

void on_second_instance(shell::App& app, std::vector<std::string> /*args*/, std::string /*cwd*/) {
  show_main_window(app);
}

void on_run_event(shell::App& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::exit) return;
  // Tells a running notch app to quit and closes its input; nothing before the notch supervision began.
  notch_at_exit(app);
  // The new program of a restart starts a notch app of its own: this one has ended first.
  if (app.restart_requested()) (void)wait_for_notch_end(app, kNotchEndWait);
}

}  // namespace qv::desktop
