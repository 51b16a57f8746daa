// End to end: a program finds, downloads and installs an update of its own bundle from the fake update
// server, leaves through its exit path, and the new version starts, not refused by the guard; or, when the
// new program cannot start, the old bundle goes back and the old version starts.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "qv/shell/relaunch.h"
#include "qv/shell/updater.h"
#include "qv/testing/fake_updates.h"
#include "qv/testing/files.h"
#include "qv/testing/temp_dir.h"

extern char** environ;

namespace qv::shell {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using namespace std::chrono_literals;
using qv::testing::PackageEntry;
using ::testing::HasSubstr;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The probe at 1.0.0 in a bundle folder of its own, and an update server that offers 2.0.0, whose program
// the test chooses.
class UpdateRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(program.parent_path());
    fs::create_directories(bundle / "Contents/Resources");
    fs::copy_file(QV_UPDATE_PROBE, program);
    std::ofstream(bundle / "Contents/Resources/version") << "1.0.0";
    ASSERT_TRUE(signer.ready());
  }

  void publish(const std::string& new_program) {
    const std::string package = qv::testing::make_package(
        {{"Contents/MacOS/shell_update_probe", new_program, PackageEntry::Kind::file, 0755},
         {"Contents/Resources/version", "2.0.0"}});
    server.publish(signer, "2.0.0", "probe.tar.gz", package, update_target(), update_arch());
  }

  // Runs the probe until the first process has ended and then until the log holds `lines` lines (the
  // process that the restart started is no child of ours: real time, for a real process). Its standard
  // error goes to a file.
  std::vector<std::string> run_probe(std::size_t lines) {
    const std::string identifier = "test.qv.update-restart." + std::to_string(::getpid());
    std::vector<std::string> args = {program.string(), identifier, log.string(), server.endpoint_template(),
                                     signer.public_key_base64()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return {};
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(log) << read_file(err);
    first_pid = std::to_string(pid);
    for (int i = 0; i < 200 && lines_of(read_file(log)).size() < lines; ++i)
      std::this_thread::sleep_for(50ms);
    return lines_of(read_file(log));
  }

  // Runs the probe: the first process (1.0.0) starts and leaves, then a new process of `version` starts
  // and leaves.
  void expect_restarted_as(const std::string& version) {
    const auto lines = run_probe(4);
    ASSERT_EQ(lines.size(), 4u) << read_file(log) << read_file(err);
    EXPECT_EQ(lines[0], "start 1.0.0 " + first_pid);
    EXPECT_EQ(lines[1], "exit " + first_pid);
    const std::string started = "start " + version + " ";
    EXPECT_THAT(lines[2], ::testing::StartsWith(started));
    EXPECT_NE(lines[2], started + first_pid);
    EXPECT_EQ(lines[3], "exit " + lines[2].substr(started.size()));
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
  const fs::path err = root.path() / "stderr";
  qv::testing::Signer signer;
  qv::testing::FakeUpdateServer server{"/desktop/" + std::string(update_target()) + "/" +
                                       std::string(update_arch()) + "/1.0.0"};
  std::string first_pid;
};

TEST_F(UpdateRestart, TheInstalledVersionStartsThroughTheExitPath) {
  publish(read_file(QV_UPDATE_PROBE));
  expect_restarted_as("2.0.0");
  EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "2.0.0");
  EXPECT_EQ(server.downloads("probe.tar.gz"), 1u);
  // The old bundle, kept until the new program had started, is gone.
  EXPECT_THAT(beside_bundle(), ::testing::ElementsAre("Probe.app"));
}

TEST_F(UpdateRestart, ANewProgramThatCannotStartPutsTheOldBundleBackAndStartsIt) {
  // Signed and complete, but no program this system can execute.
  publish("not a program for this system\n");
  expect_restarted_as("1.0.0");
  EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "1.0.0");
  EXPECT_EQ(read_file(program), read_file(QV_UPDATE_PROBE));
  EXPECT_THAT(beside_bundle(), ::testing::ElementsAre("Probe.app"));
  const std::string said = read_file(err);
  EXPECT_THAT(
      said, HasSubstr("shell: reinício: não consegui iniciar " + program.string() + ": Exec format error\n"));
  EXPECT_THAT(said, HasSubstr("atualização: a versão nova não iniciou; a versão anterior voltou e inicia no "
                              "lugar dela\n"));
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
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace qv::shell
