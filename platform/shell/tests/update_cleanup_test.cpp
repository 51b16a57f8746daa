// What updates leave behind and its removal: the removal of an update folder never follows a link nor
// leaves its mount, and an app's start removes the leftovers beside its bundle that no process holds.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qv/shell/folder_hold.h"
#include "qv/shell/update_probation.h"
#include "qv/shell/updater.h"
#include "qv/testing/fake_updates.h"
#include "qv/testing/files.h"
#include "qv/testing/temp_dir.h"
#include "qv/testing/update_probes.h"
#include "shell_fixture.h"
#include "unprivileged.h"
#include "update_install_p.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::run_unprivileged;

void write_file(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class UpdateCleanupTest : public ::testing::Test {
 protected:
  // "nobody" passes through the test's folder to what it gives it.
  void SetUp() override { fs::permissions(root, fs::perms(0755)); }

  // An outside folder that a link may lead to: locked (0500), with a locked folder and a file in it.
  void make_outside() {
    write_file(outside / "sub" / "data", "outside data");
    fs::permissions(outside / "sub", fs::perms(0500));
    fs::permissions(outside, fs::perms(0500));
  }
  void expect_outside_untouched() {
    EXPECT_EQ(mode_of(outside), 0500u);
    EXPECT_EQ(mode_of(outside / "sub"), 0500u);
    EXPECT_EQ(qv::testing::read_file(outside / "sub" / "data"), "outside data");
  }

  qv::testing::TempDir dir{"qv-cleanup"};
  const fs::path root = dir.path();
  const fs::path outside = root / "outside";
};

TEST_F(UpdateCleanupTest, ALinkIsRemovedAsALinkAndWhatItLeadsToIsNeverOpenedUp) {
  make_outside();
  struct Case {
    const char* name;
    bool link_is_the_folder;  // else the link is inside the folder
    bool parent_writable;     // else the link cannot be removed
  };
  const Case cases[] = {
      {"the folder is a link", true, true},
      {"the folder is a link that cannot be removed", true, false},
      {"a link inside the folder", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path parent = root / "cache";
    const fs::path folder = parent / "update-a";
    if (c.link_is_the_folder) {
      fs::create_directories(parent);
      fs::create_directory_symlink(outside, folder);
    } else {
      fs::create_directories(folder);
      fs::create_directory_symlink(outside, folder / "link");
    }
    if (!c.parent_writable) fs::permissions(parent, fs::perms(0555));
    // As "nobody", which owns the outside folder and could change its modes.
    const auto run = run_unprivileged(
        [&] {
          auto removed = remove_update_folder(folder);
          if (!removed) std::fprintf(stderr, "%s\n", removed.error().c_str());
          return removed.ok() ? 0 : 1;
        },
        {outside, parent}, root / "stderr");
    EXPECT_EQ(run.code, c.parent_writable ? 0 : 1) << run.err;
    if (!c.parent_writable) {
      EXPECT_THAT(run.err, HasSubstr(folder.string() + ": Permission denied"));
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(folder)), !c.parent_writable);
    expect_outside_untouched();
    fs::permissions(parent, fs::perms(0755));
    fs::remove_all(parent);
  }
}

TEST_F(UpdateCleanupTest, AFolderSwappedForALinkDuringTheWalkIsRemovedAsALink) {
  make_outside();
  const fs::path folder = root / "update-a";
  const fs::path locked = folder / "locked";
  // A folder that cannot be listed, so that nothing in it can go before the walk has opened it up.
  write_file(locked / "data", "x");
  fs::permissions(locked, fs::perms(0300));
  const auto run = run_unprivileged(
      [&] {
        // Between the walk's look at the locked folder and its opening, it becomes a link to the outside.
        auto swap = [&](const fs::path& path) {
          if (path != locked) return;
          if (::rename(locked.c_str(), (root / "moved-away").c_str()) != 0 ||
              ::symlink(outside.c_str(), locked.c_str()) != 0)
            std::_Exit(3);
        };
        auto removed = detail::remove_update_folder(folder, swap);
        if (!removed) std::fprintf(stderr, "%s\n", removed.error().c_str());
        return removed.ok() ? 0 : 1;
      },
      {root}, root / "stderr");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  expect_outside_untouched();
}

TEST_F(UpdateCleanupTest, FoldersWithoutTheOwnersBitsGoAndAnotherAccountsFolderIsReported) {
  const fs::path folder = root / "update-a";
  const char* locked[] = {"no-access", "write-only", "read-only", "read-search"};
  const unsigned modes[] = {0000, 0300, 0400, 0500};
  for (int i = 0; i < 4; ++i) {
    write_file(folder / locked[i] / "inner" / "data", "x");
    fs::permissions(folder / locked[i] / "inner", fs::perms(modes[i]));
    fs::permissions(folder / locked[i], fs::perms(modes[i]));
  }
  // Another account's folder: as root the rest goes to "nobody" and this one stays root's.
  const fs::path foreign = folder / "foreign";
  write_file(foreign / "data", "x");
  const bool as_root = ::geteuid() == 0;
  const auto run = run_unprivileged(
      [&] {
        auto removed = remove_update_folder(folder);
        if (!removed) std::fprintf(stderr, "%s\n", removed.error().c_str());
        return removed.ok() ? 0 : 1;
      },
      {root}, root / "stderr", foreign);
  if (as_root) {
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr((foreign / "data").string() + ": Permission denied"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename());
    EXPECT_THAT(left, ::testing::ElementsAre("foreign"));
  } else {
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_FALSE(fs::exists(folder));
  }
}

// A sweep holds a leftover of its own account, then removes it by name: another account's folder put in
// its place between the two (where others may write beside the bundle) is left exactly as it was.
TEST_F(UpdateCleanupTest, AnotherAccountsFolderSwappedInBeforeASweepsRemovalIsLeftAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make another account's folder";
  for (const unsigned mode : {0700u, 0000u}) {
    SCOPED_TRACE(mode);
    const fs::path folder = root / ".Qel Vesk.app.update-0a1b2c3d4e5f";
    const fs::path theirs = root / "theirs";
    write_file(folder / "data", "ours");
    write_file(theirs / "sub" / "data", "theirs");
    ASSERT_TRUE(testing::give_to_nobody(theirs));
    fs::permissions(theirs / "sub", fs::perms(0700));
    fs::permissions(theirs, fs::perms(mode));
    auto swap = [&](const fs::path& path) {
      if (path != folder) return;
      fs::rename(folder, root / "moved-away");
      fs::rename(theirs, folder);
    };
    auto removed = detail::remove_update_folder(folder, swap, detail::Owners::own);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), folder.string() + ": pertence a outra conta");
    EXPECT_EQ(mode_of(folder), mode);
    EXPECT_EQ(mode_of(folder / "sub"), 0700u);
    EXPECT_EQ(qv::testing::read_file(folder / "sub" / "data"), "theirs");
    fs::remove_all(folder);
    fs::remove_all(root / "moved-away");
  }
}

