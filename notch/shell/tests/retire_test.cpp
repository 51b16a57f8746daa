/*
 * Exercises the retiring of standalone notch copies against real processes and real folders under
 * a temporary root. The path and install-place checks are pure calls. The others fill a
 * RetireScope, run retire_standalone_app on it, then read the outcome from child exit signals, the
 * workspace's record or the file system, and the text written to the error stream. Process cases
 * need a session folder in the scope, and folder cases clear it so that no process is matched.
 */
#include "retire.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "qv/shell/folder_hold.h"

namespace qv::notch {
namespace {

namespace fs = std::filesystem;

// A nested bundle yields the innermost .app, not the one that contains it. A path with only
// Contents or only MacOS above the program yields nothing: both levels are needed.
TEST(Retire, BundleOfAnExecutable) {
  struct Case {
    fs::path exe;
    std::optional<fs::path> bundle;
  } cases[] = {
      {"/opt/Qel Vesk Notch.app/Contents/MacOS/VeskNotch", fs::path("/opt/Qel Vesk Notch.app")},
      {"/x/Qel Vesk.app/Contents/Library/Helpers/Qel Vesk Notch.app/Contents/MacOS/VeskNotch",
       fs::path("/x/Qel Vesk.app/Contents/Library/Helpers/Qel Vesk Notch.app")},
      {"/usr/bin/VeskNotch", std::nullopt},
      {"/a/Contents/VeskNotch", std::nullopt},
      {"/a/MacOS/VeskNotch", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bundle_of(c.exe), c.bundle) << c.exe;
}

TEST(Retire, InstallPlaces) {
  EXPECT_EQ(standalone_install_places("/home/ana"),
            (std::vector<fs::path>{"/opt/Qel Vesk Notch.app", "/home/ana/Applications/Qel Vesk Notch.app"}));
  // With an empty home there is no per-user place, rather than a relative or root-level
  // "Applications" path.
  EXPECT_EQ(standalone_install_places(""), (std::vector<fs::path>{"/opt/Qel Vesk Notch.app"}));
}

// Gives each test its own folder tree, a scope that describes the test process as the running app,
// and a list of children to clean up. Own.app is a complete bundle, so a test that sees it spared
// knows it was spared for being the scope's own.
class RetireTest : public ::testing::Test {
 protected:
  RetireTest() {
    // A writable array, because mkdtemp replaces the X's in place and returns the same buffer.
    char tmpl[] = "/tmp/qv-notch-retire-XXXXXX";
    root = ::mkdtemp(tmpl);
    scope.self = ::getpid();
    scope.uid = ::getuid();
    scope.runtime_dir = (root / "rt").string();
    scope.own_exe = make_bundle(root / "Own.app");
    scope.own_bundle = root / "Own.app";
  }
  ~RetireTest() override {
    // Children run from programs under root, so they are killed and reaped before the tree is
    // removed.
    for (pid_t pid : children) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(root);
  }

  // A notch bundle whose executable waits for a signal.
  fs::path make_bundle(const fs::path& bundle) {
    const fs::path exe = bundle / "Contents" / "MacOS" / "VeskNotch";
    fs::create_directories(exe.parent_path());
    fs::copy_file(QV_IDLE_CHILD, exe);
    return exe;
  }

  // Starts exe with an environment holding nothing but XDG_RUNTIME_DIR, so the session a child
  // belongs to is exactly the one passed here, whatever the test itself runs under.
  pid_t spawn(const fs::path& exe, std::vector<std::string> args, const std::string& runtime_dir) {
    std::vector<std::string> argv_s{exe.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_s has its final size; a later insertion could move the
    // strings and leave them dangling.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string env = "XDG_RUNTIME_DIR=" + runtime_dir;
    char* envp[] = {env.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp), 0);
    children.push_back(pid);
    return pid;
  }

  // How a child ended: its signal, or 0 while it still runs.
  int ended_by(pid_t pid, bool wait) {
    int status = 0;
    // With wait false, WNOHANG makes waitpid return 0 for a running child, which differs from pid
    // and gives 0. With wait true the call blocks until the child ends. A child that exited by
    // itself gives -1, so it can't be mistaken for a signalled one.
    if (::waitpid(pid, &status, wait ? 0 : WNOHANG) != pid) return 0;
    // A reaped pid may be reused by the system, so it leaves the list before the destructor could
    // signal it.
    children.erase(std::find(children.begin(), children.end(), pid));
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }

  fs::path root;
  RetireScope scope;
  std::vector<pid_t> children;
};

TEST_F(RetireTest, EndsOnlyStandaloneCopiesOfThisSession) {
  const fs::path other = make_bundle(root / "Other.app");
  // The same program outside any bundle, to show that the location counts and not the binary.
  const fs::path plain = root / "idle";
  fs::copy_file(QV_IDLE_CHILD, plain);
  const std::string session = *scope.runtime_dir;

  // Two of the six should match. Each of the others differs in one respect: the --embutido
  // argument, another session folder, the scope's own executable, or no bundle around the program.
  const pid_t standalone = spawn(other, {}, session);
  const pid_t with_demo = spawn(other, {"--demo", "card"}, session);
  const pid_t embedded = spawn(other, {"--embutido"}, session);
  const pid_t elsewhere = spawn(other, {}, (root / "other-session").string());
  const pid_t own = spawn(scope.own_exe, {}, session);
  const pid_t not_notch = spawn(plain, {}, session);

  auto copies = standalone_copies(scope);
  // Sorted on both sides so that the order in which processes are found doesn't matter.
  std::sort(copies.begin(), copies.end());
  std::vector<pid_t> expected{standalone, with_demo};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(copies, expected);

  RetireScope other_user = scope;
  other_user.uid = scope.uid + 1;
  EXPECT_TRUE(standalone_copies(other_user).empty());
  RetireScope no_session = scope;
  no_session.runtime_dir.reset();
  EXPECT_TRUE(standalone_copies(no_session).empty()) << "no session to match: nothing is ended";
  RetireScope self_is_it = scope;
  // Posing as one of the matching children removes just that one from the result.
  self_is_it.self = standalone;
  EXPECT_EQ(standalone_copies(self_is_it), std::vector<pid_t>{with_demo});

  sys::RecordingWorkspace workspace;
  std::ostringstream err;
  retire_standalone_app(scope, workspace, err);
  EXPECT_EQ(ended_by(standalone, true), SIGTERM);
  EXPECT_EQ(ended_by(with_demo, true), SIGTERM);
  // These are polled without blocking, since they should still be running and a wait would never
  // return.
  for (pid_t pid : {embedded, elsewhere, own, not_notch}) EXPECT_EQ(ended_by(pid, false), 0) << pid;
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(workspace.trashed.empty());
}

TEST_F(RetireTest, MovesInstalledNotchBundlesToTheTrash) {
  const fs::path installed = root / "opt" / "Qel Vesk Notch.app";
  make_bundle(installed);
  // Has the right name and a Contents folder but no program inside, so the name alone must not get
  // it trashed.
  const fs::path not_a_bundle = root / "home" / "Applications" / "Qel Vesk Notch.app";
  fs::create_directories(not_a_bundle / "Contents");
  const fs::path failing = root / "b" / "Qel Vesk Notch.app";
  make_bundle(failing);
  const fs::path missing = root / "c" / "Qel Vesk Notch.app";

  scope.candidates = {installed, not_a_bundle, *scope.own_bundle, missing, failing};
  scope.runtime_dir.reset();  // no process in this test
  sys::RecordingWorkspace workspace;
  workspace.trash_failures[failing] = "Permissão negada";
  std::ostringstream err;
  retire_standalone_app(scope, workspace, err);

  EXPECT_EQ(workspace.trashed, std::vector<fs::path>{installed});
  // The whole text is compared, so the skipped candidates must stay silent, and a failure must be
  // reported with its reason.
  EXPECT_EQ(err.str(), "notch antigo movido para o Lixo: " + installed.string() + "\n" +
                           "não consegui remover " + failing.string() + ": Permissão negada\n");
}

// A Trash that takes what it is given away for real, into a folder of the test, but for `refused`.
class MovingWorkspace final : public sys::Workspace {
 public:
  explicit MovingWorkspace(fs::path trash) : trash_(std::move(trash)) { fs::create_directories(trash_); }
  std::vector<fs::path> refused;

 protected:
  bool open_url_impl(std::string_view) override { return false; }
  std::optional<sys::AppRef> find_app_impl(std::string_view, const fs::path&) override {
    return std::nullopt;
  }
  bool launch_impl(const sys::AppRef&) override { return false; }
  std::optional<std::string> mime_type_impl(std::string_view) override { return std::nullopt; }
  Status move_to_trash_impl(const fs::path& path) override {
    if (std::find(refused.begin(), refused.end(), path) != refused.end()) return fail("Permissão negada");
    std::error_code ec;
    // Numbered names keep bundles with the same file name from colliding: the first becomes
    // Trash/1, the next Trash/2. The rename works because the trash lies under the same root.
    fs::rename(path, trash_ / std::to_string(++moved_), ec);
    if (ec) return fail(ec.message());
    return {};
  }

 private:
  fs::path trash_;
  int moved_ = 0;
};

// What updates of a retired copy left beside it (the previous bundle it kept while on probation) would
// stay for good, as nothing runs from there again: it goes with the copy, and what a process still held
// then (a watcher not yet gone) goes at a later retiring, once nothing is left at the copy's place. A
// copy that stays keeps its own, and so does whatever else sits at such a place.
TEST_F(RetireTest, ARetiredCopyTakesItsUnheldUpdateLeftoversWithIt) {
  const fs::path retired = root / "home" / "Applications" / "Qel Vesk Notch.app";
  make_bundle(retired);
  const fs::path kept = root / "opt" / "Qel Vesk Notch.app";
  make_bundle(kept);
  const fs::path gone = root / "gone" / "Qel Vesk Notch.app";
  const fs::path not_a_bundle = root / "other" / "Qel Vesk Notch.app";
  fs::create_directories(not_a_bundle / "Contents");
  const std::string leftover_name = ".Qel Vesk Notch.app.update-0a1b2c3d4e5f";
  const fs::path held = retired.parent_path() / ".Qel Vesk Notch.app.update-aaaaaaaaaaaa";
  struct Leftover {
    fs::path folder;
    bool after_first;  // still there after the first retiring
    bool after_next;   // and after the next
  };
  // Only leftovers named after the bundle at their place may go, and only if that place was
  // emptied or already empty. The Other.app one sits beside the retired copy yet stays, because
  // its name belongs to another bundle.
  const Leftover leftovers[] = {
      {retired.parent_path() / leftover_name, false, false},
      {held, true, false},
      {retired.parent_path() / ".Other.app.update-0a1b2c3d4e5f", true, true},
      {kept.parent_path() / leftover_name, true, true},
      {gone.parent_path() / leftover_name, false, false},
      {not_a_bundle.parent_path() / leftover_name, true, true},
  };
  for (const Leftover& l : leftovers) {
    fs::create_directories(l.folder / "Contents" / "MacOS");
    std::ofstream(l.folder / "Contents" / "MacOS" / "VeskNotch") << "old program";
  }
  // The hold must outlive the first retiring, as it stands in for a process still using that
  // folder.
  auto hold = shell::hold_folder(held);
  ASSERT_TRUE(hold) << hold.error();

  scope.candidates = {kept, retired, gone, not_a_bundle};
  scope.runtime_dir.reset();
  MovingWorkspace workspace(root / "Trash");
  workspace.refused = {kept};
  std::ostringstream err;
  retire_standalone_app(scope, workspace, err);

  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(retired));
  for (const Leftover& l : leftovers) EXPECT_EQ(fs::exists(l.folder), l.after_first) << l.folder;
  std::string program;
  // Reading the program back shows the held folder was left whole, not merely present after a
  // partial removal.
  std::getline(std::ifstream(held / "Contents" / "MacOS" / "VeskNotch"), program);
  EXPECT_EQ(program, "old program");

  hold->release();
  // The retired copy is already gone, so this run reaches the released folder through an empty
  // place, as with the "gone" case.
  retire_standalone_app(scope, workspace, err);
  for (const Leftover& l : leftovers) EXPECT_EQ(fs::exists(l.folder), l.after_next) << l.folder;
}

TEST_F(RetireTest, RunningFromAnInstallPlaceKeepsThatCopy) {
  const fs::path place = root / "Applications" / "Qel Vesk Notch.app";
  // Replaces the fixture's Own.app, so the running copy now sits at a candidate place itself.
  scope.own_exe = make_bundle(place);
  scope.own_bundle = place;
  const fs::path other = root / "opt" / "Qel Vesk Notch.app";
  make_bundle(other);
  // The same folder named another way still is OWN.
  scope.candidates = {other, root / "Applications" / "." / "Qel Vesk Notch.app"};
  scope.runtime_dir.reset();
  sys::RecordingWorkspace workspace;
  std::ostringstream err;
  retire_standalone_app(scope, workspace, err);
  EXPECT_EQ(workspace.trashed, std::vector<fs::path>{other});
}

}  // namespace
}  // namespace qv::notch
