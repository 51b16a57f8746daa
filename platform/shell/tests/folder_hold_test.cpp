// Holds on update folders: exclusive within a process and across processes, ended by release, by the
// holder's death, and kept across a rename of the folder.
#include "qv/shell/folder_hold.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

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
  // `try_hold_folder` returns an error that can be asked whether someone else holds the folder,
  // where `hold_folder` gives just a text.
  auto second = try_hold_folder(folder);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().held_elsewhere());
  EXPECT_EQ(second.error().text, folder.string() + ": em uso por outro processo");
  first->release();
  EXPECT_FALSE(first->held());
  // The result is a temporary, so this new hold ends with the statement.
  EXPECT_TRUE(hold_folder(folder));
}

TEST(FolderHoldTest, TheHoldFollowsTheFolderAcrossARename) {
  qv::testing::TempDir dir("qv-hold");
  const fs::path folder = dir.path() / "update-a";
  fs::create_directory(folder);
  auto hold = hold_folder(folder);
  ASSERT_TRUE(hold);
  // The hold belongs to the folder, not to its path, so an update folder can be moved into place
  // without a moment in which another process could take it.
  fs::rename(folder, dir.path() / "update-b");
  EXPECT_FALSE(hold_folder(dir.path() / "update-b"));
}

// A process that holds a folder until it is told to let go (or the test ends).
class HoldingProcess {
 public:
  // Two pipes join the processes: the child writes one byte to `ready` to say whether it got the
  // hold, then waits on `go`. The constructor returns after that byte, so `holds()` is settled
  // from then on.
  explicit HoldingProcess(const fs::path& folder) {
    int ready[2];
    int go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      // Taken after the fork, so the hold belongs to the child alone and the parent has no share
      // in it.
      auto hold = hold_folder(folder);
      char c = hold ? '1' : '0';
      [[maybe_unused]] auto w = ::write(ready[1], &c, 1);
      // Nothing is ever written to `go`: the read returns when the parent closes its end. The
      // child closed its own copy of that end above, or it would wait for itself forever.
      [[maybe_unused]] auto r = ::read(go[0], &c, 1);
      ::_exit(0);  // the hold ends with the process, without release()
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char c = 0;
    // If the child dies before reporting, the read returns 0 instead of blocking, because the
    // parent has closed its copy of the writing end.
    holds_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == '1';
    ::close(ready[0]);
  }
  ~HoldingProcess() { let_go(); }
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;

  bool holds() const { return holds_; }
  // Ends the process, and with it the hold.
  void let_go() {
    // Closing must come before waiting, since the child exits only once the pipe is closed.
    // `exchange` leaves -1 behind, so the destructor may call this again after a test has.
    if (go_ >= 0) ::close(std::exchange(go_, -1));
    // Returns when the child is gone, so its hold has ended by the time the caller goes on.
    if (pid_ > 0) ::waitpid(std::exchange(pid_, -1), nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool holds_ = false;
};

TEST(FolderHoldTest, AHoldOfAnotherProcessCountsAndEndsWithIt) {
  qv::testing::TempDir dir("qv-hold");
  const fs::path folder = dir.path() / "update-a";
  fs::create_directory(folder);
  HoldingProcess process(folder);
  ASSERT_TRUE(process.holds());
  EXPECT_FALSE(hold_folder(folder));
  process.let_go();
  EXPECT_TRUE(hold_folder(folder));
}

TEST(FolderHoldTest, ALinkOrAMissingFolderIsNotHeld) {
  qv::testing::TempDir dir("qv-hold");
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  // The link points to a real folder that nobody holds, so it is refused for being a link.
  EXPECT_FALSE(hold_folder(dir.path() / "link"));
  auto missing = try_hold_folder(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().held_elsewhere()) << "not held: not there";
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

  // Only `update-left` qualifies for the sweep: `other-left` has another prefix, `update-file` is
  // no folder, `update-link` is a link, and the folder made above is still held.
  fs::create_directory(parent / "update-left");
  fs::create_directory(parent / "other-left");
  std::ofstream(parent / "update-file") << "x";
  fs::create_directory_symlink(parent / "other-left", parent / "update-link");

  // Another process makes or sweeps such folders now: nothing is held, nothing waits.
  {
    // Making and sweeping both lock the parent folder. The sweep gives up with an empty list when
    // that lock is taken, and the inner scope ends the hold before the next sweep.
    auto busy = hold_folder(parent);
    ASSERT_TRUE(busy);
    EXPECT_TRUE(hold_unheld_folders(parent, "update-").empty());
  }
  auto swept = hold_unheld_folders(parent, "update-");
  ASSERT_EQ(swept.size(), 1u);
  EXPECT_EQ(swept[0].path, parent / "update-left");
  EXPECT_FALSE(hold_folder(parent / "update-left")) << "held for the sweep's removal";
  made->hold.release();
  // `swept` is still alive and keeps its hold on `update-left`, so the one folder found is the one
  // just released.
  EXPECT_EQ(hold_unheld_folders(parent, "update-").size(), 1u) << "the made folder, now that it is free";
}

// Anyone who can open the folder an update is made in can lock it: the wait for that lock ends, and the
// failure says why.
TEST(FolderHoldTest, MakingAFolderWaitsForTheLockOfItsParentOnlySoLong) {
  // `said` is the end of the message, where the wait is written in its shortest unit: 30 ms stays
  // as it is, 1000 ms reads as 1 s.
  struct Case {
    const char* name;
    bool other_process;
    Duration wait;
    const char* said;
  };
  const Case cases[] = {
      {"this process", false, std::chrono::milliseconds(30), "depois de 30 ms de espera"},
      {"another process", true, std::chrono::milliseconds(1000), "depois de 1 s de espera"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qv::testing::TempDir dir("qv-hold");
    const fs::path parent = dir.path();
    std::optional<HoldingProcess> process;
    // Starts as a failure because the hold is taken only in one branch. It is declared out here so
    // that the hold lasts until after `make_held_folder` has given up.
    Result<FolderHold> here = fail("");
    if (c.other_process) {
      process.emplace(parent);
      ASSERT_TRUE(process->holds());
    } else {
      here = hold_folder(parent);
      ASSERT_TRUE(here) << here.error();
    }
    auto made = make_held_folder(parent, "update-", 0700, c.wait);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), parent.string() + ": a pasta continua bloqueada por outro processo " + c.said);
    EXPECT_TRUE(fs::is_empty(parent)) << "nothing made";
  }
}

TEST(FolderHoldTest, ALockLetGoWhileMakingAFolderIsTaken) {
  qv::testing::TempDir dir("qv-hold");
  HoldingProcess process(dir.path());
  // Checked before the thread starts: leaving the test with a thread not yet joined would end the
  // whole program.
  ASSERT_TRUE(process.holds());
  Result<HeldFolder> made = fail("");
  // Ten minutes is far longer than the release takes, so success comes from the lock being let go.
  // The thread may start before or after `let_go()`; both orders must work. `made` is written by
  // the thread and read only after `join()`.
  std::thread maker([&] { made = make_held_folder(dir.path(), "update-", 0700, std::chrono::minutes(10)); });
  process.let_go();
  maker.join();
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(fs::is_directory(made->path));
}

TEST(FolderHoldTest, MakingAFolderInAMissingParentFails) {
  qv::testing::TempDir dir("qv-hold");
  // The parent is not created on the way; the error names the missing path.
  auto made = make_held_folder(dir.path() / "missing", "update-", 0700);
  ASSERT_FALSE(made);
  EXPECT_THAT(made.error(), ::testing::HasSubstr("missing"));
}

}  // namespace
}  // namespace qv::shell
