// Updates of the desktop app: when checks run, what is held after a verified download, what the tray item
// "update", standard error and desktop notifications say, and when and how the held update is installed.
// The checking, downloading, verifying and installing themselves are the shell's updater.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv/clock.h"
#include "qv/result.h"
#include "qv/shell/app.h"
#include "qv/shell/invoke.h"
#include "qv/shell/menu.h"

namespace qv::desktop {

inline constexpr Duration kFirstCheckDelay = std::chrono::seconds(20);
inline constexpr Duration kCheckInterval = std::chrono::seconds(21'600);
inline constexpr Duration kCheckPoll = std::chrono::milliseconds(500);
inline constexpr int kCheckPolls = 180;
inline constexpr Duration kIdlePassInterval = std::chrono::seconds(300);
inline constexpr Duration kNotchBusyLimit = std::chrono::seconds(1'800);

struct CheckOutcome {
  // not_started: the server offers only a version whose program did not start here after it was
  // installed; refused: only one whose signed package was refused for what it held. Both are remembered
  // by the updater and neither downloaded nor offered again.
  enum class Kind { up_to_date, ready, failed, busy, not_started, refused };
  Kind kind = Kind::busy;
  // up_to_date: the running version; ready: the held version; failed: the updater's error text;
  // not_started, refused: the version.
  std::string text;
  // refused: why its package was refused.
  std::string reason{};
};

// Registers the Updates state with the tray's "update" item (a second call keeps the first state), then
// starts the idle installation loop and the periodic check.
void init_updates(shell::App& app, shell::MenuItem update_item);

// One check: Busy when another runs, Ready at once when an update is held, otherwise asks the server and
// downloads and verifies what it offers, unless it is a version that failed here (NotStarted or Refused:
// logged once a run, and a notification names it when `notify_when_current`). Blocks: runs on a task.
CheckOutcome check_and_download(shell::App& app, bool notify_when_current);

// The first check 20 s after the call, then each 21,600 s after the previous one ended.
void periodic_update_check(shell::App& app);

// check_updates: answers {"message", "ready"} once any running check has ended (at most 90 s of waiting)
// and its own check, when one was needed, is done. Never an error.
void check_updates(shell::App& app, shell::Responder responder);
// The JSON answer of check_updates for an outcome.
nlohmann::ordered_json check_updates_answer(const CheckOutcome& outcome);

// set_auto_update: stores `manual_updates` as the negation of `enabled` and saves; answers `enabled`, or
// an error with the reason when the file cannot be written (nothing changes then).
Result<nlohmann::json> set_auto_update(shell::App& app, bool enabled);

// One desktop notification. Any thread; a failure to show it is ignored.
void notify(shell::App& app, std::string_view title, std::string_view body);

// Every 300 s: installs the held update after two idle passes in a row while automatic installation is on.
void idle_install_loop(shell::App& app);

// The tray item: installs the held update and restarts, or starts a check (with notifications) when none
// is held. A failed installation is a notification; the update is dropped either way.
void install_pending_update(shell::App& app);

// install_update: installs the held update and restarts (the call is then never answered), or answers
// the error text.
void install_update(shell::App& app, shell::Responder responder);

}  // namespace qv::desktop
