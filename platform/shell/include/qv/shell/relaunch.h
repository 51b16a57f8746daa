// Starting this program again: how the process was started, and a new process of its own that outlives
// this one (an app that restarts after an update).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv/result.h"

namespace qv::shell {

// How this process was started: the executable's path as it was at start and the arguments after the
// program name.
struct Relaunch {
  std::filesystem::path executable;
  std::vector<std::string> args;
};
Relaunch read_own_launch();
// Starts `program` as a process of its own that outlives this one, with only standard input, output and
// error inherited, and the environment entry `env` ("NAME=value", in place of any entry of that name) when
// it is not empty. Fails when the program could not be started (fork or exec failed).
Status start_detached(const Relaunch& program, const std::string& env = {});
// start_detached(), also handing the new process the descriptor `fd` (open across the start, at the same
// number; none when it is -1) and the environment entry `env` ("NAME=value", in place of any entry of that
// name). Answers the new process's id: it is a child of this process, which may wait for it.
Result<pid_t> start_detached_with(const Relaunch& program, int fd, const std::string& env);

}  // namespace qv::shell
