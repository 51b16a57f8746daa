// An item in the desktop's status area (the tray) with its menu: a StatusNotifierItem on the session bus,
// its menu exported over D-Bus (com.canonical.dbusmenu) for the tray host to show. Both programs use it:
// the desktop app for its tray, the notch app run alone for its own item.
//
// Everything here is a plain value or a callback; the toolkit stays inside. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/result.h"

namespace qv::shell {

// One size of the icon: straight (not premultiplied) RGBA pixels, row by row.
struct StatusPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// A key combination shown next to a menu entry, as the tray shows it.
struct StatusKey {
  std::string key;  // the X key symbol name of the key: "p", "comma", "q"
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
};

struct StatusMenuEntry {
  enum class Kind { item, separator, submenu };
  Kind kind = Kind::item;
  // For an item: what set_entry names it by; several entries may share one and change together.
  std::string id;
  std::string title;  // an item's or a submenu's text
  std::optional<StatusKey> key;
  bool enabled = true;
  bool visible = true;
  std::optional<bool> checked;            // set: a check item; choosing it does not change the mark
  std::function<void()> on_choose;        // an item chosen from the menu
  std::vector<StatusMenuEntry> children;  // Kind::submenu
};

struct StatusItemOptions {
  std::string id;     // the item's Id on the bus
  std::string title;  // its title and tooltip
  // The icon, one pixmap per size (the host picks the size it draws). An empty list is refused.
  std::vector<StatusPixmap> icon;
  // A themed icon that hosts show instead of the pixmaps where they find it: a "-symbolic" name is tinted
  // like the host's own icons. `icon_theme_path` is a folder that holds it ("<name>.svg"). Empty: none.
  std::string icon_name;
  std::string icon_theme_path;
  // true: a left click (Activate) opens the menu too; false: it calls on_activate.
  bool menu_on_left_click = true;
  std::function<void()> on_activate;            // a left click, when the menu does not open on it
  std::function<void()> on_secondary_activate;  // a middle click
};

// What an entry shows; unset fields stay as they are.
struct StatusEntryChange {
  std::optional<std::string> title;
  std::optional<bool> enabled;
  std::optional<bool> visible;
  std::optional<bool> checked;  // ignored for an entry that is not a check item
};

class StatusItem {
 public:
  // Puts the item on the session bus and registers it with the tray host's watcher, now or when one
  // appears. Without a session bus or a tray host it still answers success, says so in one line and
  // waits. Fails for an empty or malformed icon and when the bus object cannot be made. Needs GTK to be
  // initialised (the menu also pops up at the pointer when the host asks for it).
  static Result<std::unique_ptr<StatusItem>> create(StatusItemOptions options,
                                                    std::vector<StatusMenuEntry> menu);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // Changes every item entry named `id`; the exported menu follows at once. False when none is named so.
  bool set_entry(std::string_view id, const StatusEntryChange& change);
  // The bus name the item registered under; empty without a bus.
  const std::string& bus_name() const;

 private:
  StatusItem() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A pixmap list is valid when it is not empty and every pixmap has a size and width × height × 4 bytes.
bool valid_status_icon(const std::vector<StatusPixmap>& icon);
// A template image as it is shown: the shape (the alpha channel) filled white and ringed by a dark edge two
// pixels wide, so it stands out on light and dark panels. The size stays the same.
StatusPixmap template_pixmap(const StatusPixmap& icon);

}  // namespace qv::shell
