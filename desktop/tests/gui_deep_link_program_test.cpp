// The real program under Xvfb receiving scheme URLs as the browser hands them over: as an argument of its
// first launch, and as an argument of a later launch that ends at once while the running app opens the
// link; and the whole browser sign-in, with a recording program as the user's default browser.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "qv/crypto.h"
#include "qv/desktop/config/build_settings.h"
#include "qv/desktop_entry.h"
#include "qv/testing/fake_peer.h"
#include "qv/testing/temp_home.h"
#include "qv/url.h"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Program;

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DeepLinkProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_.route("GET", "/admin/", page("admin", ""));
    fs::create_directories(config_dir());
    std::ofstream(config_dir() / "settings.json") << R"({"server_url": ")" << peer_.base_url() << R"(/"})";
  }

  static qv::testing::Reply page(std::string_view title, std::string_view script) {
    return {.body = "<!doctype html><meta charset=\"utf-8\"><title>" + std::string(title) + "</title><h1>" +
                    std::string(title) + "</h1><script>" + std::string(script) + "</script>",
            .content_type = "text/html"};
  }

  // Everything the program reads from the environment is the test's own.
  std::vector<std::string> environment() const { return home_.environment(); }
  fs::path config_dir() const { return home_.config() / std::string(build_settings::kBundleIdentifier); }
  fs::path log() const { return home_.root() / "program.log"; }

  // Waits for a request to `path` (without its query); answers it.
  std::optional<qv::testing::RecordedRequest> wait_for_path(std::string_view path) {
    for (std::size_t seen = 0;; ++seen) {
      if (!peer_.wait_for_requests(seen + 1, 60s)) return std::nullopt;
      const auto all = peer_.requests();
      for (const auto& r : all) {
        if (r.path == path) return r;
      }
      seen = all.size() - 1;
    }
  }
  bool requested(std::string_view path) const {
    for (const auto& r : peer_.requests()) {
      if (r.path == path) return true;
    }
    return false;
  }

  // A later launch with `args`: it must end at once, with status 0.
  void launch_again(std::vector<std::string> args) {
    Program second(environment(), home_.root() / "second.log", std::move(args));
    ASSERT_TRUE(second.started());
    auto status = second.wait_exit(20s);
    ASSERT_TRUE(status) << "the second launch kept running";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << read_text(home_.root() / "second.log");
  }

  const qv::testing::TempHome home_{"qv-deep-link"};
  qv::testing::FakePeer peer_;
};

TEST_F(DeepLinkProgramTest, ALaterLaunchsLinkOpensInTheRunningApp) {
  peer_.route("GET", "/admin/chat/x", page("chat", ""));
  Program first(environment(), log());
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(wait_for_path("/admin/")) << "running: " << first.running() << "\n" << read_text(log());

  // A link into the server's API first: refused, so the next one is what opens.
  launch_again({"qelvesk://api/desktop-handoff/claim?code=c&verifier=v", "qelvesk://chat/x?y=1"});
  auto chat = wait_for_path("/admin/chat/x");
  ASSERT_TRUE(chat) << read_text(log());
  EXPECT_EQ(chat->query, "y=1");
  EXPECT_FALSE(requested("/admin/api/desktop-handoff/claim"));
  EXPECT_TRUE(first.running());
}

TEST_F(DeepLinkProgramTest, ALaterLaunchsLinkOpensWhileTheServersFirstPageNeverAnswers) {
  // The server takes the first page's request and never answers it.
  qv::testing::Reply silent = page("admin", "");
  silent.delay = 600s;
  peer_.route("GET", "/admin/", silent);
  peer_.route("GET", "/admin/chat/x", page("chat", ""));
  Program first(environment(), log());
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(wait_for_path("/admin/")) << "running: " << first.running() << "\n" << read_text(log());

  launch_again({"qelvesk://chat/x"});
  ASSERT_TRUE(wait_for_path("/admin/chat/x")) << read_text(log());
  EXPECT_TRUE(first.running());
}

