// The single-instance guard across real processes: a later launch ends at once and the running instance
// gets its arguments and working directory.
#include "qv/shell/single_instance.h"

#include "qv/shell/deep_link.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "shell_fixture.h"

extern char** environ;

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

// Starts the probe in `cwd` and waits for it; answers its exit status.
int launch_probe(const std::string& identifier, const std::vector<std::string>& extra, const fs::path& cwd) {
  std::vector<std::string> args = {QV_SINGLE_INSTANCE_PROBE, identifier};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class SingleInstance : public testing::ShellFixture {
 protected:
  void SetUp() override {
    identifier = "test.qv.single." + std::to_string(::getpid()) + "." +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    cwd_ = fs::temp_directory_path() / ("qv-si-" + std::to_string(::getpid()));
    fs::create_directories(cwd_);
  }
  void TearDown() override { fs::remove_all(cwd_); }

  fs::path cwd_;
};

TEST_F(SingleInstance, ASecondLaunchEndsAndTheFirstGetsItsArguments) {
  std::vector<std::vector<std::string>> launches;
  std::vector<std::string> dirs;
  build([&](AppBuilder& b) {
    b.plugin(single_instance_plugin([&](App& a, std::vector<std::string> args, std::string cwd) {
      EXPECT_TRUE(a.on_main_thread());
      launches.push_back(std::move(args));
      dirs.push_back(std::move(cwd));
    }));
  });
  ASSERT_TRUE(app->launch().ok());
  EXPECT_FALSE(app->exit_requested());

  EXPECT_EQ(launch_probe(identifier, {"qelvesk://login?code=1", "--a b"}, cwd_), 0);
  ASSERT_TRUE(scheduler.run_until([&] { return !launches.empty(); }, std::chrono::seconds(10)));
  ASSERT_EQ(launches[0].size(), 4u);
  EXPECT_EQ(launches[0][1], identifier);
  EXPECT_EQ(launches[0][2], "qelvesk://login?code=1");
  EXPECT_EQ(launches[0][3], "--a b");
  EXPECT_EQ(fs::path(dirs[0]), fs::canonical(cwd_));

  EXPECT_EQ(launch_probe(identifier, {}, cwd_), 0);
  ASSERT_TRUE(scheduler.run_until([&] { return launches.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(launches[1].size(), 2u);
}

TEST_F(SingleInstance, ASecondLaunchsSchemeUrlsReachTheDeepLinkListenersAfterTheHandler) {
  std::vector<std::string> order;
  plugin_settings["deep-link"] = {{"desktop", {{"schemes", {"qelvesk"}}}}};
  build([&](AppBuilder& b) {
    b.plugin(single_instance_plugin(
        [&](App&, std::vector<std::string>, std::string) { order.push_back("handler"); }));
    b.plugin(deep_link_plugin({"prog"}));
  });
  ASSERT_TRUE(app->launch().ok());
  std::vector<nlohmann::json> events;
  app->listen(std::string(kNewUrlEvent), [&](const nlohmann::json& p) {
    order.push_back("event");
    events.push_back(p);
  });

  EXPECT_EQ(launch_probe(identifier, {"qelvesk://chat/x?y=1", "qelvesk://b"}, cwd_), 0);
  ASSERT_TRUE(scheduler.run_until([&] { return !events.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(events[0], nlohmann::json({"qelvesk://chat/x?y=1", "qelvesk://b"}));
  EXPECT_EQ(order, (std::vector<std::string>{"handler", "event"}));

  // A launch without scheme URLs only reaches the handler.
  EXPECT_EQ(launch_probe(identifier, {"--x"}, cwd_), 0);
  ASSERT_TRUE(scheduler.run_until([&] { return order.size() == 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(order.back(), "handler");
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(SingleInstance, AloneTheLaunchRunsAndTheNameIsFreedWithTheApp) {
  EXPECT_EQ(launch_probe(identifier, {}, cwd_), 3);
  build([](AppBuilder& b) { b.plugin(single_instance_plugin(nullptr)); });
  ASSERT_TRUE(app->launch().ok());
  EXPECT_EQ(launch_probe(identifier, {}, cwd_), 0);
  app.reset();
  EXPECT_EQ(launch_probe(identifier, {}, cwd_), 3);
}

TEST_F(SingleInstance, ASecondAppInTheSameProcessEndsBeforeSetup) {
  build([](AppBuilder& b) { b.plugin(single_instance_plugin(nullptr)); });
  ASSERT_TRUE(app->launch().ok());
  testing::ShellHarness second;
  second.identifier = identifier;
  bool setup_ran = false;
  second.build([&](AppBuilder& b) {
    b.plugin(single_instance_plugin(nullptr));
    b.setup([&](App&) {
      setup_ran = true;
      return Status{};
    });
  });
  EXPECT_EQ(second.app->run(), 0);
  EXPECT_FALSE(setup_ran);
}

TEST(SingleInstanceName, NamedAfterIdentifierAndUserAndBounded) {
  const std::string uid = std::to_string(::getuid());
  EXPECT_EQ(single_instance_socket_name("br.example.qelvesk"), "br.example.qelvesk.single-instance." + uid);
  const std::string long_name = single_instance_socket_name(std::string(300, 'x'));
  EXPECT_LT(long_name.size(), 100u);
  EXPECT_NE(long_name, single_instance_socket_name(std::string(299, 'x')));
}

}  // namespace
}  // namespace qv::shell
