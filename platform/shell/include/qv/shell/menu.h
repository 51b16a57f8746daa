// Menus of the app: the tray menu, the app menu and popup menus, built from items, separators and
// submenus. The app creates an item, keeps its handle and changes its text, enabled flag and check mark
// later, from any thread; each change is carried to the main thread, to every menu that shows the item.
// Copies of a MenuItem are handles to one and the same item.
//
// The item keeps its own properties, so the headless backend's tests read them back from the handle; a
// toolkit menu that shows the item reads them from there too.
//
// Every menu of the app reports a chosen item to one handler, by the item's id.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/result.h"

namespace qv::shell {

class App;
class Window;
namespace detail {
struct MenuHub;
}

struct MenuItemOptions {
  std::string id;  // what the menu handler receives when the user chooses the item
  std::string text;
  bool enabled = true;
  std::optional<bool> checked;  // set: a check item, with this initial mark
  std::string accelerator;      // "CmdOrCtrl+,"; empty for none
};

class MenuItem {
 public:
  // Fails for an id that is not a plain name (letters, digits, "-", "/", ":", "_") and when called off the
  // main thread, where a toolkit could not create it.
  static Result<MenuItem> create(const App& app, MenuItemOptions options);

  // Handles to the same item are equal.
  bool operator==(const MenuItem& other) const { return item_ == other.item_; }

  const std::string& id() const;
  bool is_check() const;
  const std::string& accelerator() const;

  // Any thread.
  std::string text() const;
  bool enabled() const;
  bool checked() const;  // false for an item that is not a check item
  Status set_text(std::string_view text) const;
  Status set_enabled(bool enabled) const;
  // Fails for an item that is not a check item.
  Status set_checked(bool checked) const;

 private:
  struct Item;
  explicit MenuItem(std::shared_ptr<Item> item) : item_(std::move(item)) {}
  void changed() const;
  std::shared_ptr<Item> item_;
};

// One entry of a menu: an item, a separator, or a submenu with its own entries.
struct MenuEntry {
  enum class Kind { item, separator, submenu };

  static MenuEntry of(MenuItem item) { return MenuEntry{Kind::item, std::move(item), {}, {}}; }
  static MenuEntry separator() { return MenuEntry{Kind::separator, std::nullopt, {}, {}}; }
  static MenuEntry submenu(std::string text, std::vector<MenuEntry> entries) {
    return MenuEntry{Kind::submenu, std::nullopt, std::move(text), std::move(entries)};
  }

  Kind kind = Kind::separator;
  std::optional<MenuItem> item;    // Kind::item
  std::string text;                // Kind::submenu
  std::vector<MenuEntry> entries;  // Kind::submenu
};

// A menu's top-level entries, in order. A menu is a value; the items in it are shared handles.
using Menu = std::vector<MenuEntry>;

// Ids of the default app menu's own items. The shell acts on them itself; the app's handler never sees
// them.
namespace standard_menu_ids {
inline constexpr std::string_view kHide = "shell:hide";          // hides the window in front
inline constexpr std::string_view kQuit = "shell:quit";          // ends the app with status 0
inline constexpr std::string_view kMinimize = "shell:minimize";  // minimizes the window in front
inline constexpr std::string_view kClose = "shell:close";        // asks the window in front to close
}  // namespace standard_menu_ids

// The shell's standard app menu: the application submenu (named after the app) first, then "Janela".
// Main thread.
Result<Menu> default_app_menu(const App& app);

// Installs `menu` as the app's menu: every window, present and later, carries it; its accelerators work
// while one of the app's windows has the keyboard focus. Replaces the menu installed before. Main thread.
Status set_app_menu(App& app, Menu menu);

// Pops `menu` up over `window` at the pointer; it goes away when an item is chosen or the user clicks
// elsewhere. Main thread.
Status popup_menu(const Window& window, Menu menu);

// The handler of every menu of the app (tray, app menu, popups): the id of the chosen item. Called on the
// main thread, one event at a time. Replaces the handler set before.
using MenuEventHandler = std::function<void(App& app, std::string_view id)>;
void set_menu_event_handler(App& app, MenuEventHandler handler);

}  // namespace qv::shell