// A bind mount, in a mount namespace of a child process's own, so the mount ends with it whatever
// happens.
TEST_F(UpdateCleanupTest, AMountInsideOrAtTheFolderIsLeftAndReported) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  write_file(outside / "keep", "outside data");
  const fs::path folder = root / "update-a";
  struct Case {
    const char* name;
    fs::path mount_point;
  };
  const Case cases[] = {{"inside", folder / "mnt"}, {"at the folder", folder}};
  constexpr int kCannotMount = 77;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(folder / "other" / "data", "x");
    fs::create_directories(c.mount_point);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(outside.c_str(), c.mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0)
        ::_exit(kCannotMount);
      auto removed = remove_update_folder(folder);
      const bool reported = !removed && removed.error().find(c.mount_point.string() +
                                                             ": ponto de montagem") != std::string::npos;
      const bool other_gone = c.mount_point == folder || !fs::exists(folder / "other");
      const bool kept = qv::testing::read_file(outside / "keep") == "outside data";
      ::_exit(reported && other_gone && kept ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "mounting is not permitted here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(qv::testing::read_file(outside / "keep"), "outside data");
    fs::remove_all(folder);
  }
}

class UpdateLeftoversTest : public testing::ShellFixture {
 protected:
  // The updater of 2.0.0 running from the bundle, remembering in the test's folder.
  Result<Updater> updater_of_2_0_0() const {
    qv::testing::Signer signer;
    UpdaterOptions options;
    options.bundle_dir = bundle;
    options.failed_update_file = failed_file;
    return Updater::make("https://updates.invalid/desktop/{{target}}/{{arch}}/{{current_version}}",
                         signer.public_key_base64(), "2.0.0", options);
  }

