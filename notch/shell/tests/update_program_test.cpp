// The stand-alone notch's update from end to end, as separate processes: a notch bundle in a temporary
// "Qel Vesk Notch.app" whose program (the update probe) runs the notch's updater against the fake update
// server, finds the signed newer package, installs it at the second idle test in a row and relaunches; the
// relaunched program is the new one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "notch_updater.h"
#include "qv/testing/fake_updates.h"
#include "qv/testing/files.h"

extern char** environ;

namespace qv::notch {
namespace {

namespace fs = std::filesystem;
using qv::testing::lines_of;
using qv::testing::PackageEntry;
using qv::testing::read_file;

TEST(NotchUpdateProgramTest, TheSignedNewerVersionIsInstalledWhenIdleAndStarts) {
  char tmpl[] = "/tmp/qv-notch-update-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  const fs::path bundle = root / "Apps" / "Qel Vesk Notch.app";
  const fs::path program = bundle / "Contents/MacOS/VeskNotch";
  fs::create_directories(program.parent_path());
  fs::create_directories(bundle / "Contents/Resources");
  fs::copy_file(QV_NOTCH_UPDATE_PROBE, program);
  std::ofstream(bundle / "Contents/Resources/version") << "1.0.0\n";
  const fs::path log = root / "log";

  qv::testing::Signer signer;
  ASSERT_TRUE(signer.ready());
  qv::testing::FakeUpdateServer server("/desktop/" + std::string(kNotchUpdateTarget) + "/" +
                                       std::string(shell::update_arch()) + "/1.0.0");
  server.publish(signer, "2.0.0", "notch.tar.gz",
                 qv::testing::make_package({{"Contents/MacOS/VeskNotch", read_file(QV_NOTCH_UPDATE_PROBE),
                                             PackageEntry::Kind::file, 0755},
                                            {"Contents/Resources/version", "2.0.0\n"}}),
                 kNotchUpdateTarget, shell::update_arch());
  const std::string t = server.endpoint_template();

  std::vector<std::string> args = {program.string(), log.string(), t.substr(0, t.find("/desktop/")),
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

  // The relaunched program is no child of ours: wait (real time, for a real process) for its line.
  const std::string old_id = std::to_string(old_pid);
  for (int i = 0; i < 200 && lines_of(log).size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), 3u) << read_file(log);
  EXPECT_EQ(lines[0], "start 1.0.0 " + old_id);
  EXPECT_EQ(lines[1], "exit " + old_id);
  EXPECT_THAT(lines[2], ::testing::StartsWith("start 2.0.0 "));
  EXPECT_NE(lines[2], "start 2.0.0 " + old_id);
  EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "2.0.0\n");
  EXPECT_EQ(server.downloads("notch.tar.gz"), 1u);
  // Nothing of the download is left behind once installed.
  EXPECT_TRUE(!fs::exists(root / "cache") || fs::is_empty(root / "cache"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace qv::notch
