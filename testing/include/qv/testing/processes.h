// The processes still running that a test started: every program a test starts, and all that program starts
// in turn, inherits its environment, so a variable the test gives the program marks them all.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qv/testing/files.h"

namespace qv::testing {

struct RunningProcess {
  pid_t pid = 0;
  std::string command;
};

// Each running process but this one whose environment holds `entry` ("NAME=value"). Zombies (ended, their
// environment gone) and other users' processes are not read.
inline std::vector<RunningProcess> processes_with(std::string_view entry) {
  std::vector<RunningProcess> out;
  std::error_code ec;
  for (const auto& dir : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = dir.path().filename().string();
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    const std::string environment = read_file(dir.path() / "environ");
    for (std::size_t at = 0; at < environment.size();) {
      const std::size_t end = std::min(environment.find('\0', at), environment.size());
      if (std::string_view(environment).substr(at, end - at) == entry) {
        std::string command = read_file(dir.path() / "comm");
        if (!command.empty() && command.back() == '\n') command.pop_back();
        out.push_back({pid, command});
        break;
      }
      at = end + 1;
    }
  }
  return out;
}

}  // namespace qv::testing
