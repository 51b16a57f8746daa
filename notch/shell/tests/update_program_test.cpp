// The stand-alone notch's update from end to end, as separate processes: a notch bundle in a temporary
// "Qel Vesk Notch.app" whose program (the update probe) runs the notch's updater against the fake update
// server, finds the signed newer package, installs it at the second idle test in a row and relaunches on
// probation. A new version that shows that it runs is kept; one that cannot start, dies in the loader,
// exits, crashes or never comes up puts the previous bundle back as it was, the previous version runs
// again, and the version that failed is not fetched again, while a newer one still is.
//
// While a test runs, this process is a subreaper: the processes the relaunches start become its children
// once their starter has ended, so a run ends when no child is left, and every process has ended by then.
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

#include "notch_updater.h"
#include "qv/testing/fake_updates.h"
#include "qv/testing/files.h"
#include "qv/testing/temp_dir.h"
#include "qv/testing/update_probes.h"

extern char** environ;

namespace qv::notch {
namespace {

namespace fs = std::filesystem;
using qv::testing::lines_of;
using qv::testing::OnReport;
using qv::testing::PackageEntry;
using qv::testing::read_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The lines each process wrote, by process id, in its own order (processes run side by side, so lines of
// two processes may come in either order).
struct ProbeRun {
  std::map<std::string, std::vector<std::string>> by_pid;
  std::vector<std::string> starts;  // "<version> <pid>", in the order they were written

  explicit ProbeRun(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      std::istringstream in(line);
      std::string word, first, second;
      in >> word >> first >> second;
      if (word == "start") {
        starts.push_back(first + " " + second);
        by_pid[second].push_back(word);
      } else {
        std::string rest;
        std::getline(in, rest);
        by_pid[first].push_back(word + (second.empty() ? "" : " " + second + rest));
      }
    }
  }
  std::string pid_of_start(std::size_t i) const { return starts.at(i).substr(starts.at(i).find(' ') + 1); }
};

// What the previous version says at each check once 2.0.0 did not start: it fetches nothing.
const std::string kNotStarted =
    "Não consegui atualizar: a versão 2.0.0 não conseguiu iniciar neste computador e não será baixada de "
    "novo";

// The lines of the previous version started again after 2.0.0 did not start, with `checks` checks.
std::vector<std::string> previous_version_lines(int checks) {
  std::vector<std::string> lines = {"start"};
  for (int i = 0; i < checks; ++i) lines.push_back("check " + kNotStarted);
  lines.push_back("idle " + kNotStarted);
  return lines;
}
// Longer than any start on a loaded machine: a probation that ends by itself only where a release never
// says that it runs, so that no outcome hangs on how fast the machine is.
constexpr std::chrono::milliseconds kLongProbation = std::chrono::minutes(2);

class NotchUpdateProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_TRUE(signer.ready());
    fs::create_directories(program.parent_path());
    fs::create_directories(bundle / "Contents/Resources");
    fs::copy_file(QV_NOTCH_UPDATE_PROBE, program);
    std::ofstream(bundle / "Contents/Resources/version") << "1.0.0\n";
  }
  void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

  // With `launcher`, the program is a launcher that execs `new_program` as VeskNotch.bin.
  void publish(const std::string& version, const std::string& new_program, const std::string& behaviour = {},
               bool launcher = false) {
    std::vector<PackageEntry> entries = {
        {"Contents/MacOS/VeskNotch", launcher ? qv::testing::launcher_of("VeskNotch") : new_program,
         PackageEntry::Kind::file, 0755},
        {"Contents/Resources/version", version + "\n"}};
    if (launcher)
      entries.push_back({"Contents/MacOS/VeskNotch.bin", new_program, PackageEntry::Kind::file, 0755});
    if (!behaviour.empty()) entries.push_back({"Contents/Resources/probe", behaviour});
    server.publish(signer, version, "notch-" + version + ".tar.gz", qv::testing::make_package(entries),
                   kNotchUpdateTarget, shell::update_arch());
  }

