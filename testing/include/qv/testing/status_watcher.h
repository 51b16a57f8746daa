// A tray host's side of the StatusNotifierItem protocol for GUI tests, on the test's own session bus
// (dbus-run-session): a StatusNotifierWatcher that items register with, their properties and methods, and
// the exported menu as a host reads it (com.canonical.dbusmenu). Header only: the tests that use it link
// GIO themselves.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

// Runs the test's own D-Bus work (the watcher) while it waits.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  // The steady clock keeps the limit true even if the system time is changed during the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Dispatches everything that is ready without blocking (FALSE), so `done` is asked about every
    // 20 ms even when no event arrives. The watcher's on_call and on_get run from here.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Asks once more after the deadline, so a condition met during the last sleep still counts, and
  // a limit of zero still gets one check.
  return done();
}

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

// Exports the watcher object, then claims its bus name. Calls from items are handled only while
// the main context runs, so a test checks ok(), spins until item() is filled, and only then uses
// item_property or call_item. The connection keeps `this` as callback data, so the object must
// stay at its address until the destructor has unregistered it.
class Watcher {
 public:
  Watcher() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) return;
    node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // There is no setter because every property in the XML is read-only.
    static const GDBusInterfaceVTable vtable{&Watcher::on_call, &Watcher::on_get, nullptr, {}};
    // Registered before the name is requested, so an item that sees the name appear finds the
    // object already there. An id of 0 means failure, which ok() checks.
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      // 1 means this connection became the primary owner. If another watcher holds the name, the
      // no-queue flag makes the bus refuse at once, and ok() stays false.
      owned_ = result == 1;
      g_variant_unref(reply);
    }
  }
  ~Watcher() {
    if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  bool ok() const { return owned_ && object_ != 0; }
  // Borrowed: the watcher keeps the reference. Null when the session bus could not be reached.
  GDBusConnection* bus() const { return bus_; }
  // The bus name the item registered with; empty before.
  const std::string& item() const { return item_; }

  // A property of the registered item.
  GVariant* item_property(const char* name) {
    // Blocks for up to 5 s without running the main context, so on_call and on_get are not served
    // meanwhile.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, item_.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // A failed call, a timeout and a property the item lacks all give null.
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    // Unboxes the variant into a reference of its own, which outlives the reply; the caller must
    // unref it, as menu_path_of does.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // A failure is recorded in the running test, without ending it, and also returned as false. No
  // reply type is demanded, so whatever the method returns counts as success.
  bool call_item(const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, item_.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                    method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
      return false;
    }
    return true;
  }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      // `&s` only borrows the string from `params`; the assignment to item_ copies it. A later
      // registration replaces the earlier one.
      g_variant_get(params, "(&s)", &service);
      // A service given as a path means the sender's own name.
      self->item_ = service[0] == '/' ? sender : service;
    }
    // A null value is the empty reply, which fits both methods since neither has an out argument.
    // A host's registration is answered too, but nothing is stored for it.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError**, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    const std::string p = property;
    if (p == "RegisteredStatusNotifierItems") {
      const gchar* items[] = {self->item_.c_str(), nullptr};
      // The explicit length gives an empty array before any registration, not an array holding one
      // empty name.
      return g_variant_new_strv(items, self->item_.empty() ? 0 : 1);
    }
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    return nullptr;
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  bool owned_ = false;
  std::string item_;
};

// ---- the menu as a tray host reads it (com.canonical.dbusmenu) ----

struct MenuNode {
  // The number that click_menu_entry takes.
  int id = 0;
  std::string label;
  std::string type;    // "separator" or empty
  std::string toggle;  // "checkmark" or empty
  // Stays -1 when the entry sends no state; flatten shows 1 as checked and anything else as
  // unchecked.
  int toggle_state = -1;
  bool submenu = false;
  // Menus may leave out properties that have their default value, so an absent "visible" means
  // shown.
  bool visible = true;
  // The key combination as the host shows it: "Control+p"; empty for none.
  std::string shortcut;
  std::vector<MenuNode> children;
};