  qv::testing::TempDir dir{"qv-leftovers"};
  const fs::path apps = dir.path() / "apps";
  const fs::path bundle = apps / "Qel Vesk.app";
  const fs::path failed_file = dir.path() / "failed-update.json";
};

TEST_F(UpdateLeftoversTest, StartRemovesOldBundlesLeftBesideTheBundleExceptHeldOnes) {
  write_file(bundle / "Contents/MacOS/prog", "program");
  // What a process killed between the exchange and the cleanup left, with a folder it cannot write.
  const fs::path leftover = apps / ".Qel Vesk.app.update-0a1b2c3d4e5f";
  write_file(leftover / "Contents/MacOS/prog", "old program");
  fs::permissions(leftover / "Contents/MacOS", fs::perms(0555));
  // The old bundle that a running process keeps until the new version has shown that it runs.
  const fs::path kept = apps / ".Qel Vesk.app.update-aaaaaaaaaaaa";
  write_file(kept / "Contents/MacOS/prog", "old program");
  auto hold = hold_folder(kept);
  ASSERT_TRUE(hold) << hold.error();
  // Not an update's: another app's and a link.
  const fs::path others = apps / ".Other.app.update-0a1b2c3d4e5f";
  fs::create_directories(others);
  fs::create_directory_symlink(others, apps / ".Qel Vesk.app.update-link");

  UpdaterOptions options;
  options.bundle_dir = bundle;
  build([&](AppBuilder& b) { b.plugin(updater_plugin(options)); });
  ASSERT_TRUE(app->launch().ok());
  app.reset();  // waits for the app's tasks

  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(apps)) beside.push_back(e.path().filename());
  EXPECT_THAT(beside,
              ::testing::UnorderedElementsAre("Qel Vesk.app", kept.filename().string(),
                                              others.filename().string(), ".Qel Vesk.app.update-link"));
  EXPECT_EQ(qv::testing::read_file(kept / "Contents/MacOS/prog"), "old program");
}

// A leftover that its owner cannot read cannot be opened to be held, so a sweep opens it up and it goes,
// unless another process holds it; one of another account, which cannot be opened up, is named.
TEST_F(UpdateLeftoversTest, LeftoversWithoutTheOwnersReadBitGoOrAreNamed) {
  write_file(bundle / "Contents/MacOS/prog", "program");
  const fs::path held = apps / ".Qel Vesk.app.update-aaaaaaaaaaaa";
  const fs::path foreign = apps / ".Qel Vesk.app.update-ffffffffffff";
  const bool as_root = ::geteuid() == 0;
  struct Leftover {
    fs::path folder;
    unsigned mode;
  };
  std::vector<Leftover> leftovers = {{apps / ".Qel Vesk.app.update-000000000000", 0000},
                                     {apps / ".Qel Vesk.app.update-100000000000", 0100},
                                     {apps / ".Qel Vesk.app.update-200000000000", 0200},
                                     {apps / ".Qel Vesk.app.update-300000000000", 0300},
                                     {held, 0300}};
  // Another account's folder: as root the rest goes to "nobody" and this one stays root's.
  if (as_root) leftovers.push_back({foreign, 0000});
  for (const Leftover& l : leftovers) {
    write_file(l.folder / "Contents/MacOS/prog", "old program");
    fs::permissions(l.folder, fs::perms(l.mode));
  }
  // Opened before its mode is taken away, as a process that keeps an old bundle has it.
  fs::permissions(held, fs::perms(0700));
  auto hold = hold_folder(held);
  ASSERT_TRUE(hold) << hold.error();
  fs::permissions(held, fs::perms(0300));

  const auto run = run_unprivileged(
      [&] {
        remove_update_leftovers(bundle);
        return 0;
      },
      {dir.path()}, dir.path() / "stderr", as_root ? foreign : fs::path());
  EXPECT_EQ(run.code, 0) << run.err;

  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(apps)) beside.push_back(e.path().filename());
  std::vector<std::string> expected = {"Qel Vesk.app", held.filename().string()};
  if (as_root) expected.push_back(foreign.filename().string());
  EXPECT_THAT(beside, ::testing::UnorderedElementsAreArray(expected));
  EXPECT_EQ(mode_of(held), 0300u) << "a held folder keeps its mode";
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr(held.string())));
  if (as_root) {
    EXPECT_THAT(run.err, HasSubstr("atualização: não consegui apagar " + foreign.string() +
                                   ": pertence a outra conta\n"));
  }
}

