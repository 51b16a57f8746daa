// Holds on update folders: exclusive within a process and across processes, ended by release, by the
// holder's death, and kept across a rename of the folder.
#include "qv/shell/folder_hold.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

TEST(FolderHoldTest, AFolderIsHeldFromItsMakingAndASweepHoldsOnlyUnheldFoldersOfItsName) {
  qv::testing::TempDir dir("qv-hold");
  const fs::path parent = dir.path();
  auto made = make_held_folder(parent, "update-", 0700);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->path.parent_path(), parent);
  EXPECT_EQ(made->path.filename().string().rfind("update-", 0), 0u);
  EXPECT_TRUE(fs::is_directory(made->path));
  EXPECT_EQ(fs::status(made->path).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  EXPECT_FALSE(hold_folder(made->path)) << "held from the start";

  fs::create_directory(parent / "update-left");
  fs::create_directory(parent / "other-left");
  std::ofstream(parent / "update-file") << "x";
  fs::create_directory_symlink(parent / "other-left", parent / "update-link");

  // Another process makes or sweeps such folders now: nothing is held, nothing waits.
  {
    auto busy = hold_folder(parent);
    ASSERT_TRUE(busy);
    EXPECT_TRUE(hold_unheld_folders(parent, "update-").empty());
  }
  auto swept = hold_unheld_folders(parent, "update-");
  ASSERT_EQ(swept.size(), 1u);
  EXPECT_EQ(swept[0].path, parent / "update-left");
  EXPECT_FALSE(hold_folder(parent / "update-left")) << "held for the sweep's removal";
  made->hold.release();
  EXPECT_EQ(hold_unheld_folders(parent, "update-").size(), 1u) << "the made folder, now that it is free";
}

TEST(FolderHoldTest, MakingAFolderInAMissingParentFails) {
  qv::testing::TempDir dir("qv-hold");
  auto made = make_held_folder(dir.path() / "missing", "update-", 0700);
  ASSERT_FALSE(made);
  EXPECT_THAT(made.error(), ::testing::HasSubstr("missing"));
}

}  // namespace
}  // namespace qv::shell