  // Runs the probe until it and every process it led to have ended.
  ProbeRun run_probe(std::chrono::milliseconds probation, int checks,
                     OnReport on_report = OnReport::nothing) {
    const std::string t = server.endpoint_template();
    std::vector<std::string> args = {program.string(),
                                     log.string(),
                                     t.substr(0, t.find("/desktop/")),
                                     signer.public_key_base64(),
                                     std::to_string(probation.count()),
                                     std::to_string(checks)};
    // The processes' standard output: the new program's "reported" line.
    int said[2];
    EXPECT_EQ(::pipe2(said, O_CLOEXEC), 0);
    constexpr int kEndFd = 3;
    if (on_report == OnReport::end_probation) args.push_back(std::to_string(kEndFd));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, said[1], STDOUT_FILENO);
    if (on_report == OnReport::end_probation) posix_spawn_file_actions_adddup2(&actions, said[0], kEndFd);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(said[1]);
    EXPECT_EQ(spawned, 0);
    if (on_report == OnReport::kill_watcher && spawned == 0) {
      // The first line is the new program's: the old one installs and reports nothing.
      EXPECT_EQ(qv::testing::read_line(said[0]), "reported");
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (on_report == OnReport::kill_watcher) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << read_file(log);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(log);
    }
    qv::testing::reap_children();
    ::close(said[0]);
    return ProbeRun(lines_of(log));
  }

  std::vector<std::string> beside_bundle() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(bundle.parent_path())) names.push_back(e.path().filename());
    return names;
  }

  qv::testing::TempDir root{"qv-notch-update"};
  const fs::path bundle = root.path() / "Apps" / "Qel Vesk Notch.app";
  const fs::path program = bundle / "Contents/MacOS/VeskNotch";
  const fs::path log = root.path() / "log";
  const fs::path failed_update_file = root.path() / "failed-update.json";
  qv::testing::Signer signer;
  qv::testing::FakeUpdateServer server{"/desktop/" + std::string(kNotchUpdateTarget) + "/" +
                                       std::string(shell::update_arch()) + "/1.0.0"};
};

TEST_F(NotchUpdateProgramTest, TheSignedNewerVersionIsInstalledWhenIdleAndKeptOnceItRuns) {
  publish("2.0.0", read_file(QV_NOTCH_UPDATE_PROBE), "stay");
  // The probation ends once the new program has reported.
  fs::remove(log);
  const ProbeRun run = run_probe(kLongProbation, 1, OnReport::end_probation);
  ASSERT_EQ(run.starts.size(), 2u) << read_file(log);
  const std::string old_pid = run.pid_of_start(0), new_pid = run.pid_of_start(1);
  EXPECT_EQ(run.starts[0], "1.0.0 " + old_pid);
  EXPECT_EQ(run.starts[1], "2.0.0 " + new_pid);
  EXPECT_THAT(run.by_pid.at(old_pid),
              ElementsAre("start", "check Versão 2.0.0 pronta para instalar", "exit"));
  // The new version ran on after the old process had watched it through its probation and ended.
  EXPECT_THAT(run.by_pid.at(new_pid), ElementsAre("start", "exit"));
  EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "2.0.0\n");
  EXPECT_EQ(server.downloads("notch-2.0.0.tar.gz"), 1u);
  EXPECT_THAT(beside_bundle(), ElementsAre("Qel Vesk Notch.app"));
  // Nothing of the download is left behind once installed.
  EXPECT_TRUE(!fs::exists(root.path() / "cache") || fs::is_empty(root.path() / "cache"));
  EXPECT_FALSE(fs::exists(failed_update_file));
}

