// For GUI tests that run the fake Vesk server's voice page in the real engine: a home of the test's own
// (the engine keeps cookies and caches under the home and XDG folders), a store signed in to the fake server
// as the owner, and the page's reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv/testing/fake_vesk.h"
#include "vesk_store.h"

namespace qv::notch::gui {

// A fresh folder under the temporary directory holding HOME and the XDG data, cache and config folders,
// which point there while the object lives; removed with it.
class EngineHome {
 public:
  explicit EngineHome(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
    ::setenv("HOME", path_.c_str(), 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      std::filesystem::create_directories(path_ / v);
      ::setenv(v, (path_ / v).c_str(), 1);
    }
  }
  ~EngineHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  EngineHome(const EngineHome&) = delete;
  EngineHome& operator=(const EngineHome&) = delete;

 private:
  std::filesystem::path path_;
};

// A store signed in to `vesk` as the owner with `token`, running alone.
inline std::unique_ptr<VeskStore> owner_store(const testing::FakeVesk& vesk, Scheduler& scheduler,
                                              sys::Keychain& keychain, sys::UserDefaults& defaults,
                                              sys::Workspace& workspace, std::string_view token) {
  const std::string service = "com.example.notch.engine-gui";
  keychain.write(service, VeskStore::kTokenAccount, token);
  defaults.set_string(VeskStore::kServerKey, vesk.origin());
  defaults.set_string(VeskStore::kRoleKey, "dono");
  VeskStore::Options options;
  options.keychain_service = service;
  options.default_server = "https://default.invalid";
  options.desktop_app_program = "/nonexistent/qel-vesk-desktop";
  return std::make_unique<VeskStore>(scheduler, keychain, defaults, workspace, options);
}

// The page's reports named `what`, their details in order.
inline std::vector<nlohmann::json> page_reports(const testing::FakeVesk& vesk, std::string_view what) {
  std::vector<nlohmann::json> out;
  for (const std::string& body : vesk.voice_reports()) {
    nlohmann::json r = nlohmann::json::parse(body, nullptr, false);
    if (r.is_object() && r.value("what", "") == what) out.push_back(r["detail"]);
  }
  return out;
}

}  // namespace qv::notch::gui
