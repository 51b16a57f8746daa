// Menu items of the app's menus (tray menu, app menu, popup menu). The app creates an item, keeps its handle
// and changes its text, enabled flag and check mark later; every change is a request to the shell, which
// carries it to each menu that shows the item. Copies of a MenuItem are handles to one and the same item.
//
// The item keeps its own properties, so the headless backend's tests read them back from the handle; a
// toolkit menu that shows the item reads them from there too.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/result.h"

namespace qv::shell {

class App;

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
  std::shared_ptr<Item> item_;
};

}  // namespace qv::shell
