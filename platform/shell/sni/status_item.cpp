// The status item: our own StatusNotifierItem object on the session bus, so that a left click (Activate)
// and the menu (ContextMenu, or the host reading the exported menu) stay apart. The menu is a GtkMenu
// built here from the plain entries and exported through libdbusmenu; it also pops up at the pointer when
// a host asks for the context menu instead of drawing the exported one.
#include "qv/shell/status_item.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/menuitem.h>
#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <atomic>

#include "qv/log.h"

namespace qv::shell {

namespace {

// create() builds the GTK menu with a Tracked per item entry, then puts the object, the exported
// menu and a bus name of its own on the session bus, and last watches for the tray host's watcher,
// whose appearance triggers the registration. From then on the host drives the item: property
// reads reach on_get(), clicks reach on_call() and menu choices reach on_activate(). Tracked is
// the state shared by the menu callbacks and set_entry(), which changes only the widgets and
// leaves the export to follow them. The callbacks hold raw pointers into Impl, so Impl has to stay
// at one address until its destructor has detached them.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus checks calls and property reads against this description before on_call() or on_get() sees
// them, so a new member has to be added both here and in its handler, with the same name and type.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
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
GVariant* pixmap_of(const StatusPixmap& icon) {
  // The bytes are placed one by one, so the result is the same on any machine: the RGBA pixel 10
  // 20 30 ff becomes ff 10 20 30.
  std::vector<std::uint8_t> argb(icon.rgba.size());
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
    argb[i] = icon.rgba[i + 3];
    argb[i + 1] = icon.rgba[i];
    argb[i + 2] = icon.rgba[i + 1];
    argb[i + 3] = icon.rgba[i + 2];
  }
  // The array copies the pixels, so `argb` may go when this function returns; "@ay" below then
  // takes the finished array as it is.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", icon.width, icon.height, bytes);
}

// The builder is given the full array type, so an empty list also yields a valid, empty array; the
// tooltip relies on that.
GVariant* pixmaps_of(const std::vector<StatusPixmap>& icon) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const StatusPixmap& p : icon) g_variant_builder_add_value(&b, pixmap_of(p));
  return g_variant_builder_end(&b);
}

// A key combination in GDK's terms, as both the GTK label and the exported menu take it.
struct Chord {
  guint keyval = 0;
  GdkModifierType mods = static_cast<GdkModifierType>(0);
};

// Empty when there is no key or GDK does not know its name; the entry then simply shows no
// shortcut. The key "p" with control and shift gives the keyval of p with GDK_CONTROL_MASK |
// GDK_SHIFT_MASK.
std::optional<Chord> chord_of(const std::optional<StatusKey>& key) {
  if (!key || key->key.empty()) return std::nullopt;
  Chord c;
  c.keyval = gdk_keyval_from_name(key->key.c_str());
  if (c.keyval == GDK_KEY_VoidSymbol || c.keyval == 0) return std::nullopt;
  unsigned mods = 0;
  if (key->control) mods |= GDK_CONTROL_MASK;
  if (key->alt) mods |= GDK_MOD1_MASK;
  if (key->shift) mods |= GDK_SHIFT_MASK;
  if (key->super) mods |= GDK_SUPER_MASK;
  c.mods = static_cast<GdkModifierType>(mods);
  return c;
}

// Keeps the bus names of several items in one process apart; the first item gets 1.
std::atomic<int> item_count{0};

}  // namespace

struct StatusItem::Impl {
  // One item widget of the menu with the state it shows.
  struct Tracked {
    Impl* owner = nullptr;
    // Borrowed: the widget belongs to the menu and is valid until ~Impl() destroys that.
    GtkWidget* widget = nullptr;
    std::string id;
    bool check = false;
    // The mark as the owner last set it, not as a click left it; on_activate() puts the widget
    // back to this.
    bool checked = false;
    std::optional<Chord> chord;
    std::function<void()> on_choose;
    // Lets the code block this one handler while it sets the mark itself.
    gulong activate_handler = 0;
  };

  StatusItemOptions options;
  // Held by pointer because each signal handler keeps the address of its Tracked, which must not
  // move when the vector grows.
  std::vector<std::unique_ptr<Tracked>> tracked;
  GtkWidget* menu = nullptr;  // our reference
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  // For this and the next two ids 0 means not acquired; create() can return at several points, and
  // the destructor undoes just what was reached.
  guint object_id = 0;
  guint owner_id = 0;
  guint watch_id = 0;
  std::string bus_name;
  DbusmenuServer* menu_server = nullptr;
  // Limits the message about a missing tray host to one for each absence.
  bool said_no_host = false;

