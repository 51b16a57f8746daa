#include "qv/testing/atspi_reader.h"

#include <atspi/atspi.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

namespace qv::testing {

namespace {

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

}  // namespace

AccessibilityBus::AccessibilityBus() {
  gchar* argv[] = {const_cast<gchar*>(QV_ATSPI_BUS_LAUNCHER), const_cast<gchar*>("--launch-immediately"),
                   nullptr};
  GPid pid = 0;
  if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr))
    pid_ = pid;
  atspi_init();
}

AccessibilityBus::~AccessibilityBus() {
  atspi_exit();
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::vector<std::string> AccessibilityBus::tree_of(int pid) const {
  std::vector<std::string> out;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return out;
  const int n = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app && atspi_accessible_get_process_id(app, nullptr) == guint(pid)) walk(app, out);
    if (app) g_object_unref(app);
  }
  g_object_unref(desktop);
  return out;
}

std::vector<std::string> AccessibilityBus::wait_for(int pid, const std::vector<std::string>& wanted,
                                                    std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> tree;
  while (true) {
    tree = tree_of(pid);
    const bool all = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
      return std::find(tree.begin(), tree.end(), w) != tree.end();
    });
    if (all || std::chrono::steady_clock::now() >= end) return tree;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

std::vector<std::string> AccessibilityBus::unnamed(const std::vector<std::string>& tree) {
  std::vector<std::string> out;
  for (const auto& l : tree)
    for (const char* role : {"push button\t", "label\t", "text\t", "entry\t"})
      if (l == role) out.push_back(l);
  return out;
}

}  // namespace qv::testing
