// End to end: a program finds, downloads and installs an update of its own bundle from the fake update
// server, leaves through its exit path, and the new version starts, not refused by the guard, on probation:
// one that shows that it runs is kept; one that cannot start, dies in the loader, exits, crashes or never
// comes up puts the old bundle back, as it was, and the old version starts again.
//
// While a test runs, this process is a subreaper: the processes the restarts start become its children once
// their starter has ended, so a run ends when no child is left, and every process has ended by then.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "qv/shell/relaunch.h"
#include "qv/shell/updater.h"
#include "qv/testing/fake_updates.h"
#include "qv/testing/files.h"
#include "qv/testing/temp_dir.h"
#include "qv/testing/update_probes.h"

extern char** environ;

namespace qv::shell {
namespace {

namespace fs = std::filesystem;
using qv::testing::OnReport;
using qv::testing::PackageEntry;
using qv::testing::read_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Longer than any start on a loaded machine: a probation that ends by itself only where a release never
// says that it runs, so that no outcome hangs on how fast the machine is.
constexpr std::chrono::milliseconds kLongProbation = std::chrono::minutes(2);

// The probe at 1.0.0 in a bundle folder of its own, and an update server that offers 2.0.0, whose program
// the test chooses.
class UpdateRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    fs::create_directories(program.parent_path());
    fs::create_directories(bundle / "Contents/Resources");
    fs::copy_file(QV_UPDATE_PROBE, program);
    std::ofstream(bundle / "Contents/Resources/version") << "1.0.0";
    ASSERT_TRUE(signer.ready());
  }
  void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

  // 2.0.0 with `new_program`, and a probe file when `behaviour` is not empty. With `launcher`, the program
  // is a launcher that execs `new_program` as shell_update_probe.bin.
  void publish(const std::string& new_program, const std::string& behaviour = {}, bool launcher = false) {
    std::vector<PackageEntry> entries = {
        {"Contents/MacOS/shell_update_probe",
         launcher ? qv::testing::launcher_of("shell_update_probe") : new_program, PackageEntry::Kind::file,
         0755},
        {"Contents/Resources/version", "2.0.0"}};
    if (launcher)
      entries.push_back(
          {"Contents/MacOS/shell_update_probe.bin", new_program, PackageEntry::Kind::file, 0755});
    if (!behaviour.empty()) entries.push_back({"Contents/Resources/probe", behaviour});
    server.publish(signer, "2.0.0", "probe.tar.gz", qv::testing::make_package(entries), update_target(),
                   update_arch());
  }

