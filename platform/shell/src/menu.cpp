/*
 * Holds menu items, the standard app menu and the handling of menu events. A MenuItem is a handle
 * on a shared Item, so its copies in several menus show the same state. Setters store the new
 * value under the item's mutex and then call changed(), which posts a notice to the backend on the
 * main thread. Events come in through AppCore::menu_event(), which carries out the standard ids
 * itself and gives the rest to the app's handler.
 */
#include "qv/shell/menu.h"

#include <mutex>

#include "app_core.h"
#include "qv/shell/window.h"

namespace qv::shell {

// The state shared by all copies of a MenuItem. The const fields are fixed at creation and are
// read without the lock.
struct MenuItem::Item {
  Item(MenuItemOptions o, std::weak_ptr<detail::MenuHub> h)
      : id(std::move(o.id)),
        hub(std::move(h)),
        check(o.checked.has_value()),
        accelerator(std::move(o.accelerator)),
        text(std::move(o.text)),
        enabled(o.enabled),
        checked(o.checked.value_or(false)) {}

  const std::string id;
  // Weak, so an item may outlive the app; its setters then still store values but notify nobody.
  const std::weak_ptr<detail::MenuHub> hub;
  const bool check;
  const std::string accelerator;
  std::string text;
  bool enabled;
  bool checked;
  mutable std::mutex mu;  // over text, enabled and checked
};

Result<MenuItem> MenuItem::create(const App& app, MenuItemOptions options) {
  if (!plain_name(options.id)) return fail("id de item de menu inválido");
  if (!app.on_main_thread()) return fail("item de menu criado fora da thread principal");
  return MenuItem(std::make_shared<Item>(std::move(options), const_cast<App&>(app).core().menu_hub));
}

const std::string& MenuItem::id() const {
  return item_->id;
}
bool MenuItem::is_check() const {
  return item_->check;
}
const std::string& MenuItem::accelerator() const {
  return item_->accelerator;
}

std::string MenuItem::text() const {
  std::lock_guard lock(item_->mu);
  return item_->text;
}

bool MenuItem::enabled() const {
  std::lock_guard lock(item_->mu);
  return item_->enabled;
}

bool MenuItem::checked() const {
  std::lock_guard lock(item_->mu);
  return item_->checked;
}

Status MenuItem::set_text(std::string_view text) const {
  {
    // The lock ends with this block, before changed() takes the hub's mutex, so the two are never
    // held together here.
    std::lock_guard lock(item_->mu);
    item_->text = std::string(text);
  }
  changed();
  return {};
}

Status MenuItem::set_enabled(bool enabled) const {
  {
    std::lock_guard lock(item_->mu);
    item_->enabled = enabled;
  }
  changed();
  return {};
}

Status MenuItem::set_checked(bool checked) const {
  if (!item_->check) return fail("o item de menu " + item_->id + " não é de marcar");
  {
    std::lock_guard lock(item_->mu);
    item_->checked = checked;
  }
  changed();
  return {};
}

void MenuItem::changed() const {
  auto hub = item_->hub.lock();
  if (!hub) return;
  std::lock_guard lock(hub->mu);
  if (hub->core == nullptr) return;
  // The menus that show the item read its properties on the main thread, whichever thread changed them.
  hub->core->post([weak = std::weak_ptr<detail::MenuHub>(hub), item = *this] {
    auto h = weak.lock();
    if (!h || h->core == nullptr) return;
    h->core->backend().menu_item_changed(item);
  });
}

// ---------------------------------------------------------------------------------------------------------
// Menus

namespace {

Result<MenuEntry> standard_item(const App& app, std::string_view id, std::string text,
                                std::string accelerator = {}) {
  auto item =
      MenuItem::create(app, {std::string(id), std::move(text), true, std::nullopt, std::move(accelerator)});
  if (!item) return fail(item.error());
  return MenuEntry::of(std::move(*item));
}

}  // namespace

Result<Menu> default_app_menu(const App& app) {
  namespace ids = standard_menu_ids;
  const std::string& name = app.identity().product_name;
  Menu application;
  Menu window;
  // The list needs one tuple type throughout, hence the explicit std::string around the literals.
  // Its elements are const; the loop variable is a copy, which is what lets text and accelerator
  // be moved from below.
  for (auto [menu, id, text, accelerator] : {
           std::tuple{&application, ids::kHide, "Ocultar " + name, std::string("CmdOrCtrl+H")},
           std::tuple{&application, std::string_view{}, std::string{}, std::string{}},
           std::tuple{&application, ids::kQuit, "Sair do " + name, std::string("CmdOrCtrl+Q")},
           std::tuple{&window, ids::kMinimize, std::string("Minimizar"), std::string("CmdOrCtrl+M")},
           std::tuple{&window, ids::kClose, std::string("Fechar janela"), std::string("CmdOrCtrl+W")},
       }) {
    // An empty id marks a separator, here the one between hide and quit.
    if (id.empty()) {
      menu->push_back(MenuEntry::separator());
      continue;
    }
    auto entry = standard_item(app, id, std::move(text), std::move(accelerator));
    if (!entry) return fail(entry.error());
    menu->push_back(std::move(*entry));
  }
  return Menu{MenuEntry::submenu(name, std::move(application)),
              MenuEntry::submenu("Janela", std::move(window))};
}

Status set_app_menu(App& app, Menu menu) {
  app.core().require_main("set_app_menu");
  return app.core().backend().set_app_menu(menu);
}

Status popup_menu(const Window& window, Menu menu) {
  AppCore& core = window.app().core();
  core.require_main("popup_menu");
  // Window is a handle that can outlast the window it names, so the label is checked before the
  // backend sees it.
  if (!core.has_window(window.label())) return fail("janela não existe: " + window.label());
  return core.backend().popup_menu(window.label(), menu);
}

void set_menu_event_handler(App& app, MenuEventHandler handler) {
  app.core().require_main("set_menu_event_handler");
  app.core().menu_event_handler = std::move(handler);
}

void AppCore::menu_event(std::string_view label, std::string_view id) {
  namespace ids = standard_menu_ids;
  if (id == ids::kQuit) {
    exit(0);
    return;
  }
  if (id == ids::kHide || id == ids::kMinimize || id == ids::kClose) {
    // A standard window action without a live window is dropped, and the app's handler is not told
    // of it.
    if (label.empty() || !has_window(label)) return;
    Window window(*app_, std::string(label));
    // The results are discarded because a menu event has no caller to report to.
    if (id == ids::kHide) (void)window.hide();
    if (id == ids::kMinimize) (void)window.minimize();
    if (id == ids::kClose) (void)window.close();
    return;
  }
  // A copy, so the handler may replace itself.
  if (MenuEventHandler handler = menu_event_handler) handler(*app_, id);
}

}  // namespace qv::shell
