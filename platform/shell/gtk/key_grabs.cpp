// Global key grabs through libkeybinder: X11 passive grabs on the root window. A Wayland session offers
// none, and a combination another program grabbed first is refused by the X server.
#include <keybinder.h>

#include "gtk_p.h"
#include "keys.h"

namespace qv::shell::gtk {

namespace {

// Keybinder reports the press only; a release is never delivered.
void on_key(const char*, void* data) {
  auto* grab = static_cast<KeyGrabs::Grab*>(data);
  auto on_event = grab->on_event;  // the handler may ungrab, which frees `grab`
  on_event(ShortcutState::pressed);
}

std::optional<std::string> keystring_of(const Accelerator& a) {
  auto keysym = keys::x_keysym_for_code(a.code);
  if (!keysym) return std::nullopt;
  std::string s;
  if (a.mods & modifiers::kControl) s += "<Control>";
  if (a.mods & modifiers::kAlt) s += "<Alt>";
  if (a.mods & modifiers::kShift) s += "<Shift>";
  if (a.mods & modifiers::kSuper) s += "<Super>";
  return s + std::string(*keysym);
}

}  // namespace

KeyGrabs::~KeyGrabs() {
  for (auto& [accelerator, grab] : grabs_) keybinder_unbind(grab->keystring.c_str(), &on_key);
}

Status KeyGrabs::grab(const Accelerator& accelerator, std::function<void(ShortcutState)> on_event) {
  static const bool initialised = [] {
    keybinder_init();
    return true;
  }();
  (void)initialised;
  if (!keybinder_supported()) return fail("esta sessão gráfica não permite atalhos globais (só X11 permite)");
  if (grabs_.count(accelerator) != 0) return fail("a combinação já está registrada");
  auto keystring = keystring_of(accelerator);
  if (!keystring) return fail("tecla sem equivalente no X11: " + accelerator.code);
  auto grab = std::make_unique<Grab>(Grab{*keystring, std::move(on_event)});
  if (!keybinder_bind(keystring->c_str(), &on_key, grab.get())) {
    return fail("o X recusou a combinação " + to_string(accelerator));
  }
  grabs_.emplace(accelerator, std::move(grab));
  return {};
}

Status KeyGrabs::ungrab(const Accelerator& accelerator) {
  auto it = grabs_.find(accelerator);
  if (it == grabs_.end()) return fail("não registrada: " + to_string(accelerator));
  keybinder_unbind(it->second->keystring.c_str(), &on_key);
  grabs_.erase(it);
  return {};
}

}  // namespace qv::shell::gtk