  // Runs the probe with the given probation until it and every process it led to have ended. Its
  // standard input is a file, its standard error another (unless `closed` names them), its configuration a
  // folder of the test's own; the standard descriptors in `closed` are closed, as a shell's "2>&-" does.
  // `options` follow the probe's arguments: with "recheck", the old version, started again, asks the server
  // once more and says what it makes of the offer.
  std::vector<std::string> run_probe(std::chrono::milliseconds probation,
                                     OnReport on_report = OnReport::nothing,
                                     const std::vector<int>& closed = {},
                                     const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {program.string(),
                                     identifier,
                                     log.string(),
                                     server.endpoint_template(),
                                     signer.public_key_base64(),
                                     std::to_string(probation.count())};
    args.insert(args.end(), options.begin(), options.end());
    // The processes' standard output: the new program's "reported" line.
    int said[2];
    EXPECT_EQ(::pipe2(said, O_CLOEXEC), 0);
    constexpr int kEndFd = 3;
    if (on_report == OnReport::end_probation) args.push_back(std::to_string(kEndFd));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A runtime folder of the test's own too: the probes' single-instance guards stay out of any shared one.
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.string(),
                                    "XDG_RUNTIME_DIR=" + runtime.string()};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("XDG_CONFIG_HOME=") && !entry.starts_with("XDG_RUNTIME_DIR="))
        env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::ofstream(in, std::ios::app).close();
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, said[1], STDOUT_FILENO);
    if (on_report == OnReport::end_probation) posix_spawn_file_actions_adddup2(&actions, said[0], kEndFd);
    const bool err_closed = std::find(closed.begin(), closed.end(), STDERR_FILENO) != closed.end();
    if (!err_closed)
      posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    for (const int fd : closed) posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(said[1]);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) {
      ::close(said[0]);
      return {};
    }
    if (on_report == OnReport::kill_watcher) {
      // The first line is the new program's: the old one installs and reports nothing.
      EXPECT_EQ(qv::testing::read_line(said[0]), "reported");
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (on_report == OnReport::kill_watcher) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << read_file(log) << read_file(err);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(log) << read_file(err);
    }
    qv::testing::reap_children();
    ::close(said[0]);
    first_pid = std::to_string(pid);
    return lines_of(read_file(log));
  }

  std::vector<std::string> beside_bundle() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(bundle.parent_path())) names.push_back(e.path().filename());
    return names;
  }

  qv::testing::TempDir root{"qv-restart"};
  const fs::path apps = root.path() / "apps";
  const fs::path bundle = apps / "Probe.app";
  const fs::path program = bundle / "Contents/MacOS/shell_update_probe";
  const fs::path log = root.path() / "log";
  const fs::path in = root.path() / "stdin";
  const fs::path err = root.path() / "stderr";
  const fs::path config = root.path() / "config";
  const fs::path runtime = root.path() / "run";
  const std::string identifier = "test.qv.update-restart." + std::to_string(::getpid());
  const fs::path failed_update_file = config / identifier / "failed-update.json";
  qv::testing::Signer signer;
  qv::testing::FakeUpdateServer server{"/desktop/" + std::string(update_target()) + "/" +
                                       std::string(update_arch()) + "/1.0.0"};
  std::string first_pid;
};

TEST_F(UpdateRestart, AVersionThatRunsThroughItsProbationIsKept) {
  struct Case {
    const char* name;
    const char* behaviour;
    bool exit_line;  // whether it leaves through its exit path
  };
  // It runs on after the old process has ended; or, once it has come up, the user quits it, or another
  // process ends it with SIGTERM: neither is a failed start.
  // The probation of "runs on" ends once the new program has reported (its line on standard output), the
  // others' when the new program ends.
  const Case cases[] = {{"runs on", "stay", true},
                        {"quit after reporting", "", true},
                        {"ended after reporting", "term", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    publish(read_file(QV_UPDATE_PROBE), c.behaviour);
    const auto lines =
        run_probe(kLongProbation,
                  std::string_view(c.behaviour) == "stay" ? OnReport::end_probation : OnReport::nothing);
    ASSERT_EQ(lines.size(), c.exit_line ? 4u : 3u) << read_file(log) << read_file(err);
    EXPECT_EQ(lines[0], "start 1.0.0 " + first_pid);
    EXPECT_EQ(lines[1], "exit " + first_pid);
    ASSERT_THAT(lines[2], StartsWith("start 2.0.0 "));
    if (c.exit_line) {
      EXPECT_EQ(lines[3], "exit " + lines[2].substr(12));
    }
    EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "2.0.0");
    // The old bundle, kept until the new program had shown that it runs, is gone.
    EXPECT_THAT(beside_bundle(), ::testing::ElementsAre("Probe.app"));
    EXPECT_FALSE(fs::exists(failed_update_file));
    // Back to 1.0.0 for the next case.
    fs::remove_all(bundle / "Contents/Resources/probe");
    std::ofstream(bundle / "Contents/Resources/version") << "1.0.0";
  }
  EXPECT_EQ(server.downloads("probe.tar.gz"), 3u);
}