// Reads one (ia{sv}av) node and, by recursion, all below it. `node` stays the caller's to unref.
inline MenuNode parse_layout(GVariant* node) {
  MenuNode out;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &out.id, &props, &children);
  GVariantIter it;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&it, props);
  // The key is borrowed, but each value is a new reference, released at the end of the round;
  // leaving a round early would leak it.
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    const std::string k = key;
    if (k == "label") out.label = g_variant_get_string(value, nullptr);
    if (k == "type") out.type = g_variant_get_string(value, nullptr);
    if (k == "toggle-type") out.toggle = g_variant_get_string(value, nullptr);
    if (k == "toggle-state") out.toggle_state = g_variant_get_int32(value);
    if (k == "visible") out.visible = g_variant_get_boolean(value);
    if (k == "shortcut" && g_variant_n_children(value) > 0) {
      // The value is a list of combinations, each a list of keys; only the first is read.
      // [["Control", "p"]] becomes "Control", then "Control+p".
      GVariant* keys = g_variant_get_child_value(value, 0);
      for (gsize i = 0; i < g_variant_n_children(keys); ++i) {
        GVariant* key = g_variant_get_child_value(keys, i);
        if (!out.shortcut.empty()) out.shortcut += "+";
        out.shortcut += g_variant_get_string(key, nullptr);
        g_variant_unref(key);
      }
      g_variant_unref(keys);
    }
    if (k == "children-display") out.submenu = std::string(g_variant_get_string(value, nullptr)) == "submenu";
    g_variant_unref(value);
  }
  GVariantIter cit;
  g_variant_iter_init(&cit, children);
  GVariant* child = nullptr;
  while (g_variant_iter_next(&cit, "v", &child)) {
    out.children.push_back(parse_layout(child));
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return out;
}

// Appends one line per entry, parents before their children, indented two spaces per level; `node`
// itself gets no line and `out` is not cleared. From depth 0, a submenu "View" holding a checked
// "Grid" gives "[View]" and "  Grid [x]". Entries with `visible` false are listed too.
inline void flatten(const MenuNode& node, int depth, std::vector<std::string>& out) {
  for (const MenuNode& c : node.children) {
    std::string line(static_cast<std::size_t>(depth) * 2, ' ');
    if (c.type == "separator") {
      line += "---";
    } else {
      line += c.submenu ? "[" + c.label + "]" : c.label;
      if (c.toggle == "checkmark") line += c.toggle_state == 1 ? " [x]" : " [ ]";
    }
    out.push_back(line);
    flatten(c, depth + 1, out);
  }
}

// Depth first, exact match, and `node` itself is not compared; with duplicate labels the first in
// menu order wins. The result points into `node`'s tree, so that must outlive it.
inline const MenuNode* find_label(const MenuNode& node, const std::string& label) {
  for (const MenuNode& c : node.children) {
    if (c.label == label) return &c;
    if (const MenuNode* found = find_label(c, label)) return found;
  }
  return nullptr;
}

// The object path of the registered item's menu; empty when it names none.
inline std::string menu_path_of(Watcher& watcher) {
  GVariant* menu_path = watcher.item_property("Menu");
  if (menu_path == nullptr) return {};
  std::string path = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);
  return path;
}

// The registered item's whole menu (GetLayout from the root), its path read from the item's "Menu".
inline ::testing::AssertionResult read_menu(Watcher& watcher, MenuNode& out) {
  const std::string path = menu_path_of(watcher);
  if (path.empty()) return ::testing::AssertionFailure() << "the item has no Menu";
  GError* error = nullptr;
  // Asks from parent 0, the root, with depth -1 for all levels and an empty name list for all
  // properties.
  GVariant* reply = g_dbus_connection_call_sync(
      watcher.bus(), watcher.item().c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  // On failure `out` keeps what it held before.
  if (reply == nullptr) {
    auto failure = ::testing::AssertionFailure() << "GetLayout: " << (error ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    return failure;
  }
  // Child 0 of the reply is the layout's revision, which is not used; child 1 is the root node.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  out = parse_layout(layout);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return ::testing::AssertionSuccess();
}

// Chooses the menu entry `id` as a host does when the user clicks it.
inline ::testing::AssertionResult click_menu_entry(Watcher& watcher, int id) {
  const std::string path = menu_path_of(watcher);
  if (path.empty()) return ::testing::AssertionFailure() << "the item has no Menu";
  GError* error = nullptr;
  // Sends the entry's id, the event name, an unused 0 as data and 0 as timestamp. Success means
  // only that the item answered the call, so a test should still wait for the effect, for example
  // with spin_until.
  GVariant* reply = g_dbus_connection_call_sync(
      watcher.bus(), watcher.item().c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &error);
  if (reply == nullptr) {
    auto failure = ::testing::AssertionFailure() << "Event: " << (error ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    return failure;
  }
  g_variant_unref(reply);
  return ::testing::AssertionSuccess();
}

}  // namespace qv::testing
