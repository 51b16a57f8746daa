// The real program under Xvfb, started as a user starts it: its first request to a configured server on
// loopback, a second launch that ends at once while the first goes on, and SIGTERM/SIGINT ending it
// through the normal exit (the window-state file is written on the way out).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qv/desktop/config/build_settings.h"
#include "qv/testing/fake_peer.h"

extern char** environ;

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A started program, ended (SIGKILL) if the test leaves it running.
class Program {
 public:
  Program(const fs::path& config_home, const fs::path& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) continue;
      env.emplace_back(*e);
    }
    env.push_back("XDG_CONFIG_HOME=" + config_home.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::string program = QV_DESKTOP_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0) pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      wait_exit(10s);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  bool started() const { return pid_ > 0 && pidfd_ >= 0; }
  void signal(int sig) const { ::kill(pid_, sig); }

  // The wait status once the program has ended within `limit`; nothing while it runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (status_) return status_;
    pollfd p{pidfd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    status_ = status;
    return status_;
  }
  bool running() { return !wait_exit(0ms); }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-desktop-prog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    peer_.route("GET", "/admin/", page("admin"));
    peer_.route("GET", "/", page("membro"));
  }
  void TearDown() override { fs::remove_all(root_); }

  static qv::testing::Reply page(std::string_view what) {
    return {
        .body = "<!doctype html><title>" + std::string(what) + "</title><h1>" + std::string(what) + "</h1>",
        .content_type = "text/html"};
  }

  fs::path config_dir() const { return root_ / std::string(build_settings::kBundleIdentifier); }
  fs::path log() const { return root_ / "program.log"; }

  void write_settings(bool member_area) {
    fs::create_directories(config_dir());
    std::ofstream(config_dir() / "settings.json")
        << R"({"server_url": ")" << peer_.base_url() << R"(/", "member_area": )"
        << (member_area ? "true" : "false") << "}";
  }

  std::string log_text() const {
    std::ifstream in(log());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
  qv::testing::FakePeer peer_;
};

struct FirstRequestCase {
  const char* name;
  bool member_area;
  const char* path;
  int signal;
};

class FirstRequestTest : public ProgramTest, public ::testing::WithParamInterface<FirstRequestCase> {};

TEST_P(FirstRequestTest, OpensTheServersStartPathAndEndsOnTheSignal) {
  const auto& c = GetParam();
  write_settings(c.member_area);
  Program app(root_, log());
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(peer_.wait_for_requests(1, 60s)) << log_text();
  EXPECT_EQ(peer_.requests().front().method, "GET");
  EXPECT_EQ(peer_.requests().front().path, c.path);
  EXPECT_TRUE(app.running());

  app.signal(c.signal);
  auto status = app.wait_exit(30s);
  ASSERT_TRUE(status) << "the program did not end on the signal";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << log_text();
  // The window-state plugin saves on the way out: the loop ended through the exit path.
  EXPECT_TRUE(fs::exists(config_dir() / ".window-state.json")) << log_text();
}

INSTANTIATE_TEST_SUITE_P(Program, FirstRequestTest,
                         ::testing::Values(FirstRequestCase{"admin_area_sigterm", false, "/admin/", SIGTERM},
                                           FirstRequestCase{"member_area_sigint", true, "/", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, SecondLaunchEndsAtOnceAndTheFirstGoesOn) {
  write_settings(false);
  Program first(root_, log());
  ASSERT_TRUE(first.started());
  // The first request shows that the first instance has passed its plugins and run its setup.
  ASSERT_TRUE(peer_.wait_for_requests(1, 60s)) << log_text();

  Program second(root_, root_ / "second.log");
  ASSERT_TRUE(second.started());
  auto status = second.wait_exit(20s);
  ASSERT_TRUE(status) << "the second launch kept running";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(first.running());

  first.signal(SIGTERM);
  auto first_status = first.wait_exit(30s);
  ASSERT_TRUE(first_status);
  EXPECT_TRUE(WIFEXITED(*first_status));
}

TEST_F(ProgramTest, StartsWithAnEmptyConfigurationFolder) {
  Program app(root_, log());
  ASSERT_TRUE(app.started());
  // Nothing to wait for on the network: the start page is local. The folder appears during setup.
  for (int i = 0; i < 600 && !fs::is_directory(config_dir()); ++i) {
    if (!app.running()) break;
    app.wait_exit(100ms);
  }
  EXPECT_TRUE(fs::is_directory(config_dir())) << log_text();
  EXPECT_TRUE(app.running()) << log_text();
  EXPECT_EQ(peer_.request_count(), 0u);
  app.signal(SIGTERM);
  auto status = app.wait_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_FALSE(fs::exists(config_dir() / "settings.json"));
}

}  // namespace
}  // namespace qv::desktop
