// The updater of a notch app that runs alone: a check 30 s after start and then every 72 idle tests of
// 300 s, the download and signature check of what the server offers, and the installation with a
// relaunch, either when the user asks or by itself at the second idle test in a row.
//
// The check, the package's signature, the unpacking and the exchange of the bundle folder are the shell's
// updater (qv/shell/update_client.h); docs/updates.md describes the server's side. Everything here runs on
// the main thread; the network work runs on a thread of its own and posts its result back.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "change_signal.h"
#include "qv/clock.h"
#include "qv/http.h"
#include "qv/shell/folder_hold.h"
#include "qv/shell/update_client.h"
#include "qv/shell/update_probation.h"
#include "qv/sys/user_defaults.h"
#include "voice_controller.h"

namespace qv::notch {

inline constexpr Duration kFirstUpdateCheckDelay = std::chrono::seconds(30);
inline constexpr Duration kIdleTestInterval = std::chrono::seconds(300);
inline constexpr int kIdleTestsPerCheck = 72;
inline constexpr std::string_view kAutoUpdateKey = "notch.autoUpdate";
// The notch's name at the update server.
inline constexpr std::string_view kNotchUpdateTarget = "notch-linux";

// Whether this program runs from a notch bundle of its own ("<name>.app/Contents/MacOS/<program>"). A
// notch inside the desktop app's bundle (Contents/Library/Helpers/) is the desktop's helper and is
// updated with it, so it does not count.
bool runs_from_own_bundle(const std::filesystem::path& executable);

// The running version: the bundle's version file (its first line) when it has one, else "dev".
std::string bundle_version_of(const std::filesystem::path& executable);

// Whether the notch counts as idle for installing: panel closed, voice off, no live answer, no upload.
bool counts_as_idle(bool panel_open, VoiceController::State voice, bool live_running, bool uploading);

class NotchUpdater {
 public:
  enum class Kind { idle, checking, up_to_date, downloading, ready, failed };
  struct Status {
    Kind kind = Kind::idle;
    // downloading, ready: the version; failed: the message; checking: empty, or why the updater checks
    // again by itself (the waiting package vanished)
    std::string text;
    bool operator==(const Status&) const = default;
  };

  struct Options {
    // "https://<host>": the update server's origin.
    std::string origin;
    std::string pubkey_base64;
    // The running program (<bundle>/Contents/MacOS/VeskNotch).
    std::filesystem::path executable;
    // The running version; "dev" when the bundle has none.
    std::string version = "dev";
    // Where downloaded packages wait, each in a private folder of its own, held while it is in use.
    std::filesystem::path cache_dir;
    // Plain http to a loopback host (tests' own update servers).
    bool allow_loopback_http = false;
    // The least the update host must send, for the check and the download.
    http::MinRate min_rate = shell::kUpdateMinRate;
    // Where the versions that failed here are remembered, so they are never fetched again.
    std::filesystem::path failed_update_file;
    // What that file could not keep in this run (qv/shell/failed_updates.h).
    std::shared_ptr<shell::UnsavedFailedUpdates> unsaved_failures =
        std::make_shared<shell::UnsavedFailedUpdates>();
    // How long a new version has to show that it runs before the previous bundle is removed.
    Duration probation = std::chrono::seconds(15);
    // Tests: a descriptor whose readability ends the probation in place of its timer (UpdaterOptions).
    int probation_end_fd = -1;
    // Tests: called after each step of the installation that leaves something on disk (UpdaterOptions).
    std::function<void()> after_install_step;
  };

  struct Hooks {
    // The notch is idle now (counts_as_idle of the live state).
    std::function<bool()> idle;
    // Ends a voice conversation before the app quits.
    std::function<void()> stop_voice;
    // Starts the new version's program on probation (qv/shell/update_probation.h), taking `installed`
    // (moved from) to watch it once the app has ended; the error text when it cannot start it, `installed`
    // then left as it was.
    std::function<qv::Status(shell::InstalledUpdate& installed)> relaunch;
    // Ends the app through its normal exit path.
    std::function<void()> terminate;
  };

  // `scheduler` runs on the main thread and times the waits between checks and idle tests.
  NotchUpdater(Scheduler& scheduler, sys::UserDefaults& defaults, Options options, Hooks hooks);
  // A package that still waits is removed: it would otherwise stay in the cache for good.
  ~NotchUpdater();
  NotchUpdater(const NotchUpdater&) = delete;
  NotchUpdater& operator=(const NotchUpdater&) = delete;