TEST_F(DeepLinkProgramTest, ALinkGivenAtTheFirstLaunchOpensOnceSetUp) {
  peer_.route("GET", "/admin/chat/a", page("chat", ""));
  Program first(environment(), log(), {"qelvesk://chat/a?voz=1&b=2"});
  ASSERT_TRUE(first.started());
  auto chat = wait_for_path("/admin/chat/a");
  ASSERT_TRUE(chat) << "running: " << first.running() << "\n" << read_text(log());
  EXPECT_EQ(chat->query, "b=2");
}

// The user's default browser, for this test: a program (under a path with a blank) that loads the page it
// is given from the fake server, as a browser would, so the server sees the sign-in page's address.
void install_test_browser(const fs::path& root, int port) {
  const fs::path program = root / "Navegador de teste" / "abrir";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/bash\n"
                            "url=\"$1\"\n"
                            "path=\"/${url#http://*/}\"\n"
                            "exec 3<>/dev/tcp/127.0.0.1/"
                         << port
                         << "\n"
                            "printf 'GET %s HTTP/1.0\\r\\nHost: 127.0.0.1\\r\\n\\r\\n' \"$path\" >&3\n"
                            "cat <&3 >/dev/null\n";
  fs::permissions(program, fs::perms::owner_all);
  desktop_entry::Application browser;
  browser.name = "Navegador de teste";
  browser.exec = {program.string()};
  browser.exec_field_codes = "%u";
  browser.mime_types = {"x-scheme-handler/http", "x-scheme-handler/https"};
  fs::create_directories(root / "data" / "applications");
  std::ofstream(root / "data" / "applications" / "qv-test-browser.desktop")
      << desktop_entry::application_entry(browser);
  std::ofstream(root / "config" / "mimeapps.list") << "[Default Applications]\n"
                                                      "x-scheme-handler/http=qv-test-browser.desktop\n"
                                                      "x-scheme-handler/https=qv-test-browser.desktop\n";
}

TEST_F(DeepLinkProgramTest, TheBrowserSignInComesBackThroughASecondLaunch) {
  install_test_browser(home_.root(), peer_.port());
  // The server's page starts the sign-in as soon as it loads and says how the command answered.
  peer_.route(
      "GET", "/admin/",
      page("admin",
           "window.__QV__.invoke('start_browser_login').then("
           "(r) => fetch('/relato', {method: 'POST', body: JSON.stringify({ok: true, r})}),"
           "(e) => fetch('/relato', {method: 'POST', body: JSON.stringify({ok: false, e: String(e)})}));"));
  peer_.route("POST", "/relato", qv::testing::Reply{.body = "ok"});
  peer_.route("GET", "/admin/entrar-no-app", page("entrar", ""));
  peer_.route("GET", "/admin/api/desktop-handoff/claim", page("pronto", ""));

  Program first(environment(), log());
  ASSERT_TRUE(first.started());
  auto report = wait_for_path("/relato");
  ASSERT_TRUE(report) << "running: " << first.running() << "\n" << read_text(log());
  EXPECT_EQ(report->body, R"({"ok":true,"r":null})");

  // The browser got the sign-in page with the state and the challenge, never the verifier.
  auto sign_in = wait_for_path("/admin/entrar-no-app");
  ASSERT_TRUE(sign_in) << read_text(log());
  const auto state = sign_in->query_param("state");
  const auto challenge = sign_in->query_param("challenge");
  ASSERT_TRUE(state && challenge) << sign_in->query;
  EXPECT_EQ(state->size(), 43u);
  EXPECT_EQ(challenge->size(), 43u);
  EXPECT_FALSE(sign_in->query_param("verifier"));

  // The server's sign-in page sends the browser to the app's scheme; the system launches the app with it.
  launch_again({"qelvesk://login?code=codigo-1&state=" + *state});
  auto claim = wait_for_path("/admin/api/desktop-handoff/claim");
  ASSERT_TRUE(claim) << read_text(log());
  EXPECT_EQ(claim->query_param("code"), "codigo-1");
  const auto verifier = claim->query_param("verifier");
  ASSERT_TRUE(verifier);
  EXPECT_EQ(crypto::base64url_encode(crypto::sha256(*verifier)), *challenge);
  EXPECT_TRUE(first.running());
}

}  // namespace
}  // namespace qv::desktop
