#include "retire.h"

#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "qv/shell/update_client.h"

namespace qv::notch {

namespace fs = std::filesystem;

std::optional<fs::path> bundle_of(const fs::path& exe) {
  const fs::path macos = exe.parent_path();
  const fs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  fs::path bundle = contents.parent_path();
  if (bundle.empty()) return std::nullopt;
  return bundle;
}

std::vector<fs::path> standalone_install_places(const fs::path& home) {
  std::vector<fs::path> places{fs::path("/opt") / kNotchBundleName};
  if (!home.empty() && home.is_absolute()) places.push_back(home / "Applications" / kNotchBundleName);
  return places;
}

bool is_notch_bundle(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec) &&
         fs::is_regular_file(folder / "Contents" / "MacOS" / kNotchExecutableName, ec);
}

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// NUL-separated entries (a command line, an environment).
std::vector<std::string> entries(const std::string& all) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (auto nul = all.find('\0'); nul != std::string::npos; nul = all.find('\0', start)) {
    out.push_back(all.substr(start, nul - start));
    start = nul + 1;
  }
  if (start < all.size()) out.push_back(all.substr(start));
  return out;
}

// The executable of a process, without the " (deleted)" mark of a replaced file.
std::optional<fs::path> executable_of(const fs::path& proc_dir) {
  std::error_code ec;
  fs::path exe = fs::read_symlink(proc_dir / "exe", ec);
  if (ec) return std::nullopt;
  std::string text = exe.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return fs::path(text);
}

// Real and effective user ids both `uid`.
bool runs_as(const fs::path& proc_dir, uid_t uid) {
  std::istringstream status(read_all(proc_dir / "status"));
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream ids(line.substr(4));
    long real = -1, effective = -1;
    ids >> real >> effective;
    return real == static_cast<long>(uid) && effective == static_cast<long>(uid);
  }
  return false;
}

std::optional<std::string> runtime_dir_of(const fs::path& proc_dir) {
  for (const auto& e : entries(read_all(proc_dir / "environ"))) {
    if (e.starts_with("XDG_RUNTIME_DIR=")) return e.substr(16);
  }
  return std::nullopt;
}

bool is_standalone_copy(const RetireScope& scope, pid_t pid) {
  if (pid == scope.self || !scope.runtime_dir) return false;
  const fs::path dir = scope.proc / std::to_string(pid);
  if (!runs_as(dir, scope.uid)) return false;
  auto exe = executable_of(dir);
  if (!exe || exe->filename() != kNotchExecutableName || *exe == scope.own_exe) return false;
  if (scope.own_bundle && bundle_of(*exe) == scope.own_bundle) return false;
  const auto args = process_arguments(dir);
  if (args.empty()) return false;
  for (const auto& a : args)
    if (a == "--embutido") return false;
  return runtime_dir_of(dir) == scope.runtime_dir;
}

std::optional<pid_t> pid_of(const fs::path& entry) {
  const std::string name = entry.filename().string();
  pid_t pid = 0;
  auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (err != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

template <class F>
void for_each_process(const RetireScope& scope, F f) {
  std::error_code ec;
  for (fs::directory_iterator it(scope.proc, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto pid = pid_of(it->path())) f(*pid);
  }
}

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

std::vector<std::string> process_arguments(const fs::path& proc_dir) {
  return entries(read_all(proc_dir / "cmdline"));
}

RetireScope retire_scope_of_this_process() {
  RetireScope scope;
  scope.self = ::getpid();
  scope.uid = ::getuid();
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) scope.runtime_dir = rt;
  if (auto exe = executable_of("/proc/self")) {
    scope.own_exe = *exe;
    scope.own_bundle = bundle_of(*exe);
  }
  scope.candidates = standalone_install_places(home_folder());
  return scope;
}

std::vector<pid_t> standalone_copies(const RetireScope& scope) {
  std::vector<pid_t> out;
  for_each_process(scope, [&](pid_t pid) {
    if (is_standalone_copy(scope, pid)) out.push_back(pid);
  });
  return out;
}

void retire_standalone_app(const RetireScope& scope, sys::Workspace& workspace, std::ostream& err) {
  for_each_process(scope, [&](pid_t pid) {
    // The pidfd pins the process first; the checks then read that very process, and a process that has
    // ended meanwhile cannot pass its id on to the signal.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return;
    if (is_standalone_copy(scope, pid)) ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
    ::close(pidfd);
  });

  for (const auto& place : scope.candidates) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(place, ec))) {
      // A copy retired before may have left what a process still held then (the watcher of its
      // probation, not yet gone); nothing else would ever remove it.
      shell::remove_update_leftovers(place);
      continue;
    }
    if (scope.own_bundle && (place == *scope.own_bundle || fs::equivalent(place, *scope.own_bundle, ec)))
      continue;
    // Only a real notch bundle goes: whatever else sits at that name is not ours to touch.
    if (!is_notch_bundle(place)) continue;
    // Where its updates left their folders: beside the bundle itself, a link on the way resolved.
    const fs::path real = fs::canonical(place, ec);
    if (auto moved = workspace.move_to_trash(place)) {
      err << "notch antigo movido para o Lixo: " << place.string() << "\n" << std::flush;
      // Nothing would run from this copy again to remove them (a previous bundle kept while the copy
      // was on probation, say); what a process still holds stays.
      if (!ec) shell::remove_update_leftovers(real);
    } else {
      err << "não consegui remover " << place.string() << ": " << moved.error() << "\n" << std::flush;
    }
  }
}

}  // namespace qv::notch
