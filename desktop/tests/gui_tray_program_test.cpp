// The real program's tray on the test's own session bus (the test runs under dbus-run-session and its own
// Xvfb). Without a tray host the program keeps running and says so in one line. With a small
// StatusNotifierWatcher of the test's own, the program's item registers, its menu is read over D-Bus as a
// tray host reads it, Activate shows the hidden main window without opening a menu, and choosing
// "Sair do Qel Vesk" ends the program with status 0 through its exit path, which tells the notch app to quit.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_fixture.h"
#include "qv/testing/files.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using qv::testing::lines_of;
using qv::testing::read_file;
using namespace std::chrono_literals;
using testing::Program;

// Runs the test's own D-Bus work (the watcher) while it waits.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

struct TempRoot {
  TempRoot() {
    char tmpl[] = "/tmp/qv-gui-tray-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    path = tmpl;
  }
  ~TempRoot() { fs::remove_all(path); }
  fs::path path;
};

// ---- X11: the program's main window, found by its title ----

class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // The top-level window titled `title`, mapped or not; 0 when none.
  Window find(const std::string& title) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name != nullptr) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  bool viewable(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
  }

  // Waits until the X server has handled every request that reached it, ours included.
  void sync() { XSync(display_, False); }

  // Mapped override-redirect windows: menus and other pop-ups.
  int popups() {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned n = 0;
    int count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(display_, children[i], &a) && a.override_redirect && a.map_state == IsViewable)
        ++count;
    }
    if (children != nullptr) XFree(children);
    return count;
  }

  // What a window manager sends when the user clicks the close button.
  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }

 private:
  Display* display_;
};

// ---- a tray host's watcher of the test's own ----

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

