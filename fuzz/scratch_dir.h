// A folder of the fuzz process's own for targets that write files, removed when the process exits
// normally. A crash or a timeout ends the process without exit handlers: scripts/fuzz.sh therefore makes
// each run's folder inside one of its own (QV_FUZZ_SCRATCH), which it removes once the run has ended.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::filesystem::path& scratch_dir() {
  // Never destroyed: the exit handler below runs after static destructors registered later than it.
  static const std::filesystem::path* const dir = [] {
    std::string parent;
    if (const char* given = std::getenv("QV_FUZZ_SCRATCH"); given != nullptr && *given != '\0') {
      parent = given;
    } else {
      // Memory-backed where there is one, so the many small writes stay cheap.
      parent = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    }
    std::string pattern = parent + "/qv-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return new std::filesystem::path(pattern);
  }();
  static const bool removed_at_exit = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*dir, ignored);
    });
    return true;
  }();
  (void)removed_at_exit;
  return *dir;
}
