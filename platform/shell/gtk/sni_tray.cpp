// The tray as a StatusNotifierItem: our own object on the session bus, so that a left click (Activate)
// and the menu (ContextMenu, or the host reading the exported menu) stay apart. The menu itself goes out
// through libdbusmenu from the GtkMenu that MenuWidgets keeps in step with the app's items.
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <atomic>

#include "gtk_p.h"
#include "qv/log.h"

namespace qv::shell::gtk {

namespace {

// Puts a tray icon on the session bus as an object that a panel reads and calls. SniTray::create()
// exports the item, then its menu, then asks for a bus name, and last watches for the panel's
// watcher; each time the watcher appears, the item registers with it again. Calls from the panel
// arrive in on_call(), which pops up the menu or sends a click to the host, and property reads are
// answered by on_get() from the spec. The callbacks hold a raw pointer to Impl, whose destructor
// therefore ends them before releasing what they use.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus passes on only the members declared here and checks argument and property types against
// them. A property added here needs a branch in on_get(), and a method needs one in on_call() to
// have an effect.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// One pixmap of the icon: width, height and ARGB32 pixels in network byte order.
GVariant* pixmap_of(const Icon& icon) {
  // Moves alpha to the front of each pixel: R, G, B, A = 10, 20, 30, 255 becomes 255, 10, 20, 30.
  // Bytes after the last whole pixel stay zero.
  std::vector<std::uint8_t> argb(icon.rgba.size());
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    argb[i] = icon.rgba[i + 3];
    argb[i + 1] = icon.rgba[i];
    argb[i + 2] = icon.rgba[i + 1];
    argb[i + 3] = icon.rgba[i + 2];
  }
  // GVariant copies the bytes, so the local vector may go when this returns.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", icon.width, icon.height, bytes);
}

// The protocol takes a list of sizes to choose from; this one always has a single entry.
GVariant* pixmaps_of(const Icon& icon) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add_value(&b, pixmap_of(icon));
  return g_variant_builder_end(&b);
}

// Counts the trays made in this process and never goes down, so a bus name is not used twice.
std::atomic<int> tray_count{0};

}  // namespace

// Lives on the heap so that its address, given to GDBus as callback data, stays the same when the
// owning SniTray pointer moves.
struct SniTray::Impl {
  TraySpec spec;
  BackendHost* const* host = nullptr;
  GtkWidget* menu = nullptr;  // our reference
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint owner_id = 0;
  guint watch_id = 0;
  std::string bus_name;
  DbusmenuServer* menu_server = nullptr;
  // Keeps the "no panel" message to one per absence; set when it is logged and cleared when a
  // watcher appears.
  bool said_no_host = false;

  // Each step is guarded because create() may stop halfway. The watch, the name and the object go
  // first, as the object still needs `bus` to be unregistered. Destroying the menu makes
  // MenuWidgets drop its records for the item widgets.
  ~Impl() {
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    if (owner_id != 0) g_bus_unown_name(owner_id);
    if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
    if (menu_server != nullptr) g_object_unref(menu_server);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) g_object_unref(bus);
    if (menu != nullptr) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  }

  // The bus call has no separate press and release, so a click is reported once, as a button going
  // up.
  void report(TrayEvent::Button button) {
    BackendHost* h = *host;
    if (h == nullptr) return;
    TrayEvent e;
    e.kind = TrayEvent::Kind::click;
    e.button = button;
    e.state = TrayEvent::ButtonState::up;
    h->tray_event(spec.id, e);
  }

  // The root window makes the pointer position a screen position; the x and y sent by the panel
  // are not used.
  void popup() { popup_at_pointer(GTK_MENU(menu), gdk_get_default_root_window()); }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Copied because `method` belongs to the invocation, which the reply on the next line
    // consumes.
    const std::string m = method;
    // Answers before acting, so the panel does not wait for the app's handler. Scroll gets this
    // empty reply and nothing else.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (m == "Activate") {
      if (self->spec.menu_on_left_click) {
        self->popup();
      } else {
        self->report(TrayEvent::Button::left);
      }
    } else if (m == "SecondaryActivate") {
      self->report(TrayEvent::Button::middle);
    } else if (m == "ContextMenu") {
      self->popup();
    }
  }

  // Returns a floating value that GDBus takes over. The properties declared in kIntrospection all
  // have a branch, so the final nullptr is not reached for them.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError**, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string p = property;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->spec.id.c_str());
    if (p == "Title") return g_variant_new_string(self->spec.tooltip.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName" || p == "AttentionIconName") return g_variant_new_string("");
    if (p == "IconPixmap") return pixmaps_of(self->spec.icon);
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_of(Icon{}), self->spec.tooltip.c_str(), "");
    }
    // Tells the panel the same rule that on_call() follows for Activate: with menu_on_left_click,
    // a left click means the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(self->spec.menu_on_left_click);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  void register_with(GDBusConnection* connection) {
    // Asynchronous, so a slow panel does not block the main loop. The callback gets no Impl,
    // because the reply may come after the tray is gone.
    g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, &Impl::on_registered, nullptr);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    // Yields either a reply or an error. A refusal is only logged, and the tray stays ready for
    // the next watcher.
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) {
      log_line("bandeja", std::string("o painel recusou o ícone: ") + error->message);
      g_error_free(error);
    }
  }

  // Also runs soon after create() when a watcher is already there. A panel that restarts has lost
  // its list of items, hence a registration at each appearance.
  static void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->said_no_host = false;
    self->register_with(connection);
  }

  // Also runs once at the start if no watcher exists. Vanish, appear, vanish logs twice; two
  // vanishes in a row log once.
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->said_no_host) return;
    self->said_no_host = true;
    log_line("bandeja",
             "nenhum painel de bandeja (StatusNotifierWatcher) no barramento; o ícone aparece quando "
             "um painel iniciar, e o app segue acessível pela janela e ao abri-lo de novo");
  }
};