TEST_F(UpdateRestart, AVersionThatDoesNotComeUpPutsTheOldBundleBackAsItWasAndTheOldVersionStarts) {
  const std::string probe = read_file(QV_UPDATE_PROBE);
  struct Case {
    const char* name;
    std::string new_program;
    const char* behaviour;
    std::chrono::milliseconds probation;
    std::string why;
    std::size_t new_lines;  // that the new version writes to the log
  };
  const auto probation = kLongProbation;
  const Case cases[] = {
      {"not a program", "not a program for this system\n", "", probation,
       "não consegui iniciar " + program.string() + ": Exec format error", 0},
      {"missing library", read_file(QV_UNLOADABLE_PROGRAM), "", probation, "saiu com o código 127 ao iniciar",
       0},
      {"exit 1 at once", probe, "exit-1", probation, "saiu com o código 1 ao iniciar", 2},
      {"crash after reporting", probe, "crash 200", probation, "parou com o sinal SIGSEGV depois de iniciar",
       1},
      // Ended when its probation runs out, so that the old version is not turned away by its guard. It
      // never reports, however long it is given: the probation ends once it has started (its "hanging"
      // line), never by a clock that a slow start could beat.
      {"never reports", probe, "hang", std::chrono::milliseconds(300),
       "não disse em 300 ms que estava rodando", 1},
  };
  const auto before = qv::testing::folder_tree(bundle);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    fs::remove(err);
    publish(c.new_program, c.behaviour);
    const auto lines = run_probe(
        c.probation, std::string_view(c.behaviour) == "hang" ? OnReport::end_probation : OnReport::nothing);
    const std::size_t restarted = 2 + c.new_lines;
    ASSERT_EQ(lines.size(), restarted + 2) << read_file(log) << read_file(err);
    EXPECT_EQ(lines[0], "start 1.0.0 " + first_pid);
    EXPECT_EQ(lines[1], "exit " + first_pid);
    if (c.new_lines > 0) {
      EXPECT_THAT(lines[2], StartsWith("start 2.0.0 "));
    }
    // The old version runs again, in a process of its own, and leaves at once as a later start does.
    ASSERT_THAT(lines[restarted], StartsWith("start 1.0.0 "));
    const std::string again = lines[restarted].substr(12);
    EXPECT_NE(again, first_pid);
    EXPECT_EQ(lines[restarted + 1], "exit " + again);
    EXPECT_EQ(qv::testing::folder_tree(bundle), before);
    EXPECT_THAT(beside_bundle(), ::testing::ElementsAre("Probe.app"));
    EXPECT_THAT(read_file(err), HasSubstr("atualização: a versão 2.0.0 não iniciou (" + c.why +
                                          "); a versão anterior voltou e inicia no lugar dela\n"));
    // Remembered, so it is not fetched again.
    EXPECT_EQ(parse_failed_updates(read_file(failed_update_file)), (FailedUpdates{{"2.0.0", ""}}));
    fs::remove(failed_update_file);
  }
}

