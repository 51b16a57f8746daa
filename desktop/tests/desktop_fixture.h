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
#include "qv/desktop/config/context.h"
#include "qv/manual_scheduler.h"
#include "qv/shell/app.h"
#include "qv/shell/headless.h"
#include "state.h"
#include "test_app.h"

namespace qv::desktop::testing {

class DesktopApp {
 public:
  DesktopApp() {
    char tmpl[] = "/tmp/qv-desktop-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    root_ = tmpl;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    // Private as a login session's runtime folder is; the single-instance guard keeps its socket here.
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    static std::atomic<int> counter{0};
    identifier_ = "test.qelvesk.p" + std::to_string(::getpid()) + "n" + std::to_string(counter++);
  }
  ~DesktopApp() {
    app_.reset();
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path config_dir() const { return root_ / identifier_; }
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

  // Builds the app as run() does and runs its plugins and the setup hook.
  ::testing::AssertionResult start() {
    auto builder = shell::AppBuilder::make_default();
    if (!builder) return ::testing::AssertionFailure() << builder.error();
    assemble(*builder);
    auto backend = std::make_unique<shell::HeadlessBackend>(scheduler_);
    backend_ = backend.get();
    auto app = build_test_app(std::move(*builder), identifier_, std::move(backend));
    if (!app) return ::testing::AssertionFailure() << app.error();
    app_ = std::move(*app);
    auto launched = app_->launch();
    if (!launched) return ::testing::AssertionFailure() << launched.error();
    return ::testing::AssertionSuccess();
  }

  shell::App& app() { return *app_; }
  shell::HeadlessBackend& backend() { return *backend_; }
  ManualScheduler& scheduler() { return scheduler_; }
  const shell::HeadlessWindow& main() {
    const auto* w = backend_->window("main");
    if (!w) {
      ADD_FAILURE() << "no main window";
      std::abort();
    }
    return *w;
  }

 private:
  std::filesystem::path root_;
  std::string identifier_;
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
