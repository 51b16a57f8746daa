// A folder of the fuzz process's own for targets that write files, removed when the process ends.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    // Memory-backed where there is one, so the many small writes stay cheap.
    std::string pattern =
        std::filesystem::exists("/dev/shm") ? "/dev/shm/qv-fuzz-XXXXXX" : "/tmp/qv-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_dir(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}
