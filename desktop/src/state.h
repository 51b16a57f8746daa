// The app's shared, changing data: eight state objects, each registered once with the app and found by
// its type. Every field is behind its own lock (Guarded), taken for one read or change at a time.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "guarded.h"
#include "prefs.h"
#include "qv/clock.h"
#include "qv/shell/app.h"
#include "qv/shell/menu.h"
#include "qv/shell/updater.h"

namespace qv::desktop {

// 1. The live settings record; the file is written while this lock is held.
struct State {
  explicit State(Settings s) : settings(std::move(s)) {}
  Guarded<Settings> settings;
};

// 2. A server page that a desktop notification was about, kept until the main window gains focus.
struct RememberedNotification {
  std::string url;
  TimePoint stored_at;
};
struct PendingNotification {
  Guarded<std::optional<RememberedNotification>> remembered;
};

// 3. A pending server switch. Nothing is ever sent on its signal: dropping the sending end is the
// signal, which wakes the switch's watchdog.
class SwitchSender {
 public:
  explicit SwitchSender(std::function<void()> on_drop) : on_drop_(std::move(on_drop)) {}
  SwitchSender(SwitchSender&& other) noexcept : on_drop_(std::exchange(other.on_drop_, nullptr)) {}
  SwitchSender& operator=(SwitchSender&& other) noexcept {
    if (this != &other) {
      drop();
      on_drop_ = std::exchange(other.on_drop_, nullptr);
    }
    return *this;
  }
  SwitchSender(const SwitchSender&) = delete;
  SwitchSender& operator=(const SwitchSender&) = delete;
  ~SwitchSender() { drop(); }

 private:
  void drop() {
    if (auto f = std::exchange(on_drop_, nullptr)) f();
  }
  std::function<void()> on_drop_;
};
struct ServerSwitch {
  Guarded<std::optional<SwitchSender>> pending;
};

// 4. Downloads in progress: URL -> destination path.
struct Downloads {
  Guarded<std::map<std::string, std::filesystem::path>> by_url;
};

// 5. The browser sign-in in progress. The verifier is a secret: never log it.
struct BrowserLogin {
  std::string state;
  std::string verifier;
  TimePoint started;
};
struct Pending {
  Guarded<std::optional<BrowserLogin>> login;
};

// 6. The notch app's supervision; one lock per field, never two held at once.
enum class HasNotch { unknown, yes, no };

struct NotchChild {
  pid_t pid = -1;
  std::optional<int> exit_status;  // set once reaped
  std::uint64_t run = 0;           // which start of the notch app this is; its reader carries the same
};

struct RestartWindow {
  std::uint32_t count = 0;
  TimePoint since;
};

enum class SessionStatusKind { unknown, role, needs_login };
struct SessionStatus {
  SessionStatusKind kind = SessionStatusKind::unknown;
  std::string role;  // "dono" or "pessoa" when kind is role
};
struct NotchSession {
  std::optional<std::string> origin;
  SessionStatus status;
  bool delivered = false;
};

// The tray's three notch items.
struct NotchMenuItems {
  shell::MenuItem open;      // "notch-open"
  shell::MenuItem show;      // "notch-show", a check item
  shell::MenuItem settings;  // "notch-settings"
};

class NotchAppLink;  // notch.h: how the notch's own threads reach the app

struct Notch {
  explicit Notch(TimePoint created, std::optional<NotchMenuItems> items = std::nullopt,
                 std::shared_ptr<NotchAppLink> app_link = nullptr)
      : restarts(RestartWindow{0, created}), menu(std::move(items)), link(std::move(app_link)) {}
  Guarded<std::optional<TimePoint>> busy_since;
  Guarded<int> stdin_fd{-1};  // write end of the notch app's input; -1 when none
  Guarded<HasNotch> has_notch{HasNotch::unknown};
  Guarded<std::optional<NotchChild>> child;
  Guarded<RestartWindow> restarts;
  Guarded<std::optional<NotchMenuItems>> menu;
  Guarded<NotchSession> session;
  // Not state of the notch app but plumbing of its supervision: the app as the reader threads may reach
  // it (null: they post nothing), the number of the last start, so each reader knows its own run, and the
  // reader threads not yet finished (each has posted all its work before it counts itself out).
  const std::shared_ptr<NotchAppLink> link;
  std::atomic<std::uint64_t> last_run{0};
  std::atomic<int> live_readers{0};
  // Told whenever a reader counts itself out (under `readers_mu`).
  std::mutex readers_mu;
  std::condition_variable readers_done;
};

// 7. Update checks: the tray's "update" item (no lock of its own: the shell carries its text to the menus),
// the verified download waiting to be installed, and whether a check runs. `pending` may be taken while
// `checking` is held, never the other way round.
struct DownloadedUpdate {
  shell::UpdateRecord update;  // as the updater's check returned it
  std::string bytes;           // the whole package, already verified
};
struct Updates {
  explicit Updates(shell::MenuItem item) : update_item(std::move(item)) {}
  const shell::MenuItem update_item;
  Guarded<std::optional<DownloadedUpdate>> pending;
  Guarded<bool> checking{false};
  // The version that failed here (did not start, or was refused), once a check of this run has said that
  // it is not fetched again.
  Guarded<std::string> not_started_logged;
};

// 8. The tray's "autostart" check item. No lock of its own: the shell carries each change of the mark to
// the menus on the main thread.
struct AutostartItem {
  shell::MenuItem item;
};

// Lookups. Those that answer a pointer tolerate a missing object; the others stop the process.
// The app keeps every object for its whole life, so the shared pointers only save a lookup's reference.
std::shared_ptr<State> app_state(const shell::App& app);
std::shared_ptr<PendingNotification> pending_notification_state(const shell::App& app);  // may be null
std::shared_ptr<ServerSwitch> server_switch_state(const shell::App& app);
std::shared_ptr<Downloads> downloads_state(const shell::App& app);  // may be null
std::shared_ptr<Pending> login_state(const shell::App& app);
std::shared_ptr<Notch> notch_state(const shell::App& app);  // may be null
std::shared_ptr<Updates> updates_state(const shell::App& app);

// Registers the five objects that setup creates before anything else.
void register_initial_states(shell::App& app, Settings settings);

}  // namespace qv::desktop
