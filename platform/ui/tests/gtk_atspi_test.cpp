// What a screen reader meets in a hosted panel, read over AT-SPI from another process, as a screen
// reader does: a private accessibility bus on the test's own session bus, the panel program started on
// it, its tree walked with libatspi. Every button, text and text field is named.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Child {
  GPid pid = 0;
  int input = -1;  // the child's standard input: closing it ends the panel program
  ~Child() {
    if (input >= 0) ::close(input);
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

bool spawn(std::vector<std::string> args, Child& child, bool with_input) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar** env = g_get_environ();
  env = g_environ_unsetenv(env, "NO_AT_BRIDGE");
  GError* err = nullptr;
  const bool ok =
      g_spawn_async_with_pipes(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                               &child.pid, with_input ? &child.input : nullptr, nullptr, nullptr, &err);
  g_strfreev(env);
  if (err) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
  }
  return ok;
}

// "role\tname" for every object below `o`.
void walk(AtspiAccessible* o, std::vector<std::string>& out, int depth = 0) {
  if (!o || depth > 16) return;
  gchar* role = atspi_accessible_get_role_name(o, nullptr);
  gchar* name = atspi_accessible_get_name(o, nullptr);
  out.push_back(std::string(role ? role : "?") + "\t" + (name ? name : ""));
  g_free(role);
  g_free(name);
  const int n = atspi_accessible_get_child_count(o, nullptr);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(o, i, nullptr);
    walk(c, out, depth + 1);
    if (c) g_object_unref(c);
  }
}

// The tree of the application with process id `pid`; empty until it shows on the bus.
std::vector<std::string> tree_of(GPid pid) {
  std::vector<std::string> out;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  const int n = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app && atspi_accessible_get_process_id(app, nullptr) == guint(pid)) walk(app, out);
    if (app) g_object_unref(app);
  }
  g_object_unref(desktop);
  return out;
}

bool has(const std::vector<std::string>& tree, const std::string& line) {
  return std::find(tree.begin(), tree.end(), line) != tree.end();
}

}  // namespace

TEST(Atspi, EveryControlOfAPanelIsNamed) {
  Child bus;
  ASSERT_TRUE(spawn({QV_ATSPI_BUS_LAUNCHER, "--launch-immediately"}, bus, false));
  Child panel;
  ASSERT_TRUE(spawn({QV_ATSPI_PANEL}, panel, true));
  ASSERT_EQ(atspi_init(), 0);
  // The panel reaches the bus once it has started and drawn its first frame; X and D-Bus round trips
  // are real time, so the test waits for the state it needs.
  const std::vector<std::string> wanted{
      "push button\tInício",  "push button\tConfigurações",
      "push button\tEnviar",  "label\tRelatório de vendas de setembro",
      "text\tPergunte algo…", "panel\tQel Vesk sem conexão",
  };
  std::vector<std::string> tree;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    tree = tree_of(panel.pid);
    bool all = true;
    for (const auto& w : wanted) all = all && has(tree, w);
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::string shown;
  for (const auto& l : tree) shown += l + "\n";
  for (const auto& w : wanted) EXPECT_TRUE(has(tree, w)) << w << "\nin:\n" << shown;
  // Nothing a screen reader would land on is left without a name.
  for (const auto& l : tree)
    for (const char* role : {"push button\t", "label\t", "text\t", "entry\t"})
      EXPECT_NE(l, role) << "an unnamed " << role << "in:\n" << shown;
  atspi_exit();
}
