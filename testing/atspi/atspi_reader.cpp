/*
 * Starts an accessibility bus launcher and reads a process's accessible tree through AT-SPI,
 * flattened into lists. Constructing the object brings the bus up and must finish before any read;
 * destroying it closes AT-SPI and then ends the launcher. Each read starts at the desktop, picks
 * the applications with the given pid and walks them depth first. The string form, one role, tab
 * and name per node, is what the polling wait and the search for nameless controls work on.
 */
#include "qv/testing/atspi_reader.h"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

namespace qv::testing {

namespace {

// Adds a node before its children, so the list is in pre-order. The root has depth 0 and anything
// below depth 16 is dropped, which also bounds a tree that loops back on itself. The caller keeps
// its reference to the object. Errors are not reported: a role that can't be read becomes "?" and
// a name becomes empty.
void walk(AtspiAccessible* o, std::vector<AccessibleNode>& out, int depth = 0) {
  if (!o || depth > 16) return;
  gchar* role = atspi_accessible_get_role_name(o, nullptr);
  gchar* name = atspi_accessible_get_name(o, nullptr);
  AccessibleNode node;
  node.role = role ? role : "?";
  node.name = name ? name : "";
  g_free(role);
  g_free(name);
  if (AtspiComponent* component = atspi_accessible_get_component_iface(o)) {
    if (AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
      node.x = r->x;
      node.y = r->y;
      node.width = r->width;
      node.height = r->height;
      g_free(r);
    }
    g_object_unref(component);
  }
  if (AtspiStateSet* states = atspi_accessible_get_state_set(o)) {
    node.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    g_object_unref(states);
  }
  // Text content is fetched for these two roles only; the end offset -1 means up to the last
  // character.
  if (node.role == "entry" || node.role == "text") {
    if (AtspiText* text = atspi_accessible_get_text_iface(o)) {
      if (gchar* t = atspi_text_get_text(text, 0, -1, nullptr)) {
        node.text = t;
        g_free(t);
      }
      g_object_unref(text);
    }
  }
  out.push_back(std::move(node));
  // A failed call gives -1, so the loop is skipped and the node counts as a leaf.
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
  // Without this flag GLib would reap the child itself, and the destructor could not wait for the
  // pid.
  if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr))
    pid_ = pid;
  // On a session bus that starts no services the launcher must own its name before the reader asks it for
  // the bus; dbus-run-session's bus would start a launcher of the machine's in the meantime.
  if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Skipped when the launcher did not start. After 20 seconds the wait is abandoned and
    // initialisation goes ahead anyway.
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      GVariant* reply = g_dbus_connection_call_sync(
          session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
          g_variant_new("(s)", "org.a11y.Bus"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          nullptr);
      // A failed call counts as not owned yet, so it is tried again after the pause.
      gboolean owned = FALSE;
      if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
      }
      if (owned) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_object_unref(session);
  }
  atspi_init();
}

// AT-SPI is closed while its bus is still up; the launcher is then terminated and waited for, so
// it does not remain as a zombie.
AccessibilityBus::~AccessibilityBus() {
  atspi_exit();
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::vector<std::string> AccessibilityBus::tree_of(int pid) const {
  std::vector<std::string> out;
  for (const AccessibleNode& n : nodes_of(pid)) out.push_back(n.role + "\t" + n.name);
  return out;
}

// Applications are the desktop's direct children. If several share the pid, their nodes follow one
// another in the result; with no desktop or no match it is empty.
std::vector<AccessibleNode> AccessibilityBus::nodes_of(int pid) const {
  std::vector<AccessibleNode> out;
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

// Returns the last tree read even when the limit passed, so the caller has to check it and can
// print what was there. The tree is read at least once, even with a zero limit. Order is ignored,
// and a line wanted twice is satisfied by a single node.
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

// A line equal to role plus tab has an empty name: "label\t" is kept, "label\tOK" is not. Other
// roles are ignored even when nameless.
std::vector<std::string> AccessibilityBus::unnamed(const std::vector<std::string>& tree) {
  std::vector<std::string> out;
  for (const auto& l : tree)
    for (const char* role : {"push button\t", "label\t", "text\t", "entry\t"})
      if (l == role) out.push_back(l);
  return out;
}

}  // namespace qv::testing