// Where others may write beside the bundle, anyone can rename a folder of theirs, or of a third account
// (which they could not remove themselves), to a leftover's name. Root's sweep, which no mode stops, takes
// only its own account's leftovers: the others are named and left exactly as they were, whatever their
// modes. Its own leftovers still go, and a probation's previous bundle still stays and comes back.
TEST_F(UpdateLeftoversTest, ASweepTakesOnlyItsOwnAccountsLeftovers) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make another account's folder";
  write_file(bundle / "Contents/MacOS/prog", "new");
  fs::permissions(apps, fs::perms(0777));
  const fs::path own = apps / ".Qel Vesk.app.update-000000000000";
  write_file(own / "Contents/MacOS/prog", "old program");
  fs::permissions(own, fs::perms(0000));
  // Laid beside it by another account: it does not keep this account's leftover.
  const fs::path their_record = probation_record_of(own);
  write_file(their_record, "2.0.0\n");
  ASSERT_EQ(::lchown(their_record.c_str(), testing::kNobody, testing::kNobody), 0);
  // The previous bundle of 2.0.0, which has not passed its probation yet.
  const fs::path previous = apps / ".Qel Vesk.app.update-aaaaaaaaaaaa";
  write_file(previous / "Contents/MacOS/prog", "old");
  write_file(probation_record_of(previous), "2.0.0\n");
  struct Foreign {
    fs::path folder;
    unsigned mode;
  };
  const Foreign foreign[] = {{apps / ".Qel Vesk.app.update-f70000000000", 0700},
                             {apps / ".Qel Vesk.app.update-f00000000000", 0000},
                             {apps / ".Qel Vesk.app.update-f30000000000", 0300}};
  for (const Foreign& f : foreign) {
    write_file(f.folder / "private" / "data", "theirs");
    ASSERT_TRUE(testing::give_to_nobody(f.folder));
    fs::permissions(f.folder / "private", fs::perms(0700));
    fs::permissions(f.folder, fs::perms(f.mode));
  }
  auto expect_foreign_untouched = [&] {
    for (const Foreign& f : foreign) {
      SCOPED_TRACE(f.folder.filename().string());
      struct stat st {};
      ASSERT_EQ(::lstat(f.folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, testing::kNobody);
      EXPECT_EQ(st.st_mode & 07777, f.mode);
      EXPECT_EQ(mode_of(f.folder / "private"), 0700u);
      EXPECT_EQ(qv::testing::read_file(f.folder / "private" / "data"), "theirs");
    }
  };

  ::testing::internal::CaptureStderr();
  remove_update_leftovers(bundle);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(own));
  EXPECT_EQ(qv::testing::read_file(their_record), "2.0.0\n");
  EXPECT_EQ(qv::testing::read_file(previous / "Contents/MacOS/prog"), "old");
  expect_foreign_untouched();
  for (const Foreign& f : foreign) {
    EXPECT_THAT(err, HasSubstr("atualização: não consegui apagar " + f.folder.string() +
                               ": pertence a outra conta\n"));
  }

  // 2.0.0 was killed before it passed: the next start puts 1.0.0 back, and its sweep still leaves them.
  write_file(probation_record_of(previous), "2.0.0\nstarted 1\n");
  auto updater = updater_of_2_0_0();
  ASSERT_TRUE(updater) << updater.error();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(resume_probation(*updater, "atualização").outcome, ResumedProbation::Outcome::rolled_back);
  remove_update_leftovers(bundle);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(qv::testing::read_file(bundle / "Contents/MacOS/prog"), "old");
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(apps)) beside.push_back(e.path().filename());
  EXPECT_THAT(beside, ::testing::UnorderedElementsAre("Qel Vesk.app", foreign[0].folder.filename().string(),
                                                      foreign[1].folder.filename().string(),
                                                      foreign[2].folder.filename().string(),
                                                      their_record.filename().string()));
  expect_foreign_untouched();
}

