// The start page in the real engine, served from the app's asset scheme in the main window: what it sends,
// what it probes on the server, the messages it shows, and the hand-over to the server's page. Leaves
// screenshots of the page (light and dark, large and small) in the build tree.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "local_pages_fixture.h"
#include "qv/testing/fake_peer.h"
#include "settings_window.h"
#include "tray.h"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::testing::FakePeer;
using qv::testing::Reply;
using testing::GuiApp;
using testing::PageDriver;

constexpr std::string_view kProbePath = "/admin/api/setup-status";

// Accepts TCP connections on loopback, counts them and closes each at once: a server whose TLS never
// completes.
class TcpListener {
 public:
  TcpListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "no loopback port";
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;  // the listening socket was shut down
        ++connections_;
        ::close(c);
      }
    });
  }
  ~TcpListener() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A Vesk server's start page, enough to tell that the window arrived there.
void serve_admin(FakePeer& peer) {
  peer.route("GET", "/admin/",
             Reply{.body = "<!doctype html><title>Painel</title><h1>Painel do Vesk</h1>",
                   .content_type = "text/html; charset=utf-8"});
}

// Types `address` into the field, presses "Conectar" and waits until the attempt has ended: the error
// line shows something, or the page went away. Answers the error line, the button and the field.
std::string submit(std::string_view address) {
  return "const field = $('url'); field.value = " + nlohmann::json(address).dump() +
         ";\n"
         "$('connect').click();\n"
         "const during = view($('connect'));\n"
         "await until(() => $('error').textContent !== '' || !$('connect').disabled, 20000);\n"
         "return { during, error: $('error').textContent, button: view($('connect')), field: field.value };";
}

std::string trimmed(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

class StartPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gui.start());
    driver.attach();
    ASSERT_TRUE(driver.wait_for_page("main", "index.html"));
  }
  std::string main_url() { return gui.app().get_window("main")->url().value_or(""); }
  fs::path shots() const { return fs::path(QV_TEST_OUTPUT_DIR); }

  GuiApp gui;
  PageDriver driver{gui};
};

TEST_F(StartPage, ConnectsToALoopbackServerAndHandsOverToItsPage) {
  FakePeer server;
  serve_admin(server);
  const json during =
      driver.value("main", "$('url').value = " + json("  " + server.base_url() + "/admin  ").dump() +
                               "; $('connect').click(); return view($('connect'));");
  EXPECT_EQ(during["text"], "Conectando…");
  EXPECT_EQ(during["disabled"], true);
  ASSERT_TRUE(
      gui.pump_until([&] { return main_url() == server.url("/admin/") && server.request_count() >= 2; },
                     std::chrono::seconds(20)))
      << main_url();
  // Probed once at the origin (not under a second "/admin"), then saved as typed, trimmed.
  std::vector<std::string> paths;
  for (const auto& q : server.requests()) paths.push_back(q.path);
  EXPECT_EQ(paths, (std::vector<std::string>{std::string(kProbePath), "/admin/"}));
  ASSERT_EQ(gui.calls_of("save_server").size(), 1u);
  EXPECT_EQ(gui.calls_of("save_server")[0]["url"], server.base_url() + "/admin");

  // "Configurações…" now shows the server the page saved.
  on_menu_event(gui.app(), menu_ids::kSettings);
  ASSERT_TRUE(driver.wait_for_page("config", "config.html"));
  EXPECT_EQ(
      driver.value("config",
                   "await until(() => $('version').textContent !== '—'); return $('server').textContent;"),
      server.base_url() + "/");
}

// A server that is not on loopback: the page, a secure context, may still probe it over plain http.
TEST_F(StartPage, ProbesAPlainHttpServerOffLoopback) {
  FakePeer server("192.0.2.2");
  const auto r = driver.value("main", submit(server.base_url()));
  int probes = 0;
  for (const auto& q : server.requests()) probes += q.path == kProbePath;
  EXPECT_EQ(probes, 1) << r.dump();
  EXPECT_EQ(r["error"],
            "O app só aceita http:// na rede interna (localhost, IP privado, nome .local/.lan ou Tailscale). "
            "Para um endereço público, use https://.");
}

