// A small program that updates itself, for update_restart_test. Its bundle folder is
// <bundle>/Contents/MacOS/<this program>, its version is in <bundle>/Contents/Resources/version. Usage:
//   shell_update_probe <identifier> <log file> <endpoint template> <public key base64> <probation ms>
//                      [<descriptor whose readability ends the probation>] [recheck] [fds]
// It appends "start <version> <pid>" once setup runs (so the single-instance guard let it through) and
// "exit <pid>" on its exit path. Version 1.0.0, on its first start (the log holds no line yet), checks,
// downloads and installs an update and restarts, as the desktop app does, with the given probation.
// Any other start reports that it runs on the loop's first turn and ends, unless its bundle says otherwise
// (qv/testing/update_probes.h). With the argument "recheck", a later start of 1.0.0 asks the server
// again instead and appends "failed <version>" when what it offers is remembered as failed here, or
// "offered <version>", before it ends. With "fds", every start appends "fds" and what it holds at
// descriptors 0, 1 and 2 ("-" for a closed one), apart by tabs, once setup runs.
// Like the programs, it is known to the updater by a fixed name, "shell_update_probe", which a launcher of
// that name that execs the probe under another name keeps.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "qv/log.h"
#include "qv/manual_scheduler.h"
#include "qv/shell/headless.h"
#include "qv/shell/single_instance.h"
#include "qv/shell/update_probation.h"
#include "qv/shell/updater.h"
#include "qv/testing/update_probes.h"

namespace {

std::string g_log;

void log(const std::string& line) {
  std::ofstream(g_log, std::ios::app) << line << "\n";
}

// What descriptors 0 to 2 are open on, as /proc names it.
std::string standard_descriptors() {
  std::string out = "fds";
  for (int fd = 0; fd <= 2; ++fd) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    out += "\t" + (ec ? std::string("-") : target.string());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  qv::open_closed_standard_descriptors();
  auto report = std::make_shared<qv::shell::StartReport>(qv::shell::StartReport::take_from_environment());
  qv::shell::FailedUpdates handed = qv::shell::take_failed_updates_from_environment();
  const pid_t watcher = report->expected() ? ::getppid() : 0;
  if (argc < 6) return 2;
  g_log = argv[2];
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  const auto resources = exe.parent_path().parent_path() / "Resources";
  std::ifstream version_file(resources / "version");
  std::string version((std::istreambuf_iterator<char>(version_file)), std::istreambuf_iterator<char>());
  const auto release = qv::testing::ProbeRelease::of_bundle_resources(resources);
  const std::string pid = std::to_string(::getpid());
  const bool first_start = !std::filesystem::exists(g_log);
  bool recheck = false;
  bool fds = false;
  int probation_end_fd = -1;
  for (int i = 6; i < argc; ++i) {
    if (std::string_view(argv[i]) == "recheck") {
      recheck = true;
    } else if (std::string_view(argv[i]) == "fds") {
      fds = true;
    } else {
      probation_end_fd = std::stoi(argv[i]);
    }
  }

  qv::ManualScheduler scheduler;
  auto builder = qv::shell::AppBuilder::make_default();
  if (!builder) return 2;
  builder->plugin(
      qv::shell::single_instance_plugin([](qv::shell::App&, std::vector<std::string>, std::string) {}));
  qv::shell::UpdaterOptions options;
  options.allow_loopback_http = true;
  options.executable_name = "shell_update_probe";
  options.probation = std::chrono::milliseconds(std::stoi(argv[5]));
  options.unsaved_failures = std::make_shared<qv::shell::UnsavedFailedUpdates>(std::move(handed));
  options.probation_end_fd = probation_end_fd;
  builder->plugin(qv::shell::updater_plugin(options));
  builder->setup([&](qv::shell::App& app) {
    log("start " + version + " " + pid);
    if (fds) log(standard_descriptors());
    if (version == "1.0.0" && !first_start && recheck) {
      app.spawn([&app] {
        auto updater = qv::shell::build_updater(app);
        auto found = updater ? updater->check() : qv::fail(updater.error());
        if (!found) {
          log("error " + found.error());
        } else if (!*found) {
          log("error no update");
        } else {
          const std::string& offered = (*found)->version;
          log((updater->failed_update(offered) ? "failed " : "offered ") + offered);
        }
        app.exit(0);
      });
      return qv::Status{};
    }
    if (version != "1.0.0" || !first_start) {
      if (release.exits_at_once()) {
        app.exit(1);
      } else if (!release.hangs()) {
        app.post([&] {
          qv::shell::report_running(app);
          release.after_report(watcher);
          app.exit(0);
        });
      }
      return qv::Status{};
    }
    app.spawn([&app] {
      auto give_up = [&app](const std::string& why) {
        log("error " + why);
        app.exit(1);
      };
      auto updater = qv::shell::build_updater(app);
      if (!updater) return give_up(updater.error());
      auto found = updater->check();
      if (!found) return give_up(found.error());
      if (!*found) return give_up("no update");
      auto bytes = updater->download(**found);
      if (!bytes) return give_up(bytes.error());
      auto installed = updater->install_keeping_previous(**found, *bytes);
      if (!installed) return give_up(installed.error());
      app.restart(std::move(*installed));
    });
    return qv::Status{};
  });
  qv::shell::Context context;
  context.identity = {"probe", version, argv[1]};
  context.plugin_settings["updater"] = {{"endpoints", {argv[3]}}, {"pubkey", argv[4]}};
  auto app =
      std::move(*builder).build(std::move(context), std::make_unique<qv::shell::HeadlessBackend>(scheduler));
  if (!app) return 2;
  (*app)->manage(std::move(report));
  const int code = (*app)->run([&](qv::shell::App&, const qv::shell::RunEvent&) { log("exit " + pid); });
  app->reset();
  return code;
}
