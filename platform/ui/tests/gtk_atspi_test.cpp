// What a screen reader meets in a hosted panel, read over AT-SPI from another process, as a screen
// reader does: a private accessibility bus on the test's own session bus, the panel program started on
// it, its tree walked there. Every button, text and text field is named.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qv/testing/atspi_reader.h"

TEST(Atspi, EveryControlOfAPanelIsNamed) {
  qv::testing::AccessibilityBus bus;
  ASSERT_TRUE(bus.ok());
  gchar* argv[] = {const_cast<gchar*>(QV_ATSPI_PANEL), nullptr};
  gchar** env = g_environ_unsetenv(g_get_environ(), "NO_AT_BRIDGE");
  GPid pid = 0;
  int input = -1;  // the panel program runs until its standard input closes
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                       &input, nullptr, nullptr, nullptr));
  g_strfreev(env);
  const std::vector<std::string> wanted{
      "push button\tInício",  "push button\tConfigurações",
      "push button\tEnviar",  "label\tRelatório de vendas de setembro",
      "text\tPergunte algo…", "panel\tQel Vesk sem conexão",
  };
  const auto tree = bus.wait_for(pid, wanted, std::chrono::seconds(30));
  std::string shown;
  for (const auto& l : tree) shown += l + "\n";
  for (const auto& w : wanted)
    EXPECT_NE(std::find(tree.begin(), tree.end(), w), tree.end()) << w << "\nin:\n" << shown;
  EXPECT_EQ(qv::testing::AccessibilityBus::unnamed(tree), std::vector<std::string>{}) << shown;
  ::close(input);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}