  // The order matters: the watch, the name and the object go while the connection is still
  // referenced, and the signal handlers are disconnected while their widgets still exist. The
  // Tracked entries themselves are freed after this body, when nothing calls into them.
  ~Impl() {
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    if (owner_id != 0) g_bus_unown_name(owner_id);
    if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
    if (menu_server != nullptr) g_object_unref(menu_server);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) g_object_unref(bus);
    for (auto& t : tracked) g_signal_handlers_disconnect_by_data(t->widget, t.get());
    if (menu != nullptr) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  }

  // Recurses into submenus and moves each on_choose out of `entries`, which are spent afterwards.
  // Only items get a Tracked, so set_entry() cannot reach a separator or a submenu.
  void fill(GtkMenuShell* shell, std::vector<StatusMenuEntry>& entries) {
    for (StatusMenuEntry& e : entries) {
      GtkWidget* widget = nullptr;
      switch (e.kind) {
        case StatusMenuEntry::Kind::separator:
          widget = gtk_separator_menu_item_new();
          break;
        case StatusMenuEntry::Kind::submenu: {
          widget = gtk_menu_item_new_with_label(e.title.c_str());
          GtkWidget* sub = gtk_menu_new();
          fill(GTK_MENU_SHELL(sub), e.children);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
          break;
        }
        case StatusMenuEntry::Kind::item: {
          const bool check = e.checked.has_value();
          widget = check ? gtk_check_menu_item_new_with_label(e.title.c_str())
                         : gtk_menu_item_new_with_label(e.title.c_str());
          auto t = std::make_unique<Tracked>();
          t->owner = this;
          t->widget = widget;
          t->id = e.id;
          t->check = check;
          t->checked = e.checked.value_or(false);
          t->chord = chord_of(e.key);
          t->on_choose = std::move(e.on_choose);
          if (t->chord) {
            // This sets the combination only for the menu that GTK draws itself; export_keys()
            // does the same for the exported one.
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
            if (GTK_IS_ACCEL_LABEL(child))
              gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), t->chord->keyval, t->chord->mods);
          }
          gtk_widget_set_sensitive(widget, e.enabled);
          // Has to come before the handler is connected: setting a mark emits "activate", and the
          // owner's callback would run while the menu is still being built.
          if (check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), t->checked);
          t->activate_handler = g_signal_connect(widget, "activate", G_CALLBACK(&Impl::on_activate), t.get());
          tracked.push_back(std::move(t));
          break;
        }
      }
      // GTK widgets start out hidden, so entries that should show need this call as well.
      gtk_widget_set_visible(widget, e.visible);
      gtk_menu_shell_append(shell, widget);
    }
  }

  // The exported menu carries each key combination, which the parser does not take from the label.
  void export_keys() {
    // Works only after the menu has been parsed, since the parser makes the cached items looked up
    // here.
    for (auto& t : tracked) {
      if (!t->chord) continue;
      DbusmenuMenuitem* mi = dbusmenu_gtk_parse_get_cached_item(t->widget);
      if (mi != nullptr) dbusmenu_menuitem_property_set_shortcut(mi, t->chord->keyval, t->chord->mods);
    }
  }

  // GTK has already flipped a check item's mark when this runs. With `checked` true, a click
  // clears the mark, this sets it again, and on_choose may then call set_entry() to clear it for
  // good. Without the block, setting the mark would enter this handler again.
  static void on_activate(GtkMenuItem*, Tracked* t) {
    if (t->check) {
      // The mark is the owner's to set: show the item's own state again until it changes it.
      g_signal_handler_block(t->widget, t->activate_handler);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(t->widget), t->checked);
      g_signal_handler_unblock(t->widget, t->activate_handler);
    }
    if (t->on_choose) {
      auto choose = t->on_choose;  // the handler may change the menu
      choose();
    }
  }

  // Opens at the pointer's present position, not at the coordinates the host sent. The 1×1
  // rectangle stays at the root window's origin when there is no pointer device.
  void popup() {
    GdkWindow* root = gdk_get_default_root_window();
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    GdkRectangle at{0, 0, 1, 1};
    if (pointer != nullptr) gdk_window_get_device_position(root, pointer, &at.x, &at.y, nullptr);
    gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           nullptr);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Copied first, because the answer below gives up the invocation that the name may belong to.
    const std::string m = method;
    // Every method is answered with an empty result before its work is done, so the host does not
    // wait for a menu or a callback. Scroll gets this answer and nothing more.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (m == "Activate") {
      // The same option is told to the host as ItemIsMenu, so both sides agree on what a left
      // click does.
      if (self->options.menu_on_left_click) {
        self->popup();
      } else if (self->options.on_activate) {
        self->options.on_activate();
      }
    } else if (m == "SecondaryActivate") {
      if (self->options.on_secondary_activate) self->options.on_secondary_activate();
    } else if (m == "ContextMenu") {
      self->popup();
    }
  }

  // Each value is a new variant that GDBus takes over, and its type has to match the one declared
  // in kIntrospection.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError**, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string p = property;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->options.id.c_str());
    if (p == "Title") return g_variant_new_string(self->options.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string(self->options.icon_name.c_str());
    if (p == "IconThemePath") return g_variant_new_string(self->options.icon_theme_path.c_str());
    if (p == "AttentionIconName") return g_variant_new_string("");
    if (p == "IconPixmap") return pixmaps_of(self->options.icon);
    if (p == "ToolTip") {
      // The fields are icon name, pixmaps, title and text; only the title is filled.
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_of({}), self->options.title.c_str(), "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(self->options.menu_on_left_click);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  void register_with(GDBusConnection* connection) {
    // No pointer to the item goes with the call, so a reply that arrives after the item is
    // destroyed does no harm. A refusal is logged and the item stays on the bus.
    g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, &Impl::on_registered, nullptr);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) {
      log_line("bandeja", std::string("o painel recusou o ícone: ") + error->message);
      g_error_free(error);
    }
  }

  // Also runs for a watcher that was there before the watch began, and again after the tray host
  // restarts, which has to be told of the item anew.
  static void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->said_no_host = false;
    self->register_with(connection);
  }

  // Also runs at the start when no watcher exists. Absent, appeared, then gone again gives two
  // lines, because the appearance resets the flag.
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->said_no_host) return;
    self->said_no_host = true;
    log_line("bandeja",
             "nenhum painel de bandeja (StatusNotifierWatcher) no barramento; o ícone aparece quando "
             "um painel iniciar, e o app segue acessível pela janela e ao abri-lo de novo");
  }
};

