// A stand-alone notch that only updates itself, for the notch's update program test: the notch's updater with
// the program's real relaunch, its clock moved on quickly. Its bundle is
// <bundle>/Contents/MacOS/<this program>, its version in <bundle>/Contents/Resources/version. Usage:
//   notch_update_probe <log file> <update origin> <public key base64>
// It appends "start <version> <pid>" first. Version 1.0.0 runs the updater's loop, idle all the time, until
// the updater ends it after installing ("exit <pid>") or the loop gives up ("failed <pid> <status>"); any
// other version ends at once.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "notch_updater.h"
#include "qv/manual_scheduler.h"
#include "qv/shell/relaunch.h"
#include "qv/sys/user_defaults.h"

int main(int argc, char** argv) {
  using namespace qv::notch;
  if (argc < 4) return 2;
  const std::string log_path = argv[1];
  auto log = [&](const std::string& line) { std::ofstream(log_path, std::ios::app) << line << "\n"; };
  const qv::shell::Relaunch own = qv::shell::read_own_launch();
  const std::string version = bundle_version_of(own.executable);
  const std::string pid = std::to_string(::getpid());
  log("start " + version + " " + pid);
  if (version != "1.0.0") return 0;

  qv::ManualScheduler scheduler;
  auto defaults = qv::sys::make_memory_defaults();
  NotchUpdater::Options options;
  options.origin = argv[2];
  options.pubkey_base64 = argv[3];
  options.executable = own.executable;
  options.version = version;
  options.cache_dir = std::filesystem::path(log_path).parent_path() / "cache";
  options.allow_loopback_http = true;
  bool ended = false;
  NotchUpdater::Hooks hooks;
  hooks.idle = [] { return true; };
  hooks.stop_voice = [] {};
  hooks.relaunch = [&own] { return qv::shell::start_detached(own); };
  hooks.terminate = [&ended] { ended = true; };
  NotchUpdater updater(scheduler, *defaults, std::move(options), std::move(hooks));
  updater.start();
  // The loop's waits pass at once; the network's replies arrive in real time.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ended && std::chrono::steady_clock::now() < give_up) {
    scheduler.run_ready();
    const auto kind = updater.status().kind;
    if (kind == NotchUpdater::Kind::checking || kind == NotchUpdater::Kind::downloading) {
      scheduler.wait_for_post(std::chrono::milliseconds(100));
    } else {
      scheduler.advance_to_next();
    }
  }
  if (!ended) {
    log("failed " + pid + " " + updater.status_text());
    return 1;
  }
  log("exit " + pid);
  return 0;
}
