#include "server_switch.h"

#include <memory>

#include "browser_login.h"
#include "main_window.h"
#include "navigation.h"
#include "notch.h"
#include "page_scripts.h"
#include "remote_capabilities.h"
#include "settings_store.h"
#include "state.h"

namespace qv::desktop {
namespace {

// The receiving end of one switch: whichever comes first, the dropped sender or the time-out, forgets
// the server; the other finds the switch finished. Lives on the main thread.
class SwitchWatch {
 public:
  explicit SwitchWatch(shell::App& app) : app_(app) {}
  void finish() {
    if (finished_) return;
    finished_ = true;
    take_switch_sender(app_);
    forget_server(app_);
  }
  // The switch was ended by other means; a later wake-up does nothing.
  void disarm() { finished_ = true; }

 private:
  shell::App& app_;
  bool finished_ = false;
};

bool shows_server(shell::App& app) {
  auto server = configured_server(app);
  auto main = app.get_window(kMainWindow);
  if (!server || !main) return false;
  auto current = main->url();
  if (!current) return false;
  auto address = Url::parse(*current);
  return address && address->origin() == server->origin();
}

}  // namespace

Result<nlohmann::json> change_server(shell::App& app) {
  if (auto settings = app.get_window(kSettingsWindow)) (void)settings->close();
  begin_server_switch(app);
  return nullptr;
}

void begin_server_switch(shell::App& app) {
  if (!shows_server(app)) {
    forget_server(app);
    return;
  }
  auto watch = std::make_shared<SwitchWatch>(app);
  auto state = server_switch_state(app);
  const bool armed = state->pending.with_or_die("ServerSwitch", [&](std::optional<SwitchSender>& pending) {
    if (pending) return false;  // the switch under way completes by itself
    // Dropping the sender hands the wake-up to the main thread, whichever thread drops it.
    pending.emplace([&app, watch] { app.post([watch] { watch->finish(); }); });
    return true;
  });
  if (!armed) return;

  auto main = app.get_window(kMainWindow);
  const bool evaluated = main && main->eval(session_end_snippet()).ok();
  if (!evaluated) {
    watch->disarm();
    take_switch_sender(app);
    forget_server(app);
    return;
  }
  app.scheduler().post_after(kSwitchTimeout, [watch] { watch->finish(); });
}

void take_switch_sender(shell::App& app) {
  auto state = server_switch_state(app);
  std::optional<SwitchSender> taken =
      state->pending.with_or_die("ServerSwitch", [](std::optional<SwitchSender>& pending) {
        std::optional<SwitchSender> out = std::move(pending);
        pending.reset();
        return out;
      });
  // Dropped here, after the lock.
}

Result<nlohmann::json> server_switch_ready(shell::App& app) {
  take_switch_sender(app);
  return nullptr;
}

void forget_server(shell::App& app) {
  const auto former = configured_server(app);
  app_state(app)->settings.with([&](Settings& s) {
    s.server_url.reset();
    s.member_area = false;
    (void)save_settings(app, s);  // no one to answer; the line on standard error tells
  });
  // The former server's pages can no longer reach the notch session or the browser.
  if (former) remove_remote_capabilities(app, *former);
  clear_pending_notification(app);
  // A sign-in started on the former server must not complete against the next one.
  forget_browser_login(app);
  logout_helper(app);
  if (auto main = app.get_window(kMainWindow)) (void)main->navigate(local_start_url().href());
  show_main_window(app);
}

}  // namespace qv::desktop