// Where others may add entries beside the bundle (a shared folder, sticky or not), anyone can lay a folder
// of theirs there with a probation record of the running version that says it was started and never
// passed. A start takes only its own account's records: it neither puts that folder in place of the
// bundle (and runs it) nor removes what it found.
TEST_F(UpdateLeftoversTest, AProbationRecordOfAnotherAccountIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make another account's files";
  write_file(bundle / "Contents/MacOS/prog", "new");
  fs::permissions(apps, fs::perms(01777));
  const fs::path planted = apps / ".Qel Vesk.app.update-0123456789ab";
  const fs::path record = probation_record_of(planted);
  write_file(planted / "Contents/MacOS/prog", "theirs");
  write_file(record, "2.0.0\nstarted 1\n");
  ASSERT_TRUE(testing::give_to_nobody(planted));
  ASSERT_EQ(::lchown(record.c_str(), testing::kNobody, testing::kNobody), 0);
  auto updater = updater_of_2_0_0();
  ASSERT_TRUE(updater) << updater.error();

  ::testing::internal::CaptureStderr();
  const ResumedProbation resumed = resume_probation(*updater, "atualização");
  remove_update_leftovers(bundle);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(resumed.outcome, ResumedProbation::Outcome::none);
  EXPECT_EQ(qv::testing::read_file(bundle / "Contents/MacOS/prog"), "new");
  EXPECT_EQ(qv::testing::read_file(planted / "Contents/MacOS/prog"), "theirs");
  EXPECT_EQ(qv::testing::read_file(record), "2.0.0\nstarted 1\n");
  EXPECT_FALSE(fs::exists(failed_file)) << "nothing is remembered";
}

TEST_F(UpdateLeftoversTest, AStartFinishesTheProbationThatARecordLeftOpen) {
  using Outcome = ResumedProbation::Outcome;
  // 2.0.0 runs from the bundle; the previous bundle (1.0.0) lies beside it, perhaps with a record.
  struct Case {
    const char* name;
    std::optional<std::string> record;
    bool previous_held;  // the old process still watches
    bool record_held;    // another copy of 2.0.0 runs on probation
    bool previous_gone;
    const char* previous_version;  // in its version file; none: no such file
    Outcome outcome;
    std::optional<std::string> record_after;  // "<pid>": this process's id
    const char* bundle_after;
    bool previous_stays;  // through the sweep that follows
  };
  const std::string marked = "2.0.0\nstarted 1\n";
  const Case cases[] = {
      {"no record", std::nullopt, false, false, false, nullptr, Outcome::none, std::nullopt, "new", false},
      {"not started yet", "2.0.0\n", false, false, false, "1.0.0", Outcome::on_probation,
       "2.0.0\nstarted <pid>\n", "new", true},
      {"started and never passed", marked, false, false, false, "1.0.0", Outcome::rolled_back, std::nullopt,
       "old", false},
      // The start that marked it was cut short in the middle of its line.
      {"marked in part", "2.0.0\nsta", false, false, false, nullptr, Outcome::rolled_back, std::nullopt,
       "old", false},
      {"still watched", marked, true, false, false, "1.0.0", Outcome::none, marked, "new", true},
      {"another copy on probation", marked, false, true, false, "1.0.0", Outcome::none, marked, "new", true},
      {"another version's", "1.0.0\nstarted 1\n", false, false, false, "1.0.0", Outcome::none, std::nullopt,
       "new", false},
      // The process that installs it is still on its way.
      {"another version's, still held", "1.0.0\n", true, false, false, "2.0.0", Outcome::none, "1.0.0\n",
       "new", true},
      {"unreadable", "\n", false, false, false, nullptr, Outcome::none, std::nullopt, "new", false},
      {"previous bundle gone", "2.0.0\n", false, false, true, nullptr, Outcome::none, std::nullopt, "new",
       false},
      // Its process was killed before the exchange: the folder holds the version on probation, unpacked.
      {"never exchanged", "2.0.0\n", false, false, false, "2.0.0", Outcome::none, std::nullopt, "new", false},
      {"never exchanged, marked", marked, false, false, false, "2.0.0", Outcome::none, std::nullopt, "new",
       false},
      {"not exchanged yet", "2.0.0\n", true, false, false, "2.0.0", Outcome::none, "2.0.0\n", "new", true},
  };
  qv::testing::Signer signer;
  ASSERT_TRUE(signer.ready());
  const fs::path previous = apps / ".Qel Vesk.app.update-aaaaaaaaaaaa";
  const fs::path record = probation_record_of(previous);
  const fs::path failed = dir.path() / "failed-update.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(apps);
    fs::remove(failed);
    write_file(bundle / "Contents/MacOS/prog", "new");
    if (!c.previous_gone) write_file(previous / "Contents/MacOS/prog", "old");
    if (c.previous_version) write_file(previous / "Contents/Resources/version", c.previous_version);
    if (c.record) write_file(record, *c.record);
    std::optional<Result<FolderHold>> watching;
    if (c.previous_held) {
      watching.emplace(hold_folder(previous));
      ASSERT_TRUE(*watching);
    }
    int other_copy = -1;
    if (c.record_held) {
      other_copy = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(::flock(other_copy, LOCK_EX | LOCK_NB), 0);
    }
    UpdaterOptions options;
    options.bundle_dir = bundle;
    options.failed_update_file = failed;
    auto updater = Updater::make("https://updates.invalid/desktop/{{target}}/{{arch}}/{{current_version}}",
                                 signer.public_key_base64(), "2.0.0", options);
    ASSERT_TRUE(updater) << updater.error();

    ResumedProbation resumed = resume_probation(*updater, "atualização");
    EXPECT_EQ(resumed.outcome, c.outcome);
    EXPECT_EQ(resumed.record.held(), c.outcome == Outcome::on_probation);
    if (c.record_after) {
      std::string expected = *c.record_after;
      if (const auto at = expected.find("<pid>"); at != std::string::npos)
        expected.replace(at, 5, std::to_string(::getpid()));
      EXPECT_EQ(qv::testing::read_file(record), expected);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
    }
    EXPECT_EQ(qv::testing::read_file(bundle / "Contents/MacOS/prog"), c.bundle_after);
    // Only the version that did not start is remembered.
    EXPECT_EQ(fs::exists(failed), c.outcome == Outcome::rolled_back);

    remove_update_leftovers(bundle);
    EXPECT_EQ(fs::exists(previous), c.previous_stays);
    if (other_copy >= 0) ::close(other_copy);
  }
}

}  // namespace
}  // namespace qv::shell

