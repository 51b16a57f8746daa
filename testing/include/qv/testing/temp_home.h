// A home of a test's own: a fresh folder under the temporary directory holding HOME and the XDG config,
// data, cache, state and runtime folders (the runtime folder private, as a login session's is), so nothing
// the test, the engine, GIO or a program it starts writes by default lands in the real home or meets
// another copy of the app. The folder is removed with the object.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::testing {

class TempHome {
 public:
  // The folder is named `name`-XXXXXX; nothing in the environment changes until point_here().
  explicit TempHome(std::string_view name = "qv-test-home") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    for (const auto& [variable, folder] : variables()) std::filesystem::create_directories(folder);
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }
  ~TempHome() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path cache() const { return root_ / "cache"; }
  std::filesystem::path state() const { return root_ / "state"; }
  std::filesystem::path runtime() const { return root_ / "run"; }

  // Each variable and the folder it names.
  std::vector<std::pair<std::string, std::filesystem::path>> variables() const {
    return {{"HOME", home()},
            {"XDG_CONFIG_HOME", config()},
            {"XDG_DATA_HOME", data()},
            {"XDG_CACHE_HOME", cache()},
            {"XDG_STATE_HOME", state()},
            {"XDG_RUNTIME_DIR", runtime()}};
  }
  // The variables as "NAME=value" entries, for the environment of a program the test starts; `more` follow.
  std::vector<std::string> environment(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> out;
    for (const auto& [variable, folder] : variables()) out.push_back(variable + "=" + folder.string());
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }
  // Points this process's variables here until the object goes; their earlier values come back then.
  void point_here() {
    for (const auto& [variable, folder] : variables()) {
      const char* before = ::getenv(variable.c_str());
      saved_.emplace_back(variable, before ? std::optional<std::string>(before) : std::nullopt);
      ::setenv(variable.c_str(), folder.c_str(), 1);
    }
  }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qv::testing