  // At start, before anything shows: finishes a probation of this bundle that the old process could not
  // (qv/shell/update_probation.h). When it answers `rolled_back`, the previous version is back in the
  // bundle and the caller starts it and ends.
  shell::ResumedProbation resume_probation() const;
  // Starts the periodic loop, once, after removing what earlier runs left in the cache and beside the
  // bundle (what another running copy holds stays); nothing when the program does not run from its own
  // bundle.
  void start();
  // One check, download and verification; returns at once, the result arrives on the scheduler.
  void check();
  // Installs the waiting package and relaunches; nothing when none waits. A package that vanished from
  // the disk is said and fetched again at once. When the new version cannot be started at all, the
  // previous one is put back, remembered, and this one keeps running.
  void install();

  const Status& status() const { return status_; }
  std::string status_text() const;
  // Whether the check button and the menus may offer a check or an installation at all.
  bool can_update() const { return runs_from_own_bundle(options_.executable); }
  const std::string& version() const { return options_.version; }
  Duration probation() const { return options_.probation; }
  bool auto_update() const { return auto_; }
  void set_auto_update(bool on);
  int idle_checks() const { return idle_checks_; }
  // The package that waits for installation, if any.
  const std::optional<std::filesystem::path>& downloaded() const { return downloaded_; }

  // Told after every change of status, auto, the waiting package or the idle count.
  ChangeSignal<> changed;

 private:
  struct Fetched;
  Result<shell::Updater> make_updater() const;
  void set_status(Status status);
  void loop_check();
  void loop_idle_test(int left);
  void finish(std::shared_ptr<Fetched> fetched);
  void auto_install_if_idle();
  void forget_download();
  void start_check(std::string reason);
  void download_vanished();
  bool waiting_is_newer() const;
  void remove_stale_downloads();

  Scheduler& scheduler_;
  sys::UserDefaults& defaults_;
  Options options_;
  Hooks hooks_;
  Status status_;
  bool auto_ = true;
  int idle_checks_ = 0;
  bool started_ = false;
  // A check runs on the worker (its status may still say `ready` while an equal version waits).
  bool busy_ = false;
  std::optional<std::filesystem::path> downloaded_;
  // The hold on the folder of `downloaded_`: another copy's start-up sweep leaves it alone.
  shell::FolderHold download_hold_;
  // A check to start again, with its reason, once the running one has ended.
  std::optional<std::string> recheck_;
  std::optional<shell::UpdateRecord> record_;
  std::optional<shell::Updater> updater_;
  // The version that failed here, once a check of this run has said that it is not fetched again.
  std::string not_fetched_logged_;
  // The loop's next step once the running check has ended.
  std::function<void()> after_check_;
  std::thread worker_;
  // The folder of a package the worker has handed over but the main thread has not taken yet.
  std::mutex handed_over_mutex_;
  std::optional<shell::HeldFolder> handed_over_;
  http::CancelPtr cancel_ = std::make_shared<http::CancelToken>();
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// The app runs with its notch window and status item in place: the process that installed this version
// hears so (`report`), and a probation that this start finishes for an old process that was killed
// (`record`, when it holds one) passes as that process would have passed it: `probation` after this
// program's start (`started`, on `scheduler`'s clock), and not before now. `record` must outlive the
// timers of `scheduler`.
void report_running(Scheduler& scheduler, shell::StartReport& report, shell::ProbationRecord& record,
                    TimePoint started, Duration probation);

// The app's two schedulers on its main loop: `uptime` stops while the machine sleeps, `boottime` goes on.
struct AppSchedulers {
  Scheduler& uptime;
  Scheduler& boottime;
};

// The updater of a notch run alone from `executable`: the build's update server and key, the running
// bundle's version, packages in the user's cache folder; `handed`: the versions that failed in the run
// before this one and that its failed-update file could not keep.
std::unique_ptr<NotchUpdater> make_standalone_updater(AppSchedulers schedulers, sys::UserDefaults& defaults,
                                                      const std::filesystem::path& executable,
                                                      NotchUpdater::Hooks hooks,
                                                      shell::FailedUpdates handed = {});

}  // namespace qv::notch
