// A folder of a test's own: fresh under the temporary directory ($TMPDIR, else /tmp) and removed with all it
// holds when the object goes, read-only folders included, so a test that fails half-way (an ASSERT returns
// early) leaves nothing behind.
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
    namespace fs = std::filesystem;
    // Never throws. Folders the test made read-only are made writable again first (each is opened for the
    // walk only after that); a program the test started may still be adding a file, so once more.
    std::error_code ec;
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    for (int attempt = 0; attempt < 3 && fs::exists(path_, ignored); ++attempt)
      fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::testing
