// A home folder of the test process's own: HOME and the XDG data, cache, config and state folders point
// into a fresh temporary folder before any test runs, so nothing the web engine, GIO or the programs the
// test starts write by default (caches, local storage, the engine's data folder) lands in the real home.
// The folder goes when the process ends. Tests that need a folder of their own still set theirs.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "qv/testing/temp_dir.h"

namespace qv::desktop::testing {

class PrivateHome {
 public:
  static PrivateHome& instance() {
    static PrivateHome home;
    return home;
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  PrivateHome() {
    const struct {
      const char* variable;
      const char* folder;
    } places[] = {{"HOME", "home"},
                  {"XDG_DATA_HOME", "home/.local/share"},
                  {"XDG_CACHE_HOME", "home/.cache"},
                  {"XDG_CONFIG_HOME", "home/.config"},
                  {"XDG_STATE_HOME", "home/.local/state"}};
    for (const auto& p : places) {
      std::filesystem::create_directories(root_ / p.folder);
      ::setenv(p.variable, (root_ / p.folder).c_str(), 1);
    }
  }
  qv::testing::TempDir dir_{"qv-test-home"};
  std::filesystem::path root_ = dir_.path();
};

// Made while the process starts, before main() and any test.
inline const PrivateHome& kPrivateHome = PrivateHome::instance();

}  // namespace qv::desktop::testing
