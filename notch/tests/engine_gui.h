// For GUI tests against the fake Vesk server: a store signed in to it as the owner, and the reports of its
// voice page run in the real engine (such a test gives the engine a home of its own, qv/testing/temp_home.h:
// it keeps cookies and caches under the home and XDG folders).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv/testing/fake_vesk.h"
#include "vesk_store.h"

namespace qv::notch::gui {

// A store signed in to the server at `origin` as the owner with `token`, running alone.
inline std::unique_ptr<VeskStore> owner_store(std::string_view origin, Scheduler& scheduler,
                                              sys::Keychain& keychain, sys::UserDefaults& defaults,
                                              sys::Workspace& workspace, std::string_view token) {
  const std::string service = "com.example.notch.engine-gui";
  keychain.write(service, VeskStore::kTokenAccount, token);
  defaults.set_string(VeskStore::kServerKey, origin);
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
