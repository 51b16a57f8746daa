/*
 * Binds system-wide key combinations to handlers through the backend's key grabs. start() has to
 * come first, because registering fails while app_ is null. The callback given to the backend
 * looks its handler up in handlers_ when it fires, so a combination gone from the map is ignored.
 */
#include "qv/shell/global_shortcut.h"
#include "app_core.h"

namespace qv::shell {

Status GlobalShortcuts::start(App& app) {
  app_ = &app;
  return {};
}

Status GlobalShortcuts::register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) {
  if (app_ == nullptr) return fail("o plugin de atalhos não foi iniciado");
  app_->core().require_main("register_shortcut");
  if (handlers_.count(accelerator) != 0) return fail("a combinação já está registrada");
  auto grabbed = app_->core().backend().grab_key(accelerator, [this, accelerator](ShortcutState state) {
    auto it = handlers_.find(accelerator);
    if (it == handlers_.end()) return;
    ShortcutHandler h = it->second;  // a copy: the handler may re-register everything
    h(*app_, accelerator, state);
  });
  // A failed grab leaves the map untouched, so the same combination can be tried again.
  if (!grabbed) return grabbed;
  handlers_.emplace(accelerator, std::move(handler));
  return {};
}

Status GlobalShortcuts::unregister_all() {
  if (app_ == nullptr) return {};
  app_->core().require_main("unregister_all");
  Status first;
  for (const auto& [accelerator, handler] : handlers_) {
    auto done = app_->core().backend().ungrab_key(accelerator);
    // A failed ungrab does not stop the loop; the first error is the one returned.
    if (!done && first.ok()) first = done;
  }
  handlers_.clear();
  return first;
}

}  // namespace qv::shell