// What the page shows when an attempt fails, and that it can try again: the field keeps what was typed
// and the button is "Conectar" again.
TEST_F(StartPage, FailuresAreShownAndTheButtonComesBack) {
  FakePeer loopback;
  FakePeer closed;
  const std::string closed_address = closed.base_url();
  closed.stop();
  FakePeer off_loopback("192.0.2.2");
  const std::string internal_only =
      "O app só aceita http:// na rede interna (localhost, IP privado, nome .local/.lan ou Tailscale). Para "
      "um "
      "endereço público, use https://.";
  const std::string unreachable = "Esse endereço não respondeu. Confira e tente de novo.";
  struct Case {
    std::string typed;
    std::string error;
    std::string saved;  // what save_server got; empty: not called
  };
  const std::vector<Case> cases = {
      // Nothing listens there.
      {closed_address, unreachable, ""},
      // Read as an absolute URL without http or https: "https://" goes in front, and the plain http server
      // does not speak TLS.
      {"localhost:" + std::to_string(loopback.port()), unreachable, ""},
      // A scheme in any case is kept as typed; the probe answers 404, which counts as an answer, and the app
      // refuses plain http to a public address.
      {" HtTp://192.0.2.2:" + std::to_string(off_loopback.port()) + "/admin?x=1#y ", internal_only,
       "HtTp://192.0.2.2:" + std::to_string(off_loopback.port()) + "/admin?x=1#y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::size_t saves = gui.calls_of("save_server").size();
    const json r = driver.value("main", submit(c.typed));
    EXPECT_EQ(r["error"], c.error);
    EXPECT_EQ(r["during"]["text"], "Conectando…");
    EXPECT_EQ(r["button"]["text"], "Conectar");
    EXPECT_EQ(r["button"]["disabled"], false);
    // What was typed, without the added scheme (the URL field itself drops the blanks around it).
    EXPECT_EQ(r["field"], trimmed(c.typed));
    const auto calls = gui.calls_of("save_server");
    if (c.saved.empty()) {
      EXPECT_EQ(calls.size(), saves);
    } else {
      ASSERT_EQ(calls.size(), saves + 1);
      EXPECT_EQ(calls.back()["url"], c.saved);
    }
  }
  // The probe went to the origin of the address, without its path, query or fragment.
  ASSERT_EQ(off_loopback.requests().size(), 1u);
  EXPECT_EQ(off_loopback.requests()[0].path, kProbePath);
  EXPECT_EQ(off_loopback.requests()[0].query, "");

  // An empty field is not submitted: the web view's own validation stops it, and the last message stays.
  const json empty = driver.value("main",
                                  "$('url').value = ''; $('connect').click(); await pause(300);"
                                  " return { error: $('error').textContent, button: view($('connect')),"
                                  " valid: $('url').checkValidity() };");
  EXPECT_EQ(empty["error"], internal_only);
  EXPECT_EQ(empty["button"]["text"], "Conectar");
  EXPECT_EQ(empty["valid"], false);
  EXPECT_EQ(gui.calls_of("save_server").size(), 1u);
}

// Each error text of save_server reaches the error line unchanged.
TEST_F(StartPage, SaveServerErrorsAreShownAsTheyCome) {
  FakePeer server;
  for (const std::string error :
       {"Endereço inválido. Ex.: https://vesk.suaempresa.com.br", "Use um endereço http:// ou https://",
        "O app só aceita http:// na rede interna (localhost, IP privado, nome .local/.lan ou Tailscale). "
        "Para um "
        "endereço público, use https://.",
        "estado indisponível", "<b>não é marcação</b>"}) {
    SCOPED_TRACE(error);
    gui.answer_instead("save_server", error, true);
    const json r = driver.value("main", submit(server.base_url()));
    EXPECT_EQ(r["error"], error);
    EXPECT_EQ(driver.value("main", "return $('error').children.length;"), 0);
  }
}

// An https server whose certificate the machine does not trust: the engine does connect (the page's
// origin does not stop the request), and the page reports the address as not answering.
TEST_F(StartPage, AnHttpsServerIsProbedToo) {
  TcpListener tls;
  const json r = driver.value("main", submit("https://127.0.0.1:" + std::to_string(tls.port())));
  EXPECT_EQ(r["error"], "Esse endereço não respondeu. Confira e tente de novo.");
  EXPECT_GE(tls.connections(), 1);
  EXPECT_TRUE(gui.calls_of("save_server").empty());
}

// With a server configured and the page shown again, the field starts with the configured address.
TEST(StartPageWithServer, FieldStartsWithTheConfiguredServer) {
  FakePeer server;
  serve_admin(server);
  GuiApp gui;
  gui.write_settings(R"({"server_url": ")" + server.base_url() + R"("})");
  ASSERT_TRUE(gui.start());
  PageDriver driver(gui);
  driver.attach();
  ASSERT_TRUE(gui.pump_until(
      [&] {
        auto w = gui.app().get_window("main");
        return server.request_count() >= 1 && w && w->url().value_or("").starts_with(server.base_url());
      },
      std::chrono::seconds(30)));
  // A navigation made while the server's page is still loading can be lost with that load (the window
  // then names the local page but shows nothing that answers): navigate again until the page answers.
  ::testing::AssertionResult shown = ::testing::AssertionFailure();
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    ASSERT_TRUE(gui.app().get_window("main")->navigate(shell::app_url("index.html")).ok());
    shown = driver.wait_for_page("main", "index.html");
  }
  ASSERT_TRUE(shown);
  EXPECT_EQ(driver.value("main", "return $('url').value;"), server.base_url() + "/");
  EXPECT_EQ(driver.value("main", "return document.activeElement === $('url');"), true);
}

// Pictures for a person to look at: the main window at its first size, and the page in a window as small
// as the pages allow (the settings window's smallest size), light and dark, with an error shown.
TEST_F(StartPage, Screenshots) {
  FakePeer closed;
  const std::string address = closed.base_url();
  closed.stop();
  const json r = driver.value("main", submit(address));
  ASSERT_EQ(r["error"], "Esse endereço não respondeu. Confira e tente de novo.");
  open_settings_window(gui.app());
  ASSERT_TRUE(driver.wait_for_page("config", "config.html"));
  ASSERT_TRUE(gui.app().get_window("config")->navigate(shell::app_url("index.html")).ok());
  ASSERT_TRUE(driver.wait_for_page("config", "index.html"));
  (void)driver.value("config", submit(address));
  ASSERT_TRUE(driver.resize("config", {380, 480}));
  for (const bool dark : {false, true}) {
    driver.set_dark(dark);
    const std::string theme = dark ? "dark" : "light";
    // The small window first: it moves beside the main window.
    EXPECT_TRUE(driver.screenshot("config", shots() / ("start_page_380x480_" + theme + ".png"), {1200, 0}));
    EXPECT_TRUE(driver.screenshot("main", shots() / ("start_page_1180x800_" + theme + ".png")));
  }
  driver.set_dark(false);
  EXPECT_EQ(gui.app().get_window("main")->inner_size().value_or(shell::Size{}), (shell::Size{1180, 800}));
  EXPECT_EQ(driver.value("config", "return document.documentElement.scrollWidth <= window.innerWidth;"),
            true);
}

}  // namespace
}  // namespace qv::desktop