// Gives a tray even without a session bus, but an error when the object or the menu cannot be
// exported. On an error return, ~Impl undoes the steps already taken.
Result<std::unique_ptr<SniTray>> SniTray::create(const TraySpec& spec, GtkWidget* menu,
                                                 BackendHost* const* host) {
  std::unique_ptr<SniTray> tray(new SniTray());
  tray->impl_ = std::make_unique<Impl>();
  Impl& d = *tray->impl_;
  d.spec = spec;
  d.host = host;
  // Takes over the caller's reference without adding one, so the caller must not release the menu,
  // even when this fails.
  d.menu = menu;

  GError* error = nullptr;
  d.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (d.bus == nullptr) {
    // No session bus means no tray host can ever show the icon: the app runs on without it.
    log_line("bandeja", std::string("sem barramento de sessão, o app segue sem ícone na bandeja: ") +
                            (error != nullptr ? error->message : "?"));
    if (error != nullptr) g_error_free(error);
    return tray;
  }

  d.node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (d.node == nullptr) {
    std::string why = error != nullptr ? error->message : "?";
    if (error != nullptr) g_error_free(error);
    return fail("bandeja: " + why);
  }
  // No setter, as the declared properties are all read-only.
  static const GDBusInterfaceVTable vtable{&Impl::on_call, &Impl::on_get, nullptr, {}};
  // Exported before the item is announced, so a panel finds the object as soon as it learns the
  // name.
  d.object_id = g_dbus_connection_register_object(d.bus, kItemPath, d.node->interfaces[0], &vtable, &d,
                                                  nullptr, &error);
  if (d.object_id == 0) {
    std::string why = error != nullptr ? error->message : "?";
    if (error != nullptr) g_error_free(error);
    return fail("bandeja: " + why);
  }

  d.menu_server = dbusmenu_server_new(kMenuPath);
  DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(menu);
  if (d.menu_server == nullptr || root == nullptr) return fail("bandeja: o menu não pôde ser exportado");
  dbusmenu_server_set_root(d.menu_server, root);
  // The server holds its own reference to the root.
  g_object_unref(root);

  // The first tray of process 4242 is org.kde.StatusNotifierItem-4242-1, the second ends in -2.
  d.bus_name =
      "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++tray_count);
  d.owner_id = g_bus_own_name_on_connection(d.bus, d.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                            nullptr, nullptr, nullptr);
  // Comes last because on_watcher_appeared() sends `bus_name`, which must be set and already
  // requested by then.
  d.watch_id =
      g_bus_watch_name_on_connection(d.bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &Impl::on_watcher_appeared, &Impl::on_watcher_vanished, &d, nullptr);
  return tray;
}

// Defined here, where Impl is a complete type and `impl_` can delete it.
SniTray::~SniTray() = default;

}  // namespace qv::shell::gtk