TEST_F(NotchUpdateProgramTest, AVersionThatDoesNotComeUpPutsTheBundleBackAsItWasAndThePreviousVersionRuns) {
  const std::string probe = read_file(QV_NOTCH_UPDATE_PROBE);
  struct Case {
    const char* name;
    std::string new_program;
    const char* behaviour;
    std::chrono::milliseconds probation;
    std::size_t new_starts;  // start lines of the new version: 0 when it never got to run
  };
  const auto probation = kLongProbation;
  const Case cases[] = {
      {"missing library", read_file(QV_UNLOADABLE_PROGRAM), "", probation, 0},
      {"exit 1 at once", probe, "exit-1", probation, 1},
      {"crash after reporting", probe, "crash 200", probation, 1},
      // Its probation ends once it has started (its "hanging" line), never by a clock that a slow start
      // could beat.
      {"never reports", probe, "hang", std::chrono::milliseconds(300), 1},
  };
  const auto before = qv::testing::folder_tree(bundle);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish("2.0.0", c.new_program, c.behaviour);
    fs::remove(log);
    const ProbeRun run =
        run_probe(c.probation, 1,
                  std::string_view(c.behaviour) == "hang" ? OnReport::end_probation : OnReport::nothing);
    ASSERT_EQ(run.starts.size(), c.new_starts + 2) << read_file(log);
    const std::string old_pid = run.pid_of_start(0);
    EXPECT_EQ(run.starts[0], "1.0.0 " + old_pid);
    EXPECT_THAT(run.by_pid.at(old_pid),
                ElementsAre("start", "check Versão 2.0.0 pronta para instalar", "exit"));
    if (c.new_starts > 0) {
      EXPECT_THAT(run.starts[1], ::testing::StartsWith("2.0.0 "));
    }
    // The previous version runs again, in a process of its own: its one check finds only the version that
    // did not start, and fetches nothing.
    const std::string again = run.pid_of_start(c.new_starts + 1);
    EXPECT_EQ(run.starts[c.new_starts + 1], "1.0.0 " + again);
    EXPECT_THAT(run.by_pid.at(again), ::testing::ElementsAreArray(previous_version_lines(1)));
    EXPECT_EQ(qv::testing::folder_tree(bundle), before);
    EXPECT_THAT(beside_bundle(), ElementsAre("Qel Vesk Notch.app"));
    EXPECT_EQ(shell::parse_failed_updates(read_file(failed_update_file)),
              (shell::FailedUpdates{{"2.0.0", ""}}));
    fs::remove(failed_update_file);
  }
  EXPECT_EQ(server.downloads("notch-2.0.0.tar.gz"), std::size(cases));
}

TEST_F(NotchUpdateProgramTest, AVersionThatCouldNotBeStoredIsStillNotFetchedAgainByThePreviousVersion) {
  // A folder stands where the failed-update file goes: the process that puts the previous version back
  // hands the version on to it.
  fs::create_directories(failed_update_file);
  publish("2.0.0", read_file(QV_NOTCH_UPDATE_PROBE), "exit-1");
  const ProbeRun run = run_probe(kLongProbation, 1);
  ASSERT_EQ(run.starts.size(), 3u) << read_file(log);
  EXPECT_EQ(run.starts[2], "1.0.0 " + run.pid_of_start(2));
  EXPECT_THAT(run.by_pid.at(run.pid_of_start(2)), ::testing::ElementsAreArray(previous_version_lines(1)));
  EXPECT_EQ(server.downloads("notch-2.0.0.tar.gz"), 1u);
  EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "1.0.0\n");
  EXPECT_THAT(beside_bundle(), ElementsAre("Qel Vesk Notch.app"));
}

TEST_F(NotchUpdateProgramTest, ANewProgramThatCannotStartAtAllLeavesThePreviousVersionRunningAsItWas) {
  const auto before = qv::testing::folder_tree(bundle);
  publish("2.0.0", "not a program for this system\n");
  fs::remove(log);
  const ProbeRun run = run_probe(kLongProbation, 2);
  ASSERT_EQ(run.starts.size(), 1u) << read_file(log);
  // The same process runs on, says why, and its next check does not fetch that version again.
  EXPECT_THAT(run.by_pid.at(run.pid_of_start(0)),
              ElementsAre("start", "check Versão 2.0.0 pronta para instalar", "check " + kNotStarted,
                          "idle " + kNotStarted));
  EXPECT_EQ(qv::testing::folder_tree(bundle), before);
  EXPECT_THAT(beside_bundle(), ElementsAre("Qel Vesk Notch.app"));
  EXPECT_EQ(server.downloads("notch-2.0.0.tar.gz"), 1u);
}

