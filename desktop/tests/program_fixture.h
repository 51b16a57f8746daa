// The real desktop program as a child process for the GUI tests: started with the test's environment plus
// overrides, its output appended to a log file, and ended by SIGKILL if the test leaves it running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "private_home.h"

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
  // environment, or add it; `args` follow the program on its command line.
  Program(const std::vector<std::string>& overrides, const std::filesystem::path& log,
          std::vector<std::string> args = {}) {
    std::vector<std::string> env;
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
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::string program = QV_DESKTOP_PROGRAM;
    std::vector<char*> argv = {program.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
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
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  bool started() const { return pid_ > 0 && pidfd_ >= 0; }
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
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
};

}  // namespace qv::desktop::testing
