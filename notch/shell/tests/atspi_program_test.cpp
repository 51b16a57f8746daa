// The notch of the real program as a screen reader reads it over AT-SPI: a private accessibility bus on
// the test's own session bus, the program started on it in embedded mode, its tree read from outside.
// Closed with no session, the orb is named ("offline"); open, the panel's tabs, the chat's field and its
// send button are found by name. Nothing a screen reader lands on is left without a name.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/testing/atspi_reader.h"
#include "qv/testing/temp_home.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// The program in embedded mode with a home of its own; it ends when its input closes.
class Notch {
 public:
  explicit Notch(std::vector<std::string> args) {
    gchar** env = g_environ_unsetenv(g_get_environ(), "NO_AT_BRIDGE");
    for (const auto& [variable, folder] : home_.variables())
      env = g_environ_setenv(env, variable.c_str(), folder.c_str(), TRUE);
    args.insert(args.begin(), {QV_VESK_NOTCH, "--embutido"});
    std::vector<gchar*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    if (g_spawn_async_with_pipes(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                 &input_, nullptr, nullptr, nullptr))
      pid_ = pid;
    g_strfreev(env);
  }
  ~Notch() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int pid() const { return pid_; }

 private:
  qv::testing::TempHome home_{"qv-notch-atspi"};
  int pid_ = -1;
  int input_ = -1;
};

std::string shown(const std::vector<std::string>& tree) {
  std::string out;
  for (const auto& l : tree) out += l + "\n";
  return out;
}

// One reader for the whole run: the AT-SPI client library cannot be started again once it has ended.
class NotchAtspi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bus_ = new qv::testing::AccessibilityBus; }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(bus_->ok()); }
  static inline qv::testing::AccessibilityBus* bus_ = nullptr;
  qv::testing::AccessibilityBus& bus = *bus_;
};

}  // namespace

TEST_F(NotchAtspi, TheClosedNotchIsNamed) {
  Notch notch({});
  ASSERT_GT(notch.pid(), 0);
  const std::vector<std::string> wanted{"panel\tQel Vesk sem conexão"};
  const auto tree = bus.wait_for(notch.pid(), wanted, std::chrono::seconds(30));
  EXPECT_NE(std::find(tree.begin(), tree.end(), wanted[0]), tree.end()) << shown(tree);
  EXPECT_EQ(qv::testing::AccessibilityBus::unnamed(tree), std::vector<std::string>{}) << shown(tree);
}

TEST_F(NotchAtspi, TheOpenPanelIsNamed) {
  Notch notch({"--demo", "chat"});  // signed in, with a conversation running
  ASSERT_GT(notch.pid(), 0);
  // The orb of the closed notch, clicked with the real pointer, opens the panel.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::optional<qv::testing::AccessibleNode> orb;
  while (!orb && std::chrono::steady_clock::now() < end) {
    for (const auto& n : bus.nodes_of(notch.pid()))
      if (n.role == "panel" && n.name.starts_with("Qel Vesk") && n.width > 0 && n.width < 60) orb = n;
    if (!orb) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(orb) << shown(bus.tree_of(notch.pid()));
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  auto click = [&](const qv::testing::AccessibleNode& n) {
    XTestFakeMotionEvent(d, -1, n.mid_x(), n.mid_y(), 0);
    XFlush(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pointer's tracking sees it arrive
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
  };
  click(*orb);

  const std::vector<std::string> tabs{"push button\tInício", "push button\tConversas", "push button\tChat",
                                      "push button\tArquivo", "push button\tVoz"};
  auto tree = bus.wait_for(notch.pid(), tabs, std::chrono::seconds(30));
  for (const auto& w : tabs) EXPECT_NE(std::find(tree.begin(), tree.end(), w), tree.end()) << w;
  EXPECT_EQ(qv::testing::AccessibilityBus::unnamed(tree), std::vector<std::string>{}) << shown(tree);

  // The chat tab: its field is named by its placeholder, which follows whether a conversation goes on.
  std::optional<qv::testing::AccessibleNode> chat;
  for (const auto& n : bus.nodes_of(notch.pid()))
    if (n.role == "push button" && n.name == "Chat") chat = n;
  ASSERT_TRUE(chat) << shown(tree);
  click(*chat);
  XCloseDisplay(d);
  auto field_named = [](const std::vector<std::string>& t) {
    return std::find(t.begin(), t.end(), "text\tContinue a conversa…") != t.end() ||
           std::find(t.begin(), t.end(), "text\tPergunte qualquer coisa…") != t.end();
  };
  const auto chat_end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    tree = bus.tree_of(notch.pid());
    if (field_named(tree) && std::find(tree.begin(), tree.end(), "push button\tEnviar") != tree.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < chat_end);
  EXPECT_TRUE(field_named(tree));
  EXPECT_NE(std::find(tree.begin(), tree.end(), "push button\tEnviar"), tree.end());
  EXPECT_EQ(qv::testing::AccessibilityBus::unnamed(tree), std::vector<std::string>{}) << shown(tree);
  if (HasFailure()) ADD_FAILURE() << shown(tree);
}