namespace qv::shell {
namespace {

// A program on probation that is ended on purpose once it has reported (the session ending) ran: its
// record passes, so the next start keeps it. Ended before its report, or killed outright, it did not.
TEST_F(UpdateLeftoversTest, ASignalThatEndsAProgramAfterItsReportPassesItsProbation) {
  struct Case {
    const char* name;
    bool reported;
    int sig;
    bool record_stays;
  };
  const Case cases[] = {{"SIGTERM after the report", true, SIGTERM, false},
                        {"SIGHUP after the report", true, SIGHUP, false},
                        {"SIGINT after the report", true, SIGINT, false},
                        {"SIGTERM before the report", false, SIGTERM, true},
                        {"SIGKILL after the report", true, SIGKILL, true}};
  qv::testing::Signer signer;
  ASSERT_TRUE(signer.ready());
  const fs::path previous = apps / ".Qel Vesk.app.update-aaaaaaaaaaaa";
  const fs::path record = probation_record_of(previous);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(apps);
    write_file(bundle / "Contents/MacOS/prog", "new");
    write_file(previous / "Contents/MacOS/prog", "old");
    write_file(record, "2.0.0\n");
    UpdaterOptions options;
    options.bundle_dir = bundle;
    options.failed_update_file = dir.path() / "failed-update.json";
    auto updater = Updater::make("https://updates.invalid/desktop/{{target}}/{{arch}}/{{current_version}}",
                                 signer.public_key_base64(), "2.0.0", options);
    ASSERT_TRUE(updater) << updater.error();
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The program as it starts on probation: it finds the record, marks it and, later, reports.
      ::close(ready[0]);
      for (const int sig : {SIGTERM, SIGHUP, SIGINT}) ::signal(sig, SIG_DFL);
      ResumedProbation resumed = resume_probation(*updater, "atualização");
      if (resumed.outcome != ResumedProbation::Outcome::on_probation) ::_exit(3);
      if (c.reported) resumed.record.reported();
      if (::write(ready[1], "r", 1) != 1) ::_exit(4);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool came_up = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(child, came_up ? c.sig : SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(came_up) << "status " << status;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
    EXPECT_EQ(fs::exists(fs::symlink_status(record)), c.record_stays);
    // The next start keeps the version that passed and puts the previous one back for one that did not.
    ResumedProbation next = resume_probation(*updater, "atualização");
    EXPECT_EQ(next.outcome == ResumedProbation::Outcome::rolled_back, c.record_stays);
  }
}

// Once the record passes, the signals are the program's again: what it installed since stays, and what
// was left to their default is back to it.
TEST_F(UpdateLeftoversTest, APassedProbationGivesTheSignalsBack) {
  qv::testing::Signer signer;
  ASSERT_TRUE(signer.ready());
  const fs::path previous = apps / ".Qel Vesk.app.update-aaaaaaaaaaaa";
  write_file(bundle / "Contents/MacOS/prog", "new");
  write_file(previous / "Contents/MacOS/prog", "old");
  write_file(probation_record_of(previous), "2.0.0\n");
  UpdaterOptions options;
  options.bundle_dir = bundle;
  auto updater = Updater::make("https://updates.invalid/desktop/{{target}}/{{arch}}/{{current_version}}",
                               signer.public_key_base64(), "2.0.0", options);
  ASSERT_TRUE(updater) << updater.error();
  struct sigaction term_was {
  }, hup_was{};
  ::sigaction(SIGTERM, nullptr, &term_was);
  ::sigaction(SIGHUP, nullptr, &hup_was);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
  ResumedProbation resumed = resume_probation(*updater, "atualização");
  ASSERT_EQ(resumed.outcome, ResumedProbation::Outcome::on_probation);
  resumed.record.reported();
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_DFL) << "a signal after the report passes the record first";
  ::signal(SIGHUP, SIG_IGN);  // the program's own, after the report
  resumed.record.pass();
  EXPECT_FALSE(fs::exists(probation_record_of(previous)));
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  ::sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ::sigaction(SIGTERM, &term_was, nullptr);
  ::sigaction(SIGHUP, &hup_was, nullptr);
}

// A start that runs on probation for a watcher that was killed passes its record as the watcher would have
// kept it: once the probation's length has gone by since the start, on the app's clock, and not before the
// report; so a death after that counts as no failed start at the next start, and one before it does.
TEST_F(UpdateLeftoversTest, AProbationWithoutItsWatcherPassesWhenTheWatcherWouldHaveKeptIt) {
  qv::testing::Signer signer;
  ASSERT_TRUE(signer.ready());
  plugin_settings["updater"] = {
      {"endpoints", {"https://updates.invalid/desktop/{{target}}/{{arch}}/{{current_version}}"}},
      {"pubkey", signer.public_key_base64()}};
  const fs::path previous = apps / ".Qel Vesk.app.update-aaaaaaaaaaaa";
  const fs::path record = probation_record_of(previous);
  UpdaterOptions options;
  options.bundle_dir = bundle;
  options.failed_update_file = dir.path() / "failed-update.json";
  options.probation = qv::testing::kTimelineProbation;
  for (const auto& c : qv::testing::kProbationTimelines) {
    SCOPED_TRACE(c.name);
    fs::remove_all(apps);
    fs::remove(options.failed_update_file);
    write_file(bundle / "Contents/MacOS/prog", "new");
    write_file(previous / "Contents/MacOS/prog", "old");
    // The app's own version, which its watcher started and then was killed.
    write_file(record, "0.3.5\n");
    // The process starts; its start-up takes a while before the updater plugin runs.
    const TimePoint started = scheduler.now();
    options.started = started;
    scheduler.advance(std::chrono::seconds(2));
    build([&](AppBuilder& b) { b.plugin(updater_plugin(options)); });
    ASSERT_TRUE(app->launch().ok());
    ASSERT_EQ(qv::testing::read_file(record), "0.3.5\nstarted " + std::to_string(::getpid()) + "\n");
    if (c.report) {
      scheduler.advance(started + *c.report - scheduler.now());
      report_running(*app);
    }
    scheduler.advance(started + c.end - scheduler.now());
    // It dies: nothing of its exit path runs, and nothing it left on its clock (the timers' hold on the
    // record) outlives it.
    app.reset();
    while (scheduler.advance_to_next()) {
    }
    EXPECT_EQ(fs::exists(record), !c.kept);

    auto next = Updater::make("https://updates.invalid/desktop/{{target}}/{{arch}}/{{current_version}}",
                              signer.public_key_base64(), "0.3.5", options);
    ASSERT_TRUE(next) << next.error();
    const ResumedProbation resumed = resume_probation(*next, "atualização");
    EXPECT_EQ(resumed.outcome,
              c.kept ? ResumedProbation::Outcome::none : ResumedProbation::Outcome::rolled_back);
    EXPECT_EQ(qv::testing::read_file(bundle / "Contents/MacOS/prog"), c.kept ? "new" : "old");
  }
}

}  // namespace
}  // namespace qv::shell
