// The headless backend's menus, trays and key grabs: records a test reads back, and user input it drives.
#include "qv/shell/headless.h"

namespace qv::shell {

Status HeadlessBackend::set_app_menu(const Menu& menu) {
  app_menu_ = menu;
  return {};
}

// A popup that fails is not recorded, unlike a failed notification.
Status HeadlessBackend::popup_menu(std::string_view label, const Menu& menu) {
  if (find(label) == nullptr) return fail("janela não existe: " + std::string(label));
  if (!popup_failure_.empty()) return fail(popup_failure_);
  popups_.push_back(Popup{std::string(label), menu});
  return {};
}

void HeadlessBackend::menu_item_changed(const MenuItem&) {
  // The item is not looked at; only the number of calls is kept.
  ++item_changes_;
}

Status HeadlessBackend::create_tray(const TraySpec& spec) {
  if (trays_.count(spec.id) != 0) return fail("já existe uma bandeja " + spec.id);
  trays_.emplace(spec.id, spec);
  return {};
}

const TraySpec* HeadlessBackend::tray(std::string_view id) const {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : &it->second;
}

void HeadlessBackend::choose_menu_item(std::string_view label, std::string_view id) {
  // The label is not checked against the windows, because an empty one stands for the tray's menu.
  if (host_ != nullptr) host_->menu_event(label, id);
}

void HeadlessBackend::tray_input(std::string_view tray_id, const TrayEvent& event) {
  // Input for a tray that was not created is dropped.
  if (host_ != nullptr && trays_.count(tray_id) != 0) host_->tray_event(tray_id, event);
}

Status HeadlessBackend::grab_key(const Accelerator& accelerator,
                                 std::function<void(ShortcutState)> on_event) {
  // Checked only when grabbing: a combination grabbed here earlier keeps its handler if another
  // program is said to hold it later. Either failure leaves the existing grabs as they are.
  for (const Accelerator& held : held_elsewhere_) {
    if (held == accelerator) return fail("outro programa já usa " + to_string(accelerator));
  }
  if (grabs_.count(accelerator) != 0) return fail("já registrada: " + to_string(accelerator));
  grabs_.emplace(accelerator, std::move(on_event));
  return {};
}

Status HeadlessBackend::ungrab_key(const Accelerator& accelerator) {
  if (grabs_.erase(accelerator) == 0) return fail("não registrada: " + to_string(accelerator));
  return {};
}

std::vector<Accelerator> HeadlessBackend::grabbed_keys() const {
  std::vector<Accelerator> out;
  for (const auto& [accelerator, handler] : grabs_) out.push_back(accelerator);
  return out;
}

// Runs the handlers directly, not through the scheduler. True means the combination was grabbed
// when it was pressed.
bool HeadlessBackend::press_key(const Accelerator& accelerator) {
  auto it = grabs_.find(accelerator);
  if (it == grabs_.end()) return false;
  auto handler = it->second;  // the handler may ungrab while it runs
  handler(ShortcutState::pressed);
  // Looked up again for the release: if the handler ungrabbed the combination, no release is sent;
  // if it ungrabbed and grabbed it anew, the new handler gets it.
  if (auto again = grabs_.find(accelerator); again != grabs_.end()) {
    handler = again->second;
    handler(ShortcutState::released);
  }
  return true;
}

}  // namespace qv::shell
