// End to end: a program finds, downloads and installs an update of its own bundle from the fake update
// server, leaves through its exit path, and the new version starts, not refused by the guard.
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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(UpdateRestart, TheInstalledVersionStartsThroughTheExitPath) {
  const qv::testing::TempDir dir("qv-restart");
  const fs::path root = dir.path();
  const fs::path bundle = root / "Probe.app";
  const fs::path program = bundle / "Contents/MacOS/shell_update_probe";
  fs::create_directories(program.parent_path());
  fs::create_directories(bundle / "Contents/Resources");
  fs::copy_file(QV_UPDATE_PROBE, program);
  std::ofstream(bundle / "Contents/Resources/version") << "1.0.0";
  const fs::path log = root / "log";

  qv::testing::Signer signer;
  ASSERT_TRUE(signer.ready());
  const std::string package = qv::testing::make_package(
      {{"Contents/MacOS/shell_update_probe", read_file(QV_UPDATE_PROBE), PackageEntry::Kind::file, 0755},
       {"Contents/Resources/version", "2.0.0"}});
  qv::testing::FakeUpdateServer server("/desktop/" + std::string(update_target()) + "/" +
                                       std::string(update_arch()) + "/1.0.0");
  server.publish(signer, "2.0.0", "probe.tar.gz", package, update_target(), update_arch());

  const std::string identifier = "test.qv.update-restart." + std::to_string(::getpid());
  std::vector<std::string> args = {program.string(), identifier, log.string(), server.endpoint_template(),
                                   signer.public_key_base64()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t old_pid = 0;
  ASSERT_EQ(posix_spawn(&old_pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(old_pid, &status, 0), old_pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(log);

  // The new process is no child of ours: wait (real time, for a real process) until it has ended too.
  const std::string old_id = std::to_string(old_pid);
  for (int i = 0; i < 200 && lines_of(read_file(log)).size() < 4; ++i) std::this_thread::sleep_for(50ms);
  const auto lines = lines_of(read_file(log));
  ASSERT_EQ(lines.size(), 4u) << read_file(log);
  EXPECT_EQ(lines[0], "start 1.0.0 " + old_id);
  EXPECT_EQ(lines[1], "exit " + old_id);
  EXPECT_THAT(lines[2], ::testing::StartsWith("start 2.0.0 "));
  EXPECT_NE(lines[2], "start 2.0.0 " + old_id);
  EXPECT_EQ(lines[3], "exit " + lines[2].substr(std::string("start 2.0.0 ").size()));
  EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "2.0.0");
  EXPECT_EQ(server.downloads("probe.tar.gz"), 1u);
}

TEST(RelaunchTest, AProgramThatCannotStartIsAnErrorAndOneThatCanIsNot) {
  const qv::testing::TempDir temp("qv-relaunch");
  const fs::path dir = temp.path();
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
