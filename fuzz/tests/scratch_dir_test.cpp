// The fuzz targets' scratch folder: made inside the folder the runner names, and gone once the process
// that made it exits normally.
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qv/testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Child {
  std::string made;  // the folder the child's scratch_dir() made
  int status = -1;
};

// Runs scratch_dir() in a fresh process that writes a file there and then leaves through `leave`.
Child run_child(const fs::path& runner_folder, void (*leave)()) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::setenv("QV_FUZZ_SCRATCH", runner_folder.c_str(), 1);
    const fs::path& dir = scratch_dir();
    std::ofstream(dir / "settings.json") << "{}";
    const std::string line = dir.string();
    if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
    ::close(fds[1]);
    leave();
    ::_exit(4);
  }
  ::close(fds[1]);
  Child child;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    child.made.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, &child.status, 0);
  return child;
}

}  // namespace

TEST(ScratchDir, MadeInTheRunnersFolderAndRemovedAtANormalExit) {
  const qv::testing::TempDir runner("qv-fuzz-runner");
  const Child child = run_child(runner.path(), [] { std::exit(0); });
  ASSERT_TRUE(WIFEXITED(child.status));
  ASSERT_EQ(WEXITSTATUS(child.status), 0);
  ASSERT_FALSE(child.made.empty());
  EXPECT_EQ(fs::path(child.made).parent_path(), runner.path());
  EXPECT_FALSE(fs::exists(child.made)) << child.made << " outlived the process";
  EXPECT_TRUE(fs::is_empty(runner.path()));
}

TEST(ScratchDir, ACrashLeavesItInTheRunnersFolderOnly) {
  // What the runner then removes with its own folder.
  const qv::testing::TempDir runner("qv-fuzz-runner");
  const Child child = run_child(runner.path(), [] { ::_exit(77); });
  ASSERT_TRUE(WIFEXITED(child.status));
  ASSERT_EQ(WEXITSTATUS(child.status), 77);
  EXPECT_EQ(fs::path(child.made).parent_path(), runner.path());
  EXPECT_TRUE(fs::exists(fs::path(child.made) / "settings.json"));
}
