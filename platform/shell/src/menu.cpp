#include "qv/shell/menu.h"

#include <mutex>

#include "app_core.h"

namespace qv::shell {

struct MenuItem::Item {
  explicit Item(MenuItemOptions o)
      : id(std::move(o.id)),
        check(o.checked.has_value()),
        accelerator(std::move(o.accelerator)),
        text(std::move(o.text)),
        enabled(o.enabled),
        checked(o.checked.value_or(false)) {}

  const std::string id;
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
  return MenuItem(std::make_shared<Item>(std::move(options)));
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
  std::lock_guard lock(item_->mu);
  item_->text = std::string(text);
  return {};
}

Status MenuItem::set_enabled(bool enabled) const {
  std::lock_guard lock(item_->mu);
  item_->enabled = enabled;
  return {};
}

Status MenuItem::set_checked(bool checked) const {
  if (!item_->check) return fail("o item de menu " + item_->id + " não é de marcar");
  std::lock_guard lock(item_->mu);
  item_->checked = checked;
  return {};
}

}  // namespace qv::shell
