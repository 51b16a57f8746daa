// An app assembled exactly as the program assembles it, on the headless backend, with its own
// configuration folder (XDG_CONFIG_HOME) and its own bundle identifier, so tests never meet each other.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app.h"
#include "qv/desktop/config/assets.h"
#include "qv/desktop/config/build_settings.h"
#include "qv/desktop/config/context.h"
#include "qv/manual_scheduler.h"
#include "qv/shell/app.h"
#include "qv/shell/headless.h"
#include "qv/shell/update_probation.h"
#include "qv/shell/updater.h"
#include "qv/testing/temp_dir.h"
#include "state.h"
#include "test_app.h"

namespace qv::desktop::testing {

class DesktopApp {
 public:
  DesktopApp() {
    ::setenv("XDG_CONFIG_HOME", root_.path().c_str(), 1);
    // Private as a login session's runtime folder is; the single-instance guard keeps its socket here.
    ::setenv("XDG_RUNTIME_DIR", root_.path().c_str(), 1);
    static std::atomic<int> counter{0};
    identifier_ = "test.qelvesk.p" + std::to_string(::getpid()) + "n" + std::to_string(counter++);
  }
  // The app goes first; the folder, the first member, goes last.
  ~DesktopApp() { app_.reset(); }

  std::filesystem::path config_dir() const { return root_.path() / identifier_; }
  std::filesystem::path settings_file() const { return config_dir() / "settings.json"; }

  // Puts a settings file in place before the app starts.
  void write_settings(std::string_view text) {
    std::filesystem::create_directories(config_dir());
    std::ofstream(settings_file(), std::ios::binary) << text;
  }
  std::optional<std::string> read_settings() const {
    std::ifstream in(settings_file(), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The updater asks this server (a loopback one: `options` allow its plain http) and checks with this key.
  void use_update_server(std::string endpoint_template, std::string pubkey_base64,
                         shell::UpdaterOptions options) {
    update_endpoint_ = std::move(endpoint_template);
    update_pubkey_ = std::move(pubkey_base64);
    updater_options_ = std::move(options);
  }

  // The report that run() hands the app when this program is a new version on probation.
  void give_start_report(shell::StartReport report) { start_report_ = std::move(report); }

  // Builds the app as run() does and runs its plugins and the setup hook.
  ::testing::AssertionResult start() {
    auto builder = shell::AppBuilder::make_default();
    if (!builder) return ::testing::AssertionFailure() << builder.error();
    assemble(*builder, updater_options_);
    auto backend = std::make_unique<shell::HeadlessBackend>(scheduler_);
    backend_ = backend.get();
    auto app =
        build_test_app(std::move(*builder), identifier_, std::move(backend), [this](shell::Context& c) {
          if (update_endpoint_.empty()) return;
          c.plugin_settings["updater"]["endpoints"] = nlohmann::json::array({update_endpoint_});
          c.plugin_settings["updater"]["pubkey"] = update_pubkey_;
        });
    if (!app) return ::testing::AssertionFailure() << app.error();
    app_ = std::move(*app);
    if (start_report_.expected())
      app_->manage(std::make_shared<shell::StartReport>(std::move(start_report_)));
    auto launched = app_->launch();
    if (!launched) return ::testing::AssertionFailure() << launched.error();
    scheduler_.advance(Duration::zero());  // the setup steps left to the loop's first turn
    return ::testing::AssertionSuccess();
  }

  shell::App& app() { return *app_; }
  shell::HeadlessBackend& backend() { return *backend_; }
  ManualScheduler& scheduler() { return scheduler_; }
  // Ends the app, which waits for its tasks; the scheduler stays, with whatever is still planned on it.
  void end_app() { app_.reset(); }
  const shell::HeadlessWindow& main() {
    const auto* w = backend_->window("main");
    if (!w) {
      ADD_FAILURE() << "no main window";
      std::abort();
    }
    return *w;
  }

 private:
  qv::testing::TempDir root_{"qv-desktop"};
  std::string identifier_;
  static shell::UpdaterOptions loopback_updater() {
    shell::UpdaterOptions o;
    o.allow_loopback_http = true;
    return o;
  }
  // Unless a test names its own update server, checks go to a closed loopback port and fail at once: no
  // test reaches the real update server when its clock passes the first check.
  std::string update_endpoint_ = "http://127.0.0.1:9/desktop/{{target}}/{{arch}}/{{current_version}}";
  std::string update_pubkey_ = std::string(build_settings::kUpdatePubkey);
  shell::UpdaterOptions updater_options_ = loopback_updater();
  shell::StartReport start_report_;
  ManualScheduler scheduler_;
  shell::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::App> app_;
};

// A settings file naming a server.
inline std::string settings_with_server(std::string_view url, bool member_area = false) {
  return std::string(R"({"server_url": ")") + std::string(url) + R"(", "member_area": )" +
         (member_area ? "true" : "false") + "}";
}

}  // namespace qv::desktop::testing
