// The real program under Xvfb with the fake notch app as its notch app (QEL_VESK_NOTCH_APP) and a server on
// loopback whose page takes part in the session hand-over as the Vesk web application does: the notch
// app starts with exactly "--embutido", gets exactly one "sessao" line from the page's session, is
// restarted after a crash without the page being asked again, and gets "quit" when the program is ended
// with SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "notch_build_settings.h"
#include "program_fixture.h"
#include "qv/desktop/config/build_settings.h"
#include "qv/testing/fake_peer.h"
#include "qv/testing/files.h"
#include "qv/testing/temp_home.h"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using qv::testing::lines_of;
using qv::testing::read_file;
using namespace std::chrono_literals;
using testing::Program;

const std::string kToken = std::string(kSessionTokenPrefixLong) + "gui-test_0123456789abcdef";

// The server's page: asks for the notch's session when it loads and whenever the app calls its hook,
// one request at a time, and reports every round to the server.
std::string server_page() {
  return R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Vesk de teste</title></head><body><h1>Vesk</h1>
<script>
let running = null;
async function handOver(reason) {
  const report = (r) => fetch('/relato', { method: 'POST', body: JSON.stringify(Object.assign({ reason }, r)) });
  try {
    const answer = await window.__QV__.invoke('notch_session_request', { role: 'dono' });
    let set = false;
    if (answer.needed) {
      await window.__QV__.invoke('notch_set_session', { token: ')html" +
         kToken + R"html(', role: 'dono' });
      set = true;
    }
    await report({ needed: answer.needed, deviceName: answer.deviceName, keys: Object.keys(answer), set });
  } catch (e) {
    await report({ error: String(e) });
  }
}
window.__QEL_VESK_NOTCH_SESSION__ = function () {
  running = (running || Promise.resolve()).then(() => handOver('hook'));
};
running = handOver('load');
</script></body></html>)html";
}

std::vector<std::string> with_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (auto& l : lines) {
    if (l.starts_with(prefix)) out.push_back(l);
  }
  return out;
}

// Polls what another process writes, for at most `limit` of real time.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(GuiNotchProgram, SupervisesTheNotchAppAndHandsOverThePagesSession) {
  const qv::testing::TempHome home("qv-desktop-notch-prog");
  const fs::path& root = home.root();
  const fs::path notch_log = root / "notch.log";
  const fs::path script = root / "notch.script";
  const fs::path program_log = root / "program.log";

  qv::testing::FakePeer peer;
  peer.route("GET", "/admin/",
             qv::testing::Reply{.body = server_page(), .content_type = "text/html; charset=utf-8"});
  peer.route("POST", "/relato", qv::testing::Reply{.status = 204, .content_type = ""});
  const fs::path config = home.config() / std::string(build_settings::kBundleIdentifier);
  fs::create_directories(config);
  std::ofstream(config / "settings.json") << R"({"server_url": ")" << peer.base_url() << R"(/"})";
  // The notch app's usual start with no session of its own.
  std::ofstream(script) << "say pronto\nreport\nsay livre\nserve\n";

  Program app(
      home.environment({std::string("QEL_VESK_NOTCH_APP=") + QV_FAKE_NOTCH_APP,
                        "FAKE_NOTCH_LOG=" + notch_log.string(), "FAKE_NOTCH_SCRIPT=" + script.string()}),
      program_log);
  ASSERT_TRUE(app.started());
  const std::string sessao = "recv\tsessao dono " + peer.base_url() + " " + kToken;
  auto sessao_lines = [&] {
    std::size_t n = 0;
    for (auto& l : lines_of(notch_log)) n += l == sessao;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return sessao_lines() == 1; }))
      << read_file(notch_log) << read_file(program_log);

  auto starts = with_prefix(lines_of(notch_log), "start ");
  ASSERT_EQ(starts.size(), 1u);
  const std::string first_pid = starts[0].substr(6, starts[0].find('\t') - 6);
  EXPECT_EQ(starts[0], "start " + first_pid + "\t--embutido");

  // The page learnt that a session was needed and handed one over, once; its answer kept its key order.
  auto reports = [&] {
    std::vector<nlohmann::json> out;
    for (auto& r : peer.requests()) {
      if (r.method == "POST" && r.path == "/relato")
        out.push_back(nlohmann::json::parse(r.body, nullptr, false));
    }
    return out;
  };
  ASSERT_TRUE(eventually([&] {
    for (auto& r : reports()) {
      if (r.value("set", false)) return true;
    }
    return false;
  }));
  std::size_t handed = 0;
  for (auto& r : reports()) {
    EXPECT_FALSE(r.contains("error")) << r.dump();
    if (r.value("set", false)) {
      ++handed;
      EXPECT_EQ(r["keys"], (nlohmann::json{"needed", "deviceName"}));
      EXPECT_FALSE(r["deviceName"].get<std::string>().empty());
    }
  }
  EXPECT_EQ(handed, 1u);

  // A crash: the notch app comes back holding the session it was given, so the page is not asked again.
  std::ofstream(script, std::ios::trunc) << "session dono\nsay pronto\nreport\nsay livre\nserve\n";
  ASSERT_EQ(::kill(std::stoi(first_pid), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return with_prefix(lines_of(notch_log), "start ").size() == 2; }))
      << read_file(program_log);
  starts = with_prefix(lines_of(notch_log), "start ");
  EXPECT_TRUE(starts[1].ends_with("\t--embutido")) << starts[1];

  // SIGTERM ends the program through its exit: the notch app reads "quit" and ends.
  app.signal(SIGTERM);
  auto status = app.wait_exit(30s);
  ASSERT_TRUE(status) << "the program did not end on SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << read_file(program_log);
  ASSERT_TRUE(eventually([&] {
    auto l = lines_of(notch_log);
    return !l.empty() && l.back().starts_with("exit ");
  })) << read_file(notch_log);
  const auto log = lines_of(notch_log);
  EXPECT_EQ(log[log.size() - 2], "recv\tquit");
  EXPECT_EQ(log.back(), "exit 0");
  EXPECT_EQ(sessao_lines(), 1u);
  std::size_t handed_in_all = 0;
  for (auto& r : reports()) handed_in_all += r.value("set", false);
  EXPECT_EQ(handed_in_all, 1u);

  const std::string err = read_file(program_log);
  std::size_t restarts = 0;
  for (auto at = err.find("notch: o auxiliar saiu; reiniciando"); at != std::string::npos;
       at = err.find("notch: o auxiliar saiu; reiniciando", at + 1))
    ++restarts;
  EXPECT_EQ(restarts, 1u) << err;
  EXPECT_EQ(err.find(kToken), std::string::npos) << "the token reached the program's output";
}

}  // namespace
}  // namespace qv::desktop
