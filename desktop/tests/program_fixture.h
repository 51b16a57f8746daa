// The real desktop program as a child process for the GUI tests: started with the test's environment plus
// overrides, its output appended to a log file, and ended by SIGKILL if the test leaves it running. What it
// starts in turn (the web engine's processes, the notch app and theirs) ends with it, before the test removes
// the folders they write in; a process that slipped away from it fails the test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "private_home.h"
#include "qv/testing/processes.h"

extern char** environ;

namespace qv::desktop::testing {

// "XDG_RUNTIME_DIR=<folder>" for a program of the test: a runtime folder of its own, private as a login
// session's is, so the single-instance guard never meets a copy of the app that runs outside the test.
inline std::string own_runtime_dir(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  return "XDG_RUNTIME_DIR=" + folder.string();
}

class Program {
 public:
  // `overrides` are "NAME=value" entries that replace the variable of that name in the inherited
  // environment, or add it; `args` follow the program on its command line; the standard descriptors in
  // `closed` are closed, as a shell's "2>&-" does, in place of the log.
  Program(const std::vector<std::string>& overrides, const std::filesystem::path& log,
          std::vector<std::string> args = {}, const std::vector<int>& closed = {}) {
    static int started = 0;
    mark_ = "QV_TEST_PROGRAM=" + std::to_string(::getpid()) + "." + std::to_string(++started);
    std::vector<std::string> env;
    bool bus = false;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      bool replaced = false;
      for (const auto& o : overrides) {
        auto eq = o.find('=');
        if (eq != std::string::npos && entry.substr(0, eq + 1) == std::string_view(o).substr(0, eq + 1)) {
          replaced = true;
        }
      }
      if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    for (const auto& e : env) bus = bus || e.starts_with("DBUS_SESSION_BUS_ADDRESS=");
    // Without a session bus the program's libraries would start one of their own (D-Bus autolaunch) in a
    // session apart, which lives on after the test: a test that wants a bus gives it one.
    if (!bus) env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (log.parent_path() / "no-bus").string());
    env.push_back(mark_);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    for (const int fd : closed) posix_spawn_file_actions_addclose(&actions, fd);
    // The program leads a process group of its own, which all it starts joins; a process whose parent ends
    // comes to this one instead of init, so the test can wait for it. Until the program has ended: the tests
    // after this one in the process may wait for their own children alone.
    int subreaper = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0) was_subreaper_ = subreaper != 0;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::string program = QV_DESKTOP_PROGRAM;
    std::vector<char*> argv = {program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      wait_exit(std::chrono::seconds(10));
    }
    end_the_rest();
    if (pidfd_ >= 0) ::close(pidfd_);
    if (!was_subreaper_) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  bool started() const { return pid_ > 0 && pidfd_ >= 0; }
  pid_t pid() const { return pid_; }
  void signal(int sig) const { ::kill(pid_, sig); }

  // The wait status once the program has ended within `limit`; nothing while it runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (status_) return status_;
    pollfd p{pidfd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    status_ = status;
    return status_;
  }
  bool running() { return !wait_exit(std::chrono::milliseconds(0)); }

 private:
  // Ends what the program started that still runs (the web engine's processes end a while after the
  // program, the notch app when it reads the end of its input) and waits until it has. Each such process
  // is in the program's group and, its own parent gone, a child of this one: while this process has a child
  // in the group, the group is there and has the program's id.
  void end_the_rest() {
    if (pid_ <= 0) return;
    bool ended = false;
    for (;;) {
      const pid_t reaped = ::waitpid(-pid_, nullptr, ended ? 0 : WNOHANG);
      if (reaped > 0 || (reaped < 0 && errno == EINTR)) continue;
      if (reaped < 0) break;  // none left
      ::kill(-pid_, SIGKILL);
      ended = true;
    }
    // What left the group (a process in a session of its own) would outlive the test: it fails, and ends
    // (reaped here once it has come to this process).
    const auto escaped = qv::testing::processes_with(mark_);
    for (const auto& p : escaped) {
      ADD_FAILURE() << "still running after the program ended: " << p.pid << " " << p.command;
      ::kill(p.pid, SIGKILL);
    }
    for (const auto& p : escaped) ::waitpid(p.pid, nullptr, 0);
  }

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
  std::string mark_;
  bool was_subreaper_ = true;
};

}  // namespace qv::desktop::testing