class Watcher {
 public:
  Watcher() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) return;
    node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{&Watcher::on_call, &Watcher::on_get, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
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
  GDBusConnection* bus() const { return bus_; }
  // The bus name the item registered with; empty before.
  const std::string& item() const { return item_; }

  // A property of the registered item.
  GVariant* item_property(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, item_.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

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
      g_variant_get(params, "(&s)", &service);
      // A service given as a path means the sender's own name.
      self->item_ = service[0] == '/' ? sender : service;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError**, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    const std::string p = property;
    if (p == "RegisteredStatusNotifierItems") {
      const gchar* items[] = {self->item_.c_str(), nullptr};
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
  int id = 0;
  std::string label;
  std::string type;    // "separator" or empty
  std::string toggle;  // "checkmark" or empty
  int toggle_state = -1;
  bool submenu = false;
  std::vector<MenuNode> children;
};

MenuNode parse_layout(GVariant* node) {
  MenuNode out;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &out.id, &props, &children);
  GVariantIter it;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&it, props);
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    const std::string k = key;
    if (k == "label") out.label = g_variant_get_string(value, nullptr);
    if (k == "type") out.type = g_variant_get_string(value, nullptr);
    if (k == "toggle-type") out.toggle = g_variant_get_string(value, nullptr);
    if (k == "toggle-state") out.toggle_state = g_variant_get_int32(value);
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

void flatten(const MenuNode& node, int depth, std::vector<std::string>& out) {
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

const MenuNode* find_label(const MenuNode& node, const std::string& label) {
  for (const MenuNode& c : node.children) {
    if (c.label == label) return &c;
    if (const MenuNode* found = find_label(c, label)) return found;
  }
  return nullptr;
}

// ---- the tests ----

TEST(TrayProgramTest, WithoutATrayHostTheProgramRunsOnAndSaysSoOnce) {
  TempRoot root;
  const fs::path log = root.path / "program.log";
  Program app({"XDG_CONFIG_HOME=" + root.path.string(), "XDG_RUNTIME_DIR=" + root.path.string(),
               std::string("QEL_VESK_NOTCH_APP=") + QV_FAKE_NOTCH_APP,
               "FAKE_NOTCH_LOG=" + (root.path / "n").string()},
              log);
  ASSERT_TRUE(app.started());
  auto tray_lines = [&] {
    std::vector<std::string> out;
    for (const auto& l : lines_of(log)) {
      if (l.rfind("bandeja: ", 0) == 0) out.push_back(l);
    }
    return out;
  };
  ASSERT_TRUE(spin_until([&] { return !tray_lines().empty(); })) << read_file(log);
  // It goes on to show its window, past every step of its start, and says nothing more about the tray.
  Screen screen;
  ASSERT_TRUE(screen.ok());
  Window main = 0;
  ASSERT_TRUE(spin_until([&] { return (main = screen.find("Qel Vesk")) != 0 && screen.viewable(main); }))
      << read_file(log);
  EXPECT_TRUE(app.running()) << read_file(log);
  const auto lines = tray_lines();
  ASSERT_EQ(lines.size(), 1u) << read_file(log);
  EXPECT_NE(lines[0].find("StatusNotifierWatcher"), std::string::npos);

  app.signal(SIGTERM);
  auto status = app.wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_file(log);
}

TEST(TrayProgramTest, TrayHostReadsTheMenuActivatesAndQuits) {
  Watcher watcher;
  ASSERT_TRUE(watcher.ok()) << "the test needs a session bus of its own (dbus-run-session)";
  Screen screen;
  ASSERT_TRUE(screen.ok());
  TempRoot root;
  const fs::path log = root.path / "program.log";
  const fs::path notch_log = root.path / "notch.log";
  Program app(
      {"XDG_CONFIG_HOME=" + root.path.string(), "XDG_RUNTIME_DIR=" + root.path.string(),
       std::string("QEL_VESK_NOTCH_APP=") + QV_FAKE_NOTCH_APP, "FAKE_NOTCH_LOG=" + notch_log.string()},
      log);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(spin_until([&] { return !watcher.item().empty(); })) << read_file(log);

  // The item as a host sees it.
  GVariant* tooltip = watcher.item_property("ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const gchar* title = nullptr;
  g_variant_get_child(tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "Qel Vesk");
  g_variant_unref(tooltip);
  GVariant* pixmaps = watcher.item_property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, nullptr);
  EXPECT_EQ(w, 60);
  EXPECT_EQ(h, 54);
  g_variant_unref(pixmaps);
  GVariant* menu_path = watcher.item_property("Menu");
  ASSERT_NE(menu_path, nullptr);
  const std::string path = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);

  GError* error = nullptr;
  GVariant* layout_reply = g_dbus_connection_call_sync(
      watcher.bus(), watcher.item().c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(layout_reply, nullptr) << (error ? error->message : "");
  GVariant* layout = g_variant_get_child_value(layout_reply, 1);
  const MenuNode root_node = parse_layout(layout);
  g_variant_unref(layout);
  g_variant_unref(layout_reply);
  std::vector<std::string> lines;
  flatten(root_node, 0, lines);
  // The notch app of this test reports "pronto", so its items are enabled and the notch is shown.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[Aplicativo]",
                       "  Abrir Qel Vesk",
                       "  Nova conversa",
                       "  Falar com o Vesk",
                       "  ---",
                       "  Configurações…",
                       "  Trocar servidor…",
                       "  Iniciar com o sistema [ ]",
                       "  Procurar atualização",
                       "[Notch]",
                       "  Abrir o Vesk no notch",
                       "  ---",
                       "  Mostrar o Vesk no notch [x]",
                       "  Preferências do notch…",
                       "---",
                       "Sair do Qel Vesk",
                   }))
      << read_file(log);

  // Closing the main window hides it; a left click (Activate) brings it back and opens no menu.
  Window main = 0;
  ASSERT_TRUE(spin_until([&] { return (main = screen.find("Qel Vesk")) != 0 && screen.viewable(main); }));
  screen.close(main);
  ASSERT_TRUE(spin_until([&] { return !screen.viewable(main); })) << read_file(log);
  ASSERT_TRUE(watcher.call_item("Activate", g_variant_new("(ii)", 10, 10)));
  ASSERT_TRUE(spin_until([&] { return screen.viewable(main); })) << read_file(log);
  // A question the program answers on its main loop after the click's handler: a menu that handler
  // opened has been asked of the X server by then; the sync makes the server take it in.
  GVariant* after_click = watcher.item_property("Title");
  ASSERT_NE(after_click, nullptr);
  g_variant_unref(after_click);
  screen.sync();
  EXPECT_EQ(screen.popups(), 0);

  // "Sair do Qel Vesk", chosen as a host reports it: the exit path runs and the notch app gets "quit".
  ASSERT_TRUE(spin_until([&] { return read_file(notch_log).find("start ") != std::string::npos; }))
      << read_file(log);
  const MenuNode* quit = find_label(root_node, "Sair do Qel Vesk");
  ASSERT_NE(quit, nullptr);
  GVariant* event_reply = g_dbus_connection_call_sync(
      watcher.bus(), watcher.item().c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", quit->id, "clicked", g_variant_new_int32(0), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(event_reply, nullptr) << (error ? error->message : "");
  g_variant_unref(event_reply);
  auto status = app.wait_exit(30s);
  ASSERT_TRUE(status.has_value()) << read_file(log);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_file(log);
  ASSERT_TRUE(spin_until([&] { return read_file(notch_log).find("recv\tquit") != std::string::npos; }, 10s))
      << read_file(notch_log);
}

}  // namespace
}  // namespace qv::desktop
