// Holds on update folders: exclusive within a process and across processes, ended by release, by the
// holder's death, and kept across a rename of the folder.
#include "qv/shell/folder_hold.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "qv/testing/temp_dir.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

TEST(FolderHoldTest, ASecondHoldFailsUntilTheFirstEnds) {
  qv::testing::TempDir dir("qv-hold");
  const fs::path folder = dir.path() / "update-a";
  fs::create_directory(folder);
  auto first = hold_folder(folder);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(hold_folder(folder));
  first->release();
  EXPECT_FALSE(first->held());
  EXPECT_TRUE(hold_folder(folder));
}

TEST(FolderHoldTest, TheHoldFollowsTheFolderAcrossARename) {
  qv::testing::TempDir dir("qv-hold");
  const fs::path folder = dir.path() / "update-a";
  fs::create_directory(folder);
  auto hold = hold_folder(folder);
  ASSERT_TRUE(hold);
  fs::rename(folder, dir.path() / "update-b");
  EXPECT_FALSE(hold_folder(dir.path() / "update-b"));
}

TEST(FolderHoldTest, AHoldOfAnotherProcessCountsAndEndsWithIt) {
  qv::testing::TempDir dir("qv-hold");
  const fs::path folder = dir.path() / "update-a";
  fs::create_directory(folder);
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(finish[1]);
    auto hold = hold_folder(folder);
    char c = hold ? '1' : '0';
    [[maybe_unused]] auto w = ::write(ready[1], &c, 1);
    [[maybe_unused]] auto r = ::read(finish[0], &c, 1);
    ::_exit(0);  // the hold ends with the process, without release()
  }
  ::close(ready[1]);
  ::close(finish[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  EXPECT_FALSE(hold_folder(folder));
  ::close(finish[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);
  EXPECT_TRUE(hold_folder(folder));
}

TEST(FolderHoldTest, ALinkOrAMissingFolderIsNotHeld) {
  qv::testing::TempDir dir("qv-hold");
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  EXPECT_FALSE(hold_folder(dir.path() / "link"));
  EXPECT_FALSE(hold_folder(dir.path() / "missing"));
}

}  // namespace
}  // namespace qv::shell
