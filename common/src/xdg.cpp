/*
 * Finds the per-user directories, trying an environment variable first and then a default below
 * the home directory. A variable that is unset, empty or relative counts as absent. Nothing is
 * cached: each call reads the environment again, so a later change is seen.
 */
#include "qv/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qv::xdg {

namespace fs = std::filesystem;

namespace {
// An XDG variable counts only when it holds an absolute path.
fs::path from_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return {};
  return fs::path(v);
}
}  // namespace

fs::path home() {
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

fs::path config_home() {
  auto p = from_env("XDG_CONFIG_HOME");
  return p.empty() ? home() / ".config" : p;
}

fs::path data_home() {
  auto p = from_env("XDG_DATA_HOME");
  return p.empty() ? home() / ".local" / "share" : p;
}

fs::path cache_home() {
  auto p = from_env("XDG_CACHE_HOME");
  return p.empty() ? home() / ".cache" : p;
}

fs::path runtime_dir() {
  auto p = from_env("XDG_RUNTIME_DIR");
  if (!p.empty()) return p;
  fs::path fallback = fs::temp_directory_path() / ("qel-vesk-runtime-" + std::to_string(::getuid()));
  std::error_code ec;
  fs::create_directories(fallback, ec);
  fs::permissions(fallback, fs::perms::owner_all, fs::perm_options::replace, ec);
  return fallback;
}

fs::path downloads_dir() {
  // user-dirs.dirs holds lines like XDG_DOWNLOAD_DIR="$HOME/Transferências".
  std::ifstream in(config_home() / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=";
  // The first line with a usable path wins; a value neither under $HOME nor absolute is passed
  // over and the search goes on. A missing file yields no lines and so ends in the default.
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // "$HOME/Music" leaves "/Music" once the five characters of $HOME are dropped. relative_path()
    // then removes the slash, because joining an absolute path would discard home().
    if (v.rfind("$HOME", 0) == 0) return home() / fs::path(v.substr(5)).relative_path();
    if (!v.empty() && v[0] == '/') return v;
  }
  return home() / "Downloads";
}

}  // namespace qv::xdg
