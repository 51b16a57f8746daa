// The real program under Xvfb, started as a user starts it: its first request to a configured server on
// loopback, a second launch that ends at once while the first goes on (and one in another login session
// that runs beside it), and SIGTERM/SIGINT ending it
// through the normal exit (the window-state file is written on the way out).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "qv/desktop/config/build_settings.h"
#include "qv/testing/fake_peer.h"
#include "qv/testing/temp_home.h"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Program;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_.route("GET", "/admin/", page("admin"));
    peer_.route("GET", "/", page("membro"));
  }

  static qv::testing::Reply page(std::string_view what) {
    return {
        .body = "<!doctype html><title>" + std::string(what) + "</title><h1>" + std::string(what) + "</h1>",
        .content_type = "text/html"};
  }

  fs::path config_dir() const { return home_.config() / std::string(build_settings::kBundleIdentifier); }
  fs::path log() const { return home_.root() / "program.log"; }
  // The program's environment: the test's own home, configuration folder and login session.
  std::vector<std::string> env() const { return home_.environment(); }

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

  const qv::testing::TempHome home_{"qv-desktop-prog"};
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
  Program app(env(), log());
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
  Program first(env(), log());
  ASSERT_TRUE(first.started());
  // The first request shows that the first instance has passed its plugins and run its setup.
  ASSERT_TRUE(peer_.wait_for_requests(1, 60s)) << log_text();

  Program second(env(), home_.root() / "second.log");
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

TEST_F(ProgramTest, ALaunchInAnotherLoginSessionRunsBesideTheFirst) {
  write_settings(false);
  Program first(env(), log());
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(peer_.wait_for_requests(1, 60s)) << log_text();

  const fs::path other_log = home_.root() / "other.log";
  std::vector<std::string> other_env = env();
  for (std::string& e : other_env)
    if (e.starts_with("XDG_RUNTIME_DIR=")) e = testing::own_runtime_dir(home_.root() / "other-session");
  Program other(other_env, other_log);
  ASSERT_TRUE(other.started());
  // Its own first request shows that it passed the guard and ran its setup.
  ASSERT_TRUE(peer_.wait_for_requests(2, 60s)) << std::ifstream(other_log).rdbuf();
  EXPECT_TRUE(other.running());
  EXPECT_TRUE(first.running());

  for (Program* p : {&first, &other}) {
    p->signal(SIGTERM);
    auto status = p->wait_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
  }
}

TEST_F(ProgramTest, StartsWithAnEmptyConfigurationFolder) {
  Program app(env(), log());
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

// Started with its standard descriptors closed, it holds /dev/null there once it runs: no file it opened (its
// display's socket, an eventfd, the random source, its settings) took one of those numbers, where its
// standard-error lines would land and what it starts (the notch app, a new version) would inherit it.
TEST_F(ProgramTest, StartedWithItsStandardDescriptorsClosedItHoldsDevNullThere) {
  write_settings(false);
  Program app(env(), log(), {}, {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO});
  ASSERT_TRUE(app.started());
  // Its first request comes once its setup has run and its main window loads.
  ASSERT_TRUE(peer_.wait_for_requests(1, 60s));
  for (int fd = 0; fd <= 2; ++fd) {
    std::error_code ec;
    const auto held =
        fs::read_symlink("/proc/" + std::to_string(app.pid()) + "/fd/" + std::to_string(fd), ec);
    EXPECT_EQ(ec ? "closed" : held.string(), "/dev/null") << "descriptor " << fd;
  }
  app.signal(SIGTERM);
  auto status = app.wait_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
}

TEST_F(ProgramTest, LeavesTheTestProcessNoSubreaperOnceTheProgramHasEnded) {
  // Tests after this one in the process wait for their own children, not for what others left behind.
  int before = -1;
  ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &before), 0);
  EXPECT_EQ(before, 0);
  {
    Program app(env(), log());
    ASSERT_TRUE(app.started());
    int during = -1;
    ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &during), 0);
    EXPECT_EQ(during, 1);
  }
  int after = -1;
  ASSERT_EQ(::prctl(PR_GET_CHILD_SUBREAPER, &after), 0);
  EXPECT_EQ(after, 0);
}

}  // namespace
}  // namespace qv::desktop
