// A desktop app on the headless backend with the notch supervision in place, starting the fake notch app
// (testing/fake_notch) as its notch app: the app's bundle folder comes through QEL_VESK_NOTCH_APP, the
// fake's script and log are files of the test. Its own configuration folder and bundle identifier keep
// tests apart.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "main_window.h"
#include "navigation.h"
#include "notch.h"
#include "qv/desktop/config/assets.h"
#include "qv/desktop/config/context.h"
#include "qv/manual_scheduler.h"
#include "qv/shell/app.h"
#include "qv/shell/headless.h"
#include "qv/testing/temp_dir.h"
#include "remote_capabilities.h"
#include "settings_store.h"
#include "state.h"
#include "test_app.h"

namespace qv::desktop::testing {

inline constexpr auto kWaitLimit = std::chrono::seconds(30);

struct NotchStartOptions {
  bool init_notch = true;  // false: the test registers a `Notch` of its own
};

class NotchHarness {
 public:
  using Options = NotchStartOptions;

  NotchHarness() {
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    // Private as a login session's runtime folder is; the single-instance guard keeps its socket here.
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    ::setenv(kNotchAppEnv, QV_FAKE_NOTCH_APP, 1);
    ::setenv("FAKE_NOTCH_LOG", log_path().c_str(), 1);
    ::unsetenv("FAKE_NOTCH_SCRIPT");
    // As the app does once its notch supervision starts (tests of a hand-made `Notch` skip that start).
    ::signal(SIGPIPE, SIG_IGN);
    static std::atomic<int> counter{0};
    identifier_ = "test.qelvesk.notch.p" + std::to_string(::getpid()) + "n" + std::to_string(counter++);
  }

  ~NotchHarness() {
    if (app_) {
      // As at the app's exit: the notch app gets "quit"; its reader then ends with it.
      notch_at_exit(*app_);
      if (auto notch = notch_state(*app_)) {
        if (!wait_for([&] { return notch->live_readers.load() == 0; })) {
          ADD_FAILURE() << "a notch reader thread is still running";
        }
      }
      app_.reset();
    }
    // Later tests in this process must not start this fake notch, nor with a script that is gone.
    ::unsetenv(kNotchAppEnv);
    ::unsetenv("FAKE_NOTCH_SCRIPT");
    ::unsetenv("FAKE_NOTCH_LOG");
  }

  std::filesystem::path root() const { return root_; }
  std::filesystem::path log_path() const { return root_ / "fake-notch.log"; }
  std::filesystem::path settings_file() const { return root_ / identifier_ / "settings.json"; }

  void write_settings(std::string_view text) {
    std::filesystem::create_directories(settings_file().parent_path());
    std::ofstream(settings_file(), std::ios::binary) << text;
  }
  std::optional<Settings> saved_settings() const { return parse_settings(read_file(settings_file())); }

  // The fake's script for every later start.
  void script(std::string_view text) {
    const auto path = root_ / "fake-notch.script";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::setenv("FAKE_NOTCH_SCRIPT", path.c_str(), 1);
  }

  // Builds the app and runs a setup that does what the app's setup does for the notch: the states, the
  // server's runtime grants, the main window (on the server's start page or the local start page), the
  // three notch items, init_notch.
  ::testing::AssertionResult start(Options options = {}) {
    auto builder = shell::AppBuilder::make_default();
    if (!builder) return ::testing::AssertionFailure() << builder.error();
    builder->invoke_handler(invoke_handler);
    builder->setup([options](shell::App& app) -> Status {
      register_initial_states(app, load_settings(app));
      if (auto server = configured_server(app)) add_remote_capabilities(app, *server);
      shell::WindowOptions main;
      main.label = "main";
      main.url = first_page(app);
      if (auto w = app.create_window(std::move(main)); !w) return fail(w.error());
      if (!options.init_notch) return {};
      auto items = make_notch_menu_items(app);
      if (!items) return fail(items.error());
      init_notch(app, std::move(*items));
      return {};
    });
    auto backend = std::make_unique<shell::HeadlessBackend>(scheduler_);
    backend_ = backend.get();
    auto app = build_test_app(std::move(*builder), identifier_, std::move(backend));
    if (!app) return ::testing::AssertionFailure() << app.error();
    app_ = std::move(*app);
    started_at_ = scheduler_.now();
    if (auto launched = app_->launch(); !launched) return ::testing::AssertionFailure() << launched.error();
    return ::testing::AssertionSuccess();
  }

  shell::App& app() { return *app_; }
  // Destroys the app as a failed start does: without the exit event.
  void destroy_app() { app_.reset(); }
  shell::HeadlessBackend& backend() { return *backend_; }
  ManualScheduler& scheduler() { return scheduler_; }
  TimePoint started_at() const { return started_at_; }
  std::shared_ptr<Notch> notch() { return app_->expect_state<Notch>(); }

  // Runs the main thread's work until `done` holds, waiting (in real time, bounded) for what the notch
  // app's reader posts. Never moves the clock.
  bool wait_for(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
      scheduler_.run_ready();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      scheduler_.wait_for_post(std::chrono::milliseconds(20));
    }
  }

  // Waits until no notch app runs and its reader has finished, then runs what the reader posted.
  ::testing::AssertionResult settle() {
    auto n = notch();
    if (!wait_for([&] { return n->live_readers.load() == 0 && !child(); })) {
      return ::testing::AssertionFailure() << "the notch app's run did not end";
    }
    scheduler_.run_ready();
    return ::testing::AssertionSuccess();
  }

  std::optional<NotchChild> child() {
    return notch()->child.with([](std::optional<NotchChild>& c) { return c; }).value();
  }
  HasNotch has_notch() {
    return *notch()->has_notch.with([](HasNotch& h) { return h; });
  }
  RestartWindow restarts() {
    return *notch()->restarts.with([](RestartWindow& w) { return w; });
  }
  NotchSession session() {
    return *notch()->session.with([](NotchSession& s) { return s; });
  }
  NotchMenuItems menu() {
    return **notch()->menu.with([](std::optional<NotchMenuItems>& m) { return m; });
  }

  // The fake's log, one entry a line.
  std::vector<std::string> log() const {
    std::vector<std::string> entries;
    std::istringstream in(read_file(log_path()));
    for (std::string line; std::getline(in, line);) entries.push_back(line);
    return entries;
  }
  // Entries that begin with `prefix`.
  std::vector<std::string> log_entries(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& e : log()) {
      if (e.starts_with(prefix)) out.push_back(e);
    }
    return out;
  }
  std::size_t starts() const { return log_entries("start ").size(); }
  // Lines the fake received, in order.
  std::vector<std::string> received() const {
    std::vector<std::string> out;
    for (auto& e : log_entries("recv\t")) out.push_back(e.substr(5));
    return out;
  }

  // Waits for the fake's log to hold `entry` (the fake writes it from its own process).
  bool wait_for_log(std::string_view entry) {
    return wait_for([&] {
      for (auto& e : log()) {
        if (e == entry) return true;
      }
      return false;
    });
  }

  static std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  // First, so that it goes last, after the app and the fake notch app it started.
  qv::testing::TempDir dir_{"qv-notch"};
  std::filesystem::path root_ = dir_.path();
  std::string identifier_;
  ManualScheduler scheduler_;
  TimePoint started_at_;
  shell::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::App> app_;
};

inline std::string settings_with_server(std::string_view url, bool notch_off = false) {
  return std::string(R"({"server_url": ")") + std::string(url) + R"(", "notch_off": )" +
         (notch_off ? "true" : "false") + "}";
}

}  // namespace qv::desktop::testing
