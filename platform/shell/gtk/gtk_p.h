// Private parts of the GTK backend shared by its files. Only this folder includes GTK and WebKit.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qv/shell/backend.h"
#include "qv/shell/status_item.h"

namespace qv::shell::gtk {

// Serves the asset scheme from `*host` (read at each request, so it may be attached later).
void register_asset_scheme(WebKitWebContext* context, BackendHost* const* host);

// Asks the user whether `origin` may capture from `kinds`, in a dialog over `parent`, and answers
// `request` with the choice. Takes its own reference on the request; a dialog closed without a choice
// (or destroyed with its window) denies.
void ask_media_permission(GtkWindow* parent, WebKitPermissionRequest* request, const std::string& origin,
                          const std::vector<MediaKind>& kinds);

// A desktop notification through libnotify, sent under `app_name`; the error is the service's own text.
Status show_notification(std::string_view app_name, const Notification& notification);

// Opens `url` with GIO's default handler for its scheme (a program started directly, no shell).
Status open_with_default_handler(std::string_view url);
// Builds GTK menus from the shell's menus and keeps every item widget in step with its MenuItem. A chosen
// item is reported to `*host` with the label the menu was built for.
class MenuWidgets {
 public:
  explicit MenuWidgets(BackendHost* const* host) : host_(host) {}
  ~MenuWidgets();
  MenuWidgets(const MenuWidgets&) = delete;
  MenuWidgets& operator=(const MenuWidgets&) = delete;

  // A new GtkMenu (floating reference sunk: the caller owns one reference).
  GtkWidget* build_menu(const Menu& menu, const std::string& label);
  // Appends the entries to a menu bar or menu.
  void fill(GtkMenuShell* shell, const Menu& menu, const std::string& label);
  void item_changed(const MenuItem& item);
  // A key pressed in a window: when it is the accelerator of an enabled item of `menu`, reports that item
  // and answers true.
  bool activate_accelerator(const Menu& menu, const std::string& label, const GdkEventKey* event);

 private:
  struct Tracked {
    MenuWidgets* owner;
    MenuItem item;
    GtkWidget* widget;
    std::string label;
    gulong activate_handler = 0;
  };
  static void on_activate(GtkMenuItem* widget, Tracked* tracked);
  static void on_destroy(GtkWidget* widget, Tracked* tracked);
  static void refresh(Tracked& tracked);

  BackendHost* const* host_;
  std::vector<std::unique_ptr<Tracked>> tracked_;
};

// Pops `menu` up at the pointer over `window` (a realized GdkWindow; the root window for the screen).
// Works without a triggering input event, which D-Bus calls and page commands do not carry.
void popup_at_pointer(GtkMenu* menu, GdkWindow* window);

// The tray's entries for the status item: each item reports its choice to `*host` (with an empty label)
// and shows the item's text, enabled flag, check mark and accelerator.
std::vector<StatusMenuEntry> status_entries_of(const Menu& menu, BackendHost* const* host);

// Global key grabs through libkeybinder (X11 only).
class KeyGrabs {
 public:
  KeyGrabs() = default;
  ~KeyGrabs();
  KeyGrabs(const KeyGrabs&) = delete;
  KeyGrabs& operator=(const KeyGrabs&) = delete;
  Status grab(const Accelerator& accelerator, std::function<void(ShortcutState)> on_event);
  Status ungrab(const Accelerator& accelerator);

  struct Grab {
    std::string keystring;
    std::function<void(ShortcutState)> on_event;
  };

 private:
  std::map<Accelerator, std::unique_ptr<Grab>> grabs_;
};

}  // namespace qv::shell::gtk