TEST_F(NotchUpdateProgramTest, AVersionThatDidNotStartIsNotFetchedAgainAndANewerOneIs) {
  publish("2.0.0", read_file(QV_NOTCH_UPDATE_PROBE), "exit-1");
  {
    fs::remove(log);
    const ProbeRun run = run_probe(kLongProbation, 2);
    ASSERT_EQ(run.starts.size(), 3u) << read_file(log);
    // After the failed start, the previous version checks twice: nothing is downloaded either time.
    const std::string again = run.pid_of_start(2);
    EXPECT_EQ(run.starts[2], "1.0.0 " + again);
    EXPECT_THAT(run.by_pid.at(again), ::testing::ElementsAreArray(previous_version_lines(2)));
    EXPECT_EQ(server.downloads("notch-2.0.0.tar.gz"), 1u);
    EXPECT_EQ(server.checks().size(), 3u);
  }
  // It reports and quits at once: kept without waiting out its probation.
  publish("3.0.0", read_file(QV_NOTCH_UPDATE_PROBE));
  fs::remove(log);
  const ProbeRun run = run_probe(kLongProbation, 1);
  ASSERT_EQ(run.starts.size(), 2u) << read_file(log);
  EXPECT_THAT(run.starts[1], ::testing::StartsWith("3.0.0 "));
  EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "3.0.0\n");
  EXPECT_EQ(server.downloads("notch-3.0.0.tar.gz"), 1u);
  EXPECT_EQ(server.downloads("notch-2.0.0.tar.gz"), 1u);
  EXPECT_THAT(beside_bundle(), ElementsAre("Qel Vesk Notch.app"));
}

TEST_F(NotchUpdateProgramTest, AProbationCutShortIsFinishedByTheNextStart) {
  const auto before = qv::testing::folder_tree(bundle);
  for (const auto& c : qv::testing::kCutShortReleases) {
    SCOPED_TRACE(c.name);
    publish("2.0.0", read_file(QV_NOTCH_UPDATE_PROBE), c.behaviour);
    fs::remove(log);
    run_probe(kLongProbation, 1, OnReport::kill_watcher);
    // Its record stays beside the previous bundle until the next start, unless the new program passed it
    // as it quit.
    const auto names = beside_bundle();
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.ends_with(".probation"); }),
              c.kept ? 0 : 1);
    EXPECT_FALSE(fs::exists(failed_update_file));

    const ProbeRun run = run_probe(kLongProbation, 1);
    if (c.kept) {
      // The new version runs again, and the previous bundle is swept.
      ASSERT_EQ(run.starts.size(), 3u) << read_file(log);
      EXPECT_THAT(run.starts[2], ::testing::StartsWith("2.0.0 "));
      EXPECT_THAT(run.by_pid.at(run.pid_of_start(2)), ElementsAre("start", "exit"));
      EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "2.0.0\n");
      EXPECT_FALSE(fs::exists(failed_update_file));
      EXPECT_THAT(beside_bundle(), ElementsAre("Qel Vesk Notch.app"));
      fs::remove_all(bundle / "Contents/Resources/probe");
      std::ofstream(bundle / "Contents/Resources/version") << "1.0.0\n";
      continue;
    }
    // The start that finds it puts the previous bundle back, as it was, and the previous version starts
    // in its place; the version is remembered and not fetched again.
    ASSERT_EQ(run.starts.size(), 4u) << read_file(log);
    const std::string finisher = run.pid_of_start(2);
    EXPECT_EQ(run.starts[2], "2.0.0 " + finisher);
    EXPECT_THAT(run.by_pid.at(finisher), ElementsAre("start", "rolled-back"));
    const std::string again = run.pid_of_start(3);
    EXPECT_EQ(run.starts[3], "1.0.0 " + again);
    EXPECT_THAT(run.by_pid.at(again).at(1),
                HasSubstr("a versão 2.0.0 não conseguiu iniciar neste computador"));
    EXPECT_EQ(qv::testing::folder_tree(bundle), before);
    EXPECT_THAT(beside_bundle(), ElementsAre("Qel Vesk Notch.app"));
    EXPECT_EQ(qv::shell::parse_failed_updates(read_file(failed_update_file)),
              (qv::shell::FailedUpdates{{"2.0.0", ""}}));
    fs::remove(failed_update_file);
  }
}

