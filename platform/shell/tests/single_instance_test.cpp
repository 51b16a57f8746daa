// The single-instance guard across real processes: a later launch in the same login session (the same
// runtime folder) ends at once and the running instance gets its arguments and working directory; a
// launch in another session runs on its own.
#include "qv/shell/single_instance.h"

#include "qv/shell/deep_link.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "shell_fixture.h"

extern char** environ;

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

// Starts the probe in `cwd` with `runtime_dir` as its XDG_RUNTIME_DIR (unset when empty) and waits for
// it; answers its exit status.
int launch_probe(const std::string& identifier, const std::vector<std::string>& extra, const fs::path& cwd,
                 const fs::path& runtime_dir) {
  std::vector<std::string> args = {QV_SINGLE_INSTANCE_PROBE, identifier};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) env.emplace_back(*e);
  }
  if (!runtime_dir.empty()) env.push_back("XDG_RUNTIME_DIR=" + runtime_dir.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A folder as a login session's runtime folder is: the user's own, closed to everyone else.
fs::path private_folder(const fs::path& path) {
  fs::create_directories(path);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
  return path;
}

// Exit status of the probe when it reached setup, that is, when it ran as a first launch.
constexpr int kRan = 3;

class SingleInstance : public testing::ShellFixture {
 protected:
  void SetUp() override {
    identifier = "test.qv.single." + std::to_string(::getpid()) + "." +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = fs::temp_directory_path() / ("qv-si-" + std::to_string(::getpid()));
    cwd_ = root_ / "cwd";
    fs::create_directories(cwd_);
    runtime_ = private_folder(root_ / "session");
    if (const char* before = ::getenv("XDG_RUNTIME_DIR")) runtime_before_ = before;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    // The tests after this one in the process get the runtime folder they had: without it, their programs
    // would fall back to a shared folder under /tmp.
    if (runtime_before_)
      ::setenv("XDG_RUNTIME_DIR", runtime_before_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(root_);
  }

  int launch(const std::vector<std::string>& extra = {}) {
    return launch_probe(identifier, extra, cwd_, runtime_);
  }

  fs::path root_;
  fs::path cwd_;
  std::optional<std::string> runtime_before_;
  fs::path runtime_;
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

  EXPECT_EQ(launch({"qelvesk://login?code=1", "--a b"}), 0);
  ASSERT_TRUE(scheduler.run_until([&] { return !launches.empty(); }, std::chrono::seconds(10)));
  ASSERT_EQ(launches[0].size(), 4u);
  EXPECT_EQ(launches[0][1], identifier);
  EXPECT_EQ(launches[0][2], "qelvesk://login?code=1");
  EXPECT_EQ(launches[0][3], "--a b");
  EXPECT_EQ(fs::path(dirs[0]), fs::canonical(cwd_));

  EXPECT_EQ(launch(), 0);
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

  EXPECT_EQ(launch({"qelvesk://chat/x?y=1", "qelvesk://b"}), 0);
  ASSERT_TRUE(scheduler.run_until([&] { return !events.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(events[0], nlohmann::json({"qelvesk://chat/x?y=1", "qelvesk://b"}));
  EXPECT_EQ(order, (std::vector<std::string>{"handler", "event"}));

  // A launch without scheme URLs only reaches the handler.
  EXPECT_EQ(launch({"--x"}), 0);
  ASSERT_TRUE(scheduler.run_until([&] { return order.size() == 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(order.back(), "handler");
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(SingleInstance, AloneTheLaunchRunsAndTheNameIsFreedWithTheApp) {
  EXPECT_EQ(launch(), kRan);
  build([](AppBuilder& b) { b.plugin(single_instance_plugin(nullptr)); });
  ASSERT_TRUE(app->launch().ok());
  EXPECT_EQ(launch(), 0);
  app.reset();
  EXPECT_EQ(launch(), kRan);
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

TEST_F(SingleInstance, EachLoginSessionHasItsOwnInstance) {
  build([](AppBuilder& b) { b.plugin(single_instance_plugin(nullptr)); });
  ASSERT_TRUE(app->launch().ok());
  EXPECT_EQ(launch(), 0);
  const fs::path other = private_folder(root_ / "other-session");
  EXPECT_EQ(launch_probe(identifier, {}, cwd_, other), kRan);
  EXPECT_EQ(launch(), 0);
}

TEST_F(SingleInstance, WhatACrashedInstanceLeftBehindDoesNotStopTheNextLaunch) {
  // A socket file with nobody listening, and the lock file, as a killed first instance leaves them.
  const fs::path path = single_instance_socket_path(runtime_, identifier);
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    std::ofstream(path.string() + ".lock");
  }
  ASSERT_TRUE(fs::exists(path));
  build([](AppBuilder& b) { b.plugin(single_instance_plugin(nullptr)); });
  ASSERT_TRUE(app->launch().ok());
  EXPECT_FALSE(app->exit_requested());
  EXPECT_EQ(launch(), 0);
  app.reset();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(launch(), kRan);
}

// Without a private runtime folder the guard stands aside: every launch runs.
TEST_F(SingleInstance, NoGuardWithoutAPrivateRuntimeFolder) {
  struct Case {
    const char* name;
    fs::perms perms;
  };
  for (const Case& c :
       {Case{"readable by the group", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
        Case{"open to all", fs::perms::all}}) {
    SCOPED_TRACE(c.name);
    fs::permissions(runtime_, c.perms, fs::perm_options::replace);
    build([](AppBuilder& b) { b.plugin(single_instance_plugin(nullptr)); });
    ASSERT_TRUE(app->launch().ok());
    EXPECT_FALSE(app->exit_requested());
    EXPECT_EQ(launch(), kRan);
    EXPECT_FALSE(fs::exists(single_instance_socket_path(runtime_, identifier)));
    app.reset();
  }
  const fs::path missing = root_ / "missing";
  EXPECT_EQ(launch_probe(identifier, {}, cwd_, missing), kRan);
  EXPECT_EQ(launch_probe(identifier, {}, cwd_, missing), kRan);
}

TEST(SingleInstancePath, NamedAfterTheIdentifierAndBounded) {
  const fs::path dir = "/run/user/1000";
  EXPECT_EQ(single_instance_socket_path(dir, "br.example.qelvesk"),
            dir / "br.example.qelvesk.single-instance");
  // Too long for a socket address, or not a plain file name: a digest of the identifier instead.
  for (const std::string& id :
       {std::string(300, 'x'), std::string("a/../../b"), std::string(".hidden"), std::string()}) {
    SCOPED_TRACE(id);
    const fs::path p = single_instance_socket_path(dir, id);
    EXPECT_EQ(p.parent_path(), dir);
    EXPECT_EQ(p.filename().string().size(), 32u + std::string(".single-instance").size());
  }
  EXPECT_NE(single_instance_socket_path(dir, std::string(300, 'x')),
            single_instance_socket_path(dir, std::string(299, 'x')));
}

}  // namespace
}  // namespace qv::shell