Result<std::unique_ptr<StatusItem>> StatusItem::create(StatusItemOptions options,
                                                       std::vector<StatusMenuEntry> menu) {
  if (!valid_status_icon(options.icon)) return fail("ícone da bandeja inválido");
  std::unique_ptr<StatusItem> item(new StatusItem());
  item->impl_ = std::make_unique<Impl>();
  Impl& d = *item->impl_;
  d.options = std::move(options);
  d.menu = gtk_menu_new();
  // Turns the menu's floating reference into our own, which ~Impl() gives back.
  g_object_ref_sink(d.menu);
  d.fill(GTK_MENU_SHELL(d.menu), menu);

  GError* error = nullptr;
  d.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (d.bus == nullptr) {
    // No session bus means no tray host can ever show the icon: the app runs on without it.
    log_line("bandeja", std::string("sem barramento de sessão, o app segue sem ícone na bandeja: ") +
                            (error != nullptr ? error->message : "?"));
    if (error != nullptr) g_error_free(error);
    // The menu and its tracked entries exist already, so set_entry() works without a bus;
    // bus_name() stays empty.
    return item;
  }

  d.node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (d.node == nullptr) {
    std::string why = error != nullptr ? error->message : "?";
    if (error != nullptr) g_error_free(error);
    return fail("bandeja: " + why);
  }
  static const GDBusInterfaceVTable vtable{&Impl::on_call, &Impl::on_get, nullptr, {}};
  // The object is registered before the name is owned, so a host that learns the name finds the
  // object behind it. GDBus keeps `&d`, which ~Impl() withdraws by the id.
  d.object_id = g_dbus_connection_register_object(d.bus, kItemPath, d.node->interfaces[0], &vtable, &d,
                                                  nullptr, &error);
  if (d.object_id == 0) {
    std::string why = error != nullptr ? error->message : "?";
    if (error != nullptr) g_error_free(error);
    return fail("bandeja: " + why);
  }

  d.menu_server = dbusmenu_server_new(kMenuPath);
  // Ties each widget to an exported item that follows its later changes; this is why set_entry()
  // sends nothing over the bus.
  DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(d.menu);
  if (d.menu_server == nullptr || root == nullptr) return fail("bandeja: o menu não pôde ser exportado");
  dbusmenu_server_set_root(d.menu_server, root);
  // The server holds its own reference to the root by now.
  g_object_unref(root);
  d.export_keys();

  // The second item of process 4242 is named "org.kde.StatusNotifierItem-4242-2".
  d.bus_name =
      "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++item_count);
  d.owner_id = g_bus_own_name_on_connection(d.bus, d.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                            nullptr, nullptr, nullptr);
  // Comes last because on_watcher_appeared() sends bus_name to the host, which may read the object
  // and its menu straight away.
  d.watch_id =
      g_bus_watch_name_on_connection(d.bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &Impl::on_watcher_appeared, &Impl::on_watcher_vanished, &d, nullptr);
  return item;
}

// Defined here, where Impl is complete, as the unique_ptr needs to delete it.
StatusItem::~StatusItem() = default;

// Goes through all tracked entries without stopping at the first match, since an id may be shared.
// An `id` that matches counts as found even when `change` sets nothing.
bool StatusItem::set_entry(std::string_view id, const StatusEntryChange& change) {
  bool found = false;
  for (auto& t : impl_->tracked) {
    if (t->id != id) continue;
    found = true;
    if (change.title) gtk_menu_item_set_label(GTK_MENU_ITEM(t->widget), change.title->c_str());
    if (change.enabled) gtk_widget_set_sensitive(t->widget, *change.enabled);
    if (change.visible) gtk_widget_set_visible(t->widget, *change.visible);
    if (change.checked && t->check) {
      // Recorded before the widget changes, so that the next click restores this mark and not the
      // earlier one.
      t->checked = *change.checked;
      // Setting the mark emits "activate"; only the user's choice may reach the owner.
      g_signal_handler_block(t->widget, t->activate_handler);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(t->widget), t->checked);
      g_signal_handler_unblock(t->widget, t->activate_handler);
    }
  }
  return found;
}

const std::string& StatusItem::bus_name() const {
  return impl_->bus_name;
}

}  // namespace qv::shell