TEST_F(UpdateRestart, TheOldVersionStartedAgainKnowsTheVersionThatDidNotStartEvenWhenItCouldNotBeStored) {
  struct Case {
    const char* name;
    bool file_writable;  // else a folder stands where the failed-update file goes
  };
  for (const Case& c : {Case{"stored", true}, Case{"a folder where the file goes", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    fs::remove(err);
    fs::remove_all(failed_update_file);
    if (!c.file_writable) fs::create_directories(failed_update_file);
    publish(read_file(QV_UPDATE_PROBE), "exit-1");
    const auto lines = run_probe(kLongProbation, OnReport::nothing, {}, {"recheck"});
    ASSERT_EQ(lines.size(), 7u) << read_file(log) << read_file(err);
    ASSERT_THAT(lines[2], StartsWith("start 2.0.0 "));
    ASSERT_THAT(lines[4], StartsWith("start 1.0.0 "));
    // Asked again, the server still offers 2.0.0: the old version knows that it did not start here.
    EXPECT_EQ(lines[5], "failed 2.0.0");
    EXPECT_EQ(lines[6], "exit " + lines[4].substr(12));
    EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "1.0.0");
    EXPECT_EQ(read_file(err).find("não consegui guardar a versão 2.0.0") != std::string::npos,
              !c.file_writable)
        << read_file(err);
  }
}

TEST_F(UpdateRestart, AProbationCutShortIsFinishedByTheNextStart) {
  const auto before = qv::testing::folder_tree(bundle);
  for (const auto& c : qv::testing::kCutShortReleases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    fs::remove(err);
    publish(read_file(QV_UPDATE_PROBE), c.behaviour);
    run_probe(kLongProbation, OnReport::kill_watcher);
    // Its record stays beside the previous bundle until the next start, unless the new program passed it
    // as it quit.
    const auto names = beside_bundle();
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.ends_with(".probation"); }),
              c.kept ? 0 : 1);
    EXPECT_FALSE(fs::exists(failed_update_file));

    const auto lines = run_probe(kLongProbation);
    EXPECT_THAT(beside_bundle(), ::testing::ElementsAre("Probe.app"));
    if (c.kept) {
      // The new version runs again, and the previous bundle is swept.
      ASSERT_EQ(lines.size(), 6u) << read_file(log) << read_file(err);
      EXPECT_EQ(lines[4], "start 2.0.0 " + first_pid);
      EXPECT_EQ(lines[5], "exit " + first_pid);
      EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "2.0.0");
      EXPECT_FALSE(fs::exists(failed_update_file));
      fs::remove_all(bundle / "Contents/Resources/probe");
      std::ofstream(bundle / "Contents/Resources/version") << "1.0.0";
      continue;
    }
    // The start that finds it puts the previous bundle back, as it was, and the previous version starts
    // in its place; the version is remembered.
    ASSERT_EQ(lines.size(), 5u) << read_file(log) << read_file(err);
    ASSERT_THAT(lines[3], StartsWith("start 1.0.0 "));
    EXPECT_NE(lines[3].substr(12), first_pid);
    EXPECT_EQ(lines[4], "exit " + lines[3].substr(12));
    EXPECT_EQ(qv::testing::folder_tree(bundle), before);
    EXPECT_THAT(read_file(err), HasSubstr("atualização: a versão 2.0.0 não iniciou (parou antes do fim do "
                                          "período de teste, quando ninguém mais a vigiava); a versão "
                                          "anterior voltou e inicia no lugar dela\n"));
    EXPECT_EQ(parse_failed_updates(read_file(failed_update_file)), (FailedUpdates{{"2.0.0", ""}}));
    fs::remove(failed_update_file);
  }
}

// The start that finishes a probation cut short hands the version it could not store on to the previous
// program, as the process that watched would have.
TEST_F(UpdateRestart, AVersionRolledBackByTheNextStartIsNotFetchedAgainEvenWhenItCouldNotBeStored) {
  fs::create_directories(failed_update_file);  // a folder where the file goes
  publish(read_file(QV_UPDATE_PROBE), "outlive 0");
  run_probe(kLongProbation, OnReport::kill_watcher);
  const auto lines = run_probe(kLongProbation, OnReport::nothing, {}, {"recheck"});
  ASSERT_EQ(lines.size(), 6u) << read_file(log) << read_file(err);
  ASSERT_THAT(lines[3], StartsWith("start 1.0.0 "));
  // Asked again, the server still offers 2.0.0: the previous version knows that it did not start here.
  EXPECT_EQ(lines[4], "failed 2.0.0");
  EXPECT_EQ(lines[5], "exit " + lines[3].substr(12));
  EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "1.0.0");
  EXPECT_THAT(read_file(err), HasSubstr("não consegui guardar a versão 2.0.0"));
}

