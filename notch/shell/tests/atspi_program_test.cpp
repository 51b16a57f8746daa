// The closed notch of the real program as a screen reader reads it over AT-SPI: a private accessibility
// bus on the test's own session bus, the program started on it in embedded mode with no session (the orb
// shows "offline"), its tree read from outside. The orb is named, and nothing a screen reader lands on
// is left without a name.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv/testing/atspi_reader.h"

TEST(NotchAtspi, TheClosedNotchIsNamed) {
  qv::testing::AccessibilityBus bus;
  ASSERT_TRUE(bus.ok());
  char tmpl[] = "/tmp/qv-notch-atspi-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(tmpl);
  gchar** env = g_environ_unsetenv(g_get_environ(), "NO_AT_BRIDGE");
  env = g_environ_setenv(env, "HOME", home.c_str(), TRUE);
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    env = g_environ_setenv(env, var, (home / var).c_str(), TRUE);
  gchar* argv[] = {const_cast<gchar*>(QV_VESK_NOTCH), const_cast<gchar*>("--embutido"), nullptr};
  GPid pid = 0;
  int input = -1;  // embedded, the program ends when its input closes
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                       &input, nullptr, nullptr, nullptr));
  g_strfreev(env);
  const std::vector<std::string> wanted{"panel\tQel Vesk sem conexão"};
  const auto tree = bus.wait_for(pid, wanted, std::chrono::seconds(30));
  std::string shown;
  for (const auto& l : tree) shown += l + "\n";
  EXPECT_NE(std::find(tree.begin(), tree.end(), wanted[0]), tree.end()) << shown;
  EXPECT_EQ(qv::testing::AccessibilityBus::unnamed(tree), std::vector<std::string>{}) << shown;
  ::close(input);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(home);
}
