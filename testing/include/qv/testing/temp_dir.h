// A folder of a test's own: fresh under the temporary directory ($TMPDIR, else /tmp) and removed with all it
// holds when the object goes, so a test that fails half-way (an ASSERT returns early) leaves nothing behind.
// Header-only, for tests that link nothing of testing/.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qv::testing {

class TempDir {
 public:
  // The folder is named `name`-XXXXXX.
  explicit TempDir(std::string_view name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    // Never throws; a program the test started may still be adding a file while the tree goes, so once more.
    std::error_code ignored;
    for (int attempt = 0; attempt < 3 && std::filesystem::exists(path_, ignored); ++attempt)
      std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::testing