// A program started with standard descriptors closed opens /dev/null on them first, so the new version it
// starts inherits no file of it there and opens none of its own there (its probation record, say), where
// its standard-error lines would land; what was open stays as it was.
TEST_F(UpdateRestart, AReleaseIsKeptWhenTheOldAppRunsWithStandardDescriptorsClosed) {
  const auto given_in = ::testing::Eq(in.string());
  const auto given_out = StartsWith("pipe:");
  const auto given_err = ::testing::Eq(err.string());
  const auto null = ::testing::Eq("/dev/null");
  using FdMatcher = ::testing::Matcher<std::string>;
  struct Case {
    const char* name;
    std::vector<int> closed;
    FdMatcher fd0, fd1, fd2;  // what the new version holds there
  };
  const Case cases[] = {{"none", {}, given_in, given_out, given_err},
                        {"standard error", {STDERR_FILENO}, given_in, given_out, null},
                        {"standard input", {STDIN_FILENO}, null, given_out, given_err},
                        {"standard output and error", {STDOUT_FILENO, STDERR_FILENO}, given_in, null, null},
                        {"all three", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}, null, null, null}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    publish(read_file(QV_UPDATE_PROBE));
    const auto lines = run_probe(kLongProbation, OnReport::nothing, c.closed, {"fds"});
    ASSERT_EQ(lines.size(), 6u) << read_file(log);
    EXPECT_THAT(lines[3], StartsWith("start 2.0.0 "));
    std::vector<std::string> held;
    std::istringstream fds(lines[4]);
    for (std::string fd; std::getline(fds, fd, '\t');) held.push_back(fd);
    ASSERT_EQ(held.size(), 4u) << lines[4];
    EXPECT_EQ(held[0], "fds");
    EXPECT_THAT(held[1], c.fd0);
    EXPECT_THAT(held[2], c.fd1);
    EXPECT_THAT(held[3], c.fd2);
    EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "2.0.0");
    EXPECT_FALSE(fs::exists(failed_update_file));
    std::ofstream(bundle / "Contents/Resources/version") << "1.0.0";
  }
}

// A release's program may be a launcher that execs a binary of another name: every start after an
// installation runs the bundle's program by its own name, never the file the process that starts it runs
// from, which the other version need not have.
TEST_F(UpdateRestart, EachStartRunsTheBundlesProgramWhenAReleaseIsALauncher) {
  const std::string probe = read_file(QV_UPDATE_PROBE);
  for (const auto& c : qv::testing::kLauncherReleases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    fs::remove(err);
    fs::remove(failed_update_file);
    qv::testing::lay_out_bundle(bundle, "1.0.0", program, probe, c.old_launcher);
    const auto before = qv::testing::folder_tree(bundle);
    publish(probe, c.behaviour, c.new_launcher);
    auto lines = run_probe(kLongProbation, c.cut_short ? OnReport::kill_watcher : OnReport::nothing);
    if (c.cut_short) lines = run_probe(kLongProbation);
    // Every row runs, whatever an earlier one found.
    if (lines.size() < 4) {
      ADD_FAILURE() << "no version started after the first:\n" << read_file(log) << read_file(err);
      continue;
    }
    // The version that ends up in place ran last, and left.
    EXPECT_THAT(lines[lines.size() - 2], StartsWith("start " + std::string(c.kept) + " "))
        << read_file(log) << read_file(err);
    EXPECT_THAT(lines.back(), StartsWith("exit ")) << read_file(log) << read_file(err);
    EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), c.kept);
    EXPECT_THAT(beside_bundle(), ::testing::ElementsAre("Probe.app"));
    if (std::string_view(c.kept) == "1.0.0") {
      EXPECT_EQ(qv::testing::folder_tree(bundle), before);
      EXPECT_EQ(parse_failed_updates(read_file(failed_update_file)), (FailedUpdates{{"2.0.0", ""}}));
    } else {
      EXPECT_FALSE(fs::exists(failed_update_file)) << read_file(err);
    }
  }
}

TEST(RelaunchTest, AProgramThatCannotStartIsAnErrorAndOneThatCanIsNot) {
  qv::testing::TempDir folder("qv-relaunch");
  const fs::path& dir = folder.path();
  const fs::path not_a_program = dir / "plain";
  std::ofstream(not_a_program) << "text";
  const fs::path marker = dir / "ran";
  struct Case {
    const char* name;
    Relaunch program;
    bool starts;
  };
  const Case cases[] = {
      {"missing", {dir / "missing", {}}, false},
      {"not executable", {not_a_program, {}}, false},
      {"unknown", {{}, {}}, false},
      {"a shell", {"/bin/sh", {"-c", "echo ok > \"$0\"", marker.string()}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = start_detached(c.program);
    EXPECT_EQ(started.ok(), c.starts) << (started ? std::string() : started.error());
  }
  qv::testing::reap_children();
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace qv::shell