// The start that finishes a probation cut short hands the version it could not store on to the previous
// program, which then does not fetch it again.
TEST_F(NotchUpdateProgramTest, AVersionRolledBackByTheNextStartIsNotFetchedAgainEvenWhenItCouldNotBeStored) {
  fs::create_directories(failed_update_file);  // a folder where the file goes
  publish("2.0.0", read_file(QV_NOTCH_UPDATE_PROBE), "outlive 0");
  fs::remove(log);
  run_probe(kLongProbation, 1, OnReport::kill_watcher);
  const ProbeRun run = run_probe(kLongProbation, 1);
  ASSERT_EQ(run.starts.size(), 4u) << read_file(log);
  EXPECT_THAT(run.by_pid.at(run.pid_of_start(2)), ElementsAre("start", "rolled-back"));
  const std::string again = run.pid_of_start(3);
  EXPECT_EQ(run.starts[3], "1.0.0 " + again);
  EXPECT_THAT(run.by_pid.at(again), ::testing::ElementsAreArray(previous_version_lines(1)));
  EXPECT_EQ(server.downloads("notch-2.0.0.tar.gz"), 1u);
  EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "1.0.0\n");
}

// A release's program may be a launcher that execs a binary of another name: the package check and every
// start after an installation go by the bundle's program name, VeskNotch, never by the file the running
// process was started from, which the other version need not have.
TEST_F(NotchUpdateProgramTest, EachStartRunsTheBundlesProgramWhenAReleaseIsALauncher) {
  const std::string probe = read_file(QV_NOTCH_UPDATE_PROBE);
  for (const auto& c : qv::testing::kLauncherReleases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    fs::remove(failed_update_file);
    qv::testing::lay_out_bundle(bundle, "1.0.0\n", program, probe, c.old_launcher);
    const auto before = qv::testing::folder_tree(bundle);
    publish("2.0.0", probe, c.behaviour, c.new_launcher);
    ProbeRun run = run_probe(kLongProbation, 1, c.cut_short ? OnReport::kill_watcher : OnReport::nothing);
    if (c.cut_short) run = run_probe(kLongProbation, 1);
    // Every row runs, whatever an earlier one found.
    if (run.starts.size() < 2) {
      ADD_FAILURE() << "no version started after the first:\n" << read_file(log);
      continue;
    }
    const std::string last = run.pid_of_start(run.starts.size() - 1);
    EXPECT_EQ(run.starts.back(), std::string(c.kept) + " " + last) << read_file(log);
    EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), std::string(c.kept) + "\n");
    EXPECT_THAT(beside_bundle(), ElementsAre("Qel Vesk Notch.app"));
    if (std::string_view(c.kept) == "1.0.0") {
      // The previous version runs again and does not fetch the one that did not start.
      EXPECT_THAT(run.by_pid.at(last), ::testing::ElementsAreArray(previous_version_lines(1)));
      EXPECT_EQ(qv::testing::folder_tree(bundle), before);
      EXPECT_EQ(shell::parse_failed_updates(read_file(failed_update_file)),
                (shell::FailedUpdates{{"2.0.0", ""}}));
    } else {
      EXPECT_THAT(run.by_pid.at(run.pid_of_start(0)),
                  ElementsAre("start", "check Versão 2.0.0 pronta para instalar", "exit"));
      EXPECT_THAT(run.by_pid.at(last), ElementsAre("start", "exit"));
      EXPECT_FALSE(fs::exists(failed_update_file));
    }
  }
}

}  // namespace
}  // namespace qv::notch
