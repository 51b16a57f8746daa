// A stand-alone notch that only updates itself, for the notch's update program test: the notch's updater with
// the program's real relaunch on probation, its clock moved on quickly. Its bundle is
// <bundle>/Contents/MacOS/<this program>, its version in <bundle>/Contents/Resources/version. Usage:
//   notch_update_probe <log file> <update origin> <public key base64> <probation ms> <checks>
//                      [<descriptor whose readability ends the probation>]
// It appends "start <version> <pid>" first. Version 1.0.0 runs the updater's loop, idle all the time, and
// appends "check <pid> <status text>" as each check ends. It ends when the updater ends it after installing
// ("exit <pid>", then the probation is watched) or when the loop would start check number <checks> + 1
// ("idle <pid> <status text>"); a start after eight others ends at once ("loop <pid>"). A failed-update
// file beside the log file remembers a version that did not start (or, when it cannot be written, the
// process that puts the previous version back hands it on). Any other version reports that it runs
// and ends ("exit <pid>"), unless its bundle says otherwise (qv/testing/update_probes.h). Every start first
// finishes a probation that an old process left, as the app does: a version put back starts again
// ("rolled-back <pid>").
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "notch_updater.h"
#include "qv/log.h"
#include "qv/manual_scheduler.h"
#include "qv/shell/relaunch.h"
#include "qv/shell/update_probation.h"
#include "qv/sys/user_defaults.h"
#include "qv/testing/update_probes.h"

int main(int argc, char** argv) {
  using namespace qv::notch;
  qv::open_closed_standard_descriptors();
  qv::shell::StartReport report = qv::shell::StartReport::take_from_environment();
  qv::shell::FailedUpdates handed = qv::shell::take_failed_updates_from_environment();
  const pid_t watcher = report.expected() ? ::getppid() : 0;
  if (argc < 6) return 2;
  const std::string log_path = argv[1];
  auto log = [&](const std::string& line) { std::ofstream(log_path, std::ios::app) << line << "\n"; };
  const qv::shell::Relaunch own = qv::shell::read_own_launch();
  const std::string version = bundle_version_of(own.executable);
  const std::string pid = std::to_string(::getpid());
  log("start " + version + " " + pid);

  qv::ManualScheduler scheduler;
  auto defaults = qv::sys::make_memory_defaults();
  NotchUpdater::Options options;
  options.origin = argv[2];
  options.pubkey_base64 = argv[3];
  options.executable = own.executable;
  options.version = version;
  const auto folder = std::filesystem::path(log_path).parent_path();
  options.cache_dir = folder / "cache";
  options.failed_update_file = folder / "failed-update.json";
  options.unsaved_failures = std::make_shared<qv::shell::UnsavedFailedUpdates>(std::move(handed));
  options.probation = std::chrono::milliseconds(std::stoi(argv[4]));
  if (argc > 6) options.probation_end_fd = std::stoi(argv[6]);
  options.allow_loopback_http = true;
  NotchUpdater starting(scheduler, *defaults, options, NotchUpdater::Hooks{});
  qv::shell::ResumedProbation resumed = starting.resume_probation();
  if (resumed.outcome == qv::shell::ResumedProbation::Outcome::rolled_back) {
    log("rolled-back " + pid);
    return qv::shell::start_detached({resumed.program, own.args}, resumed.hand_on) ? 0 : 1;
  }

  if (version != "1.0.0") {
    const auto release = qv::testing::ProbeRelease::of_bundle_resources(
        own.executable.parent_path().parent_path() / "Resources");
    if (release.exits_at_once()) return 1;
    if (release.hangs()) {
      for (;;) ::pause();
    }
    // As the app's updater starts before the app reports: what earlier runs left is swept.
    starting.start();
    report.send();
    resumed.record.reported();
    release.after_report(watcher);
    log("exit " + pid);
    resumed.record.quit();
    return 0;
  }

  // A release fetched and installed again at every start would go on for good: a run ends after a few.
  int starts = 0;
  for (const std::string& line : qv::testing::lines_of(log_path)) starts += line.rfind("start ", 0) == 0;
  if (starts > 8) {
    log("loop " + pid);
    return 1;
  }

  const int checks = std::stoi(argv[5]);
  bool ended = false;
  std::optional<qv::shell::UpdateProbation> probation;
  NotchUpdater::Hooks hooks;
  hooks.idle = [] { return true; };
  hooks.stop_voice = [] {};
  hooks.relaunch = [&own, &probation](qv::shell::InstalledUpdate& installed) -> qv::Status {
    auto started = qv::shell::UpdateProbation::start(own, installed);
    if (!started) return qv::fail(started.error());
    probation = std::move(*started);
    return {};
  };
  hooks.terminate = [&ended] { ended = true; };
  {
    NotchUpdater updater(scheduler, *defaults, std::move(options), std::move(hooks));
    bool checking = false;
    updater.changed.connect([&] {
      const auto kind = updater.status().kind;
      const bool now = kind == NotchUpdater::Kind::checking || kind == NotchUpdater::Kind::downloading;
      if (checking && !now) log("check " + pid + " " + updater.status_text());
      checking = now;
    });
    updater.start();
    // Up to the moment before check number <checks> + 1 would start.
    const qv::TimePoint stop_at = scheduler.now() + kFirstUpdateCheckDelay +
                                  checks * kIdleTestsPerCheck * kIdleTestInterval - std::chrono::seconds(1);
    // The loop's waits pass at once; the network's replies arrive in real time.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < give_up) {
      scheduler.run_ready();
      if (ended) break;
      if (checking) {
        scheduler.wait_for_post(std::chrono::milliseconds(100));
      } else if (scheduler.pending_timers() == 0 || scheduler.next_deadline() > stop_at) {
        break;
      } else {
        scheduler.advance_to_next();
      }
    }
    if (!ended) {
      log("idle " + pid + " " + updater.status_text());
      return std::chrono::steady_clock::now() < give_up ? 0 : 1;
    }
  }
  log("exit " + pid);
  probation->finish("notch");
  return 0;
}
