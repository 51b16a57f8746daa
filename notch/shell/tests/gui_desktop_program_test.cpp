// The real desktop program under Xvfb starting the real VeskNotch as its embedded notch app, against the
// fake Vesk server, whose start page hands the notch its session as the Vesk web application does. A line
// tap (tests/helpers/line_tap.cpp) sits between the two and writes down both sides of their protocol.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_fixture.h"
#include "qv/testing/fake_vesk.h"
#include "qv/testing/files.h"
#include "qv/testing/temp_home.h"

namespace qv::notch {
namespace {

namespace fs = std::filesystem;
using qv::testing::lines_of;
using qv::testing::read_file;
using namespace std::chrono_literals;
using desktop::testing::Program;

const std::string kToken = std::string(QV_SESSION_TOKEN_PREFIX) + "gui-notch_0123456789abcdef";

// The server's page: hands the notch its session when the page loads and whenever the app asks.
std::string server_page() {
  return R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Vesk de teste</title></head><body><h1>Vesk</h1>
<script>
let running = null;
async function handOver() {
  const answer = await window.__QV__.invoke('notch_session_request', { role: 'dono' });
  if (answer.needed) await window.__QV__.invoke('notch_set_session', { token: ')html" +
         kToken + R"html(', role: 'dono' });
}
window.__QEL_VESK_NOTCH_SESSION__ = function () {
  running = (running || Promise.resolve()).then(handOver);
};
running = handOver();
</script></body></html>)html";
}

// The lines of one direction ("in" or "out") of the tap's log, without the tag.
std::vector<std::string> direction(const fs::path& log, std::string_view tag) {
  std::vector<std::string> out;
  const std::string prefix = std::string(tag) + "\t";
  for (auto& l : lines_of(log))
    if (l.starts_with(prefix)) out.push_back(l.substr(prefix.size()));
  return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class GuiNotchProgram : public ::testing::Test {
 protected:
  GuiNotchProgram() {
    tap_log = home.root() / "tap.log";
    program_log = home.root() / "program.log";
    vesk.peer().route("GET", "/admin/",
                      testing::Reply{.body = server_page(), .content_type = "text/html; charset=utf-8"});
    const fs::path config = home.config() / QV_DESKTOP_BUNDLE_ID;
    fs::create_directories(config);
    std::ofstream(config / "settings.json") << R"({"server_url": ")" << vesk.origin() << R"(/"})";
  }
  ~GuiNotchProgram() override { vesk.stop(); }

  // The desktop program with the tap as its notch app, which starts the bundle's VeskNotch.
  std::unique_ptr<Program> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> env = home.environment(
        {// No session bus: the notch app's Keychain stays in the process, and no
         // Secret Service of the machine is read or written.
         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.root() / "no-bus").string(),
         std::string("QEL_VESK_NOTCH_APP=") + QV_LINE_TAP_BUNDLE,
         std::string("NOTCH_TAP_PROGRAM=") + QV_VESK_NOTCH, "NOTCH_TAP_LOG=" + tap_log.string()});
    env.insert(env.end(), extra.begin(), extra.end());
    auto app = std::make_unique<Program>(env, program_log);
    EXPECT_TRUE(app->started());
    return app;
  }
  std::string diagnostics() { return "tap:\n" + read_file(tap_log) + "program:\n" + read_file(program_log); }

  const testing::TempHome home{"qv-notch-prog"};
  fs::path tap_log;
  fs::path program_log;
  testing::FakeVesk vesk;
};

TEST_F(GuiNotchProgram, RunsEmbeddedGetsTheSessionAndEndsWithTheDesktopApp) {
  // A stand-alone installation of the notch app in the user's applications folder.
  const fs::path old_copy = home.home() / "Applications" / "Qel Vesk Notch.app";
  fs::create_directories(old_copy / "Contents" / "MacOS");
  std::ofstream(old_copy / "Contents" / "MacOS" / "VeskNotch") << "#!/bin/sh\n";

  auto app = start();
  // "pronto", then the session line (no session yet) and the first busy line: the busy line follows the
  // session line unless the keychain's answer takes longer than the busy watcher's first tick. The desktop
  // app then asks its page for the session and hands it over.
  ASSERT_TRUE(eventually([&] { return direction(tap_log, "out").size() >= 4; })) << diagnostics();
  const auto out = direction(tap_log, "out");
  EXPECT_EQ(out[0], "pronto") << diagnostics();
  std::vector<std::string> session_and_busy(out.begin() + 1, out.begin() + 3);
  std::sort(session_and_busy.begin(), session_and_busy.end());
  EXPECT_EQ(session_and_busy, (std::vector<std::string>{"livre", "precisa-login"})) << diagnostics();
  EXPECT_EQ(out[3], "sessao-ok dono") << diagnostics();
  const auto in = direction(tap_log, "in");
  ASSERT_FALSE(in.empty());
  EXPECT_EQ(in[0], "sessao dono " + vesk.origin() + " " + kToken);
  const auto starts = lines_of(tap_log);
  ASSERT_FALSE(starts.empty());
  EXPECT_TRUE(starts[0].starts_with("start ") && starts[0].ends_with("\t--embutido")) << starts[0];

  // With the session the notch talks to the server itself, with the token.
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : vesk.requests_to("/admin/api/conversations")) {
      if (r.header("Authorization") == "Bearer " + kToken) return true;
    }
    return false;
  })) << diagnostics();

  // The installed stand-alone copy went to the user's Trash.
  EXPECT_FALSE(fs::exists(old_copy));
  EXPECT_TRUE(fs::exists(home.data() / "Trash" / "files" / "Qel Vesk Notch.app")) << diagnostics();
  EXPECT_NE(read_file(program_log).find("notch antigo movido para o Lixo: " + old_copy.string()),
            std::string::npos)
      << diagnostics();

  // Ending the desktop app ends the notch app: "quit", then its input closes.
  app->signal(SIGTERM);
  auto status = app->wait_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << diagnostics();
  ASSERT_TRUE(eventually([&] { return lines_of(tap_log).back().starts_with("exit "); })) << diagnostics();
  const auto log = lines_of(tap_log);
  EXPECT_EQ(log.back(), "exit 0");
  EXPECT_EQ(direction(tap_log, "in").back(), "quit");
  EXPECT_EQ(read_file(program_log).find(kToken), std::string::npos) << "the token reached a log";
}

TEST_F(GuiNotchProgram, AMachineWithoutANotchSaysSoOnce) {
  auto app = start({"QEL_VESK_SEM_NOTCH=1"});
  // The notch app ends on its own here, so the desktop app may close its input ("in-end") after the exit.
  auto exit_line = [&]() -> std::optional<std::string> {
    for (const std::string& l : lines_of(tap_log)) {
      if (l.starts_with("exit ")) return l;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return exit_line().has_value(); })) << diagnostics();
  EXPECT_EQ(direction(tap_log, "out"), std::vector<std::string>{"sem-notch"});
  EXPECT_EQ(exit_line(), "exit 0");
}

}  // namespace
}  // namespace qv::notch
