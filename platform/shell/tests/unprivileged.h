// Running a piece of a test with the access rights of an ordinary account, for what folder modes stop.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qv/testing/files.h"

namespace qv::shell::testing {

// What a child process left: its exit code (-1: it did not end normally) and what it wrote to standard
// error.
struct ChildRun {
  int code = -1;
  std::string err;
};

// The uid and gid of "nobody".
inline constexpr uid_t kNobody = 65534;

// Gives `folder`, and everything under it, to "nobody" (links themselves; `keep` and what it directly holds
// excepted). Only root may.
inline bool give_to_nobody(const std::filesystem::path& folder, const std::filesystem::path& keep = {}) {
  namespace fs = std::filesystem;
  if (::lchown(folder.c_str(), kNobody, kNobody) != 0) return false;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!keep.empty() && (e.path() == keep || e.path().parent_path() == keep)) continue;
    if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) return false;
  }
  return true;
}

// Runs `work` in a forked child, its standard error going to `err_file`. As root (whom no folder mode
// stops) the child first gives every folder in `give`, and everything under it, to "nobody" (links
// themselves; `keep` and what it directly holds excepted) and becomes "nobody"; otherwise it keeps this
// account. The caller's threads do not follow it into the child.
inline ChildRun run_unprivileged(const std::function<int()>& work,
                                 const std::vector<std::filesystem::path>& give,
                                 const std::filesystem::path& err_file,
                                 const std::filesystem::path& keep = {}) {
  namespace fs = std::filesystem;
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(100);
    if (::geteuid() == 0) {
      for (const fs::path& folder : give) {
        if (!give_to_nobody(folder, keep)) ::_exit(101);
      }
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(102);
    }
    ::_exit(work());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return {};
  return {WEXITSTATUS(status), qv::testing::read_file(err_file)};
}

}  // namespace qv::shell::testing
