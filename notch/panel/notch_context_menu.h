// NotchContextMenu: the menu of quick actions that a secondary click on the notch shows, closed or open.
// It is rebuilt from the state of the moment at every show: first a plain list of rows (what the menu
// holds, from a handful of inputs), then the kit's menu items with their actions on the shared objects.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "notch_model.h"
#include "panel_services.h"
#include "qv/clock.h"
#include "qv/ui/view.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace qv::notch {

// Everything the menu's rows depend on.
struct ContextMenuInputs {
  bool logged_in = false;
  bool open = false;
  bool sound_on = true;
  VoiceController::State voice = VoiceController::State::off;
  // None while the app has no updater.
  std::optional<UpdaterStatus> updater{};
  bool embedded = false;
  bool runs_from_bundle = false;
};

enum class MenuAction {
  none,
  toggle_open,
  new_conversation,
  conversations,
  voice,
  open_web,
  open_desktop_app,
  sound,
  settings,
  check_update,
  install_update,
  hide_for_an_hour,
  quit,
};

struct MenuRow {
  enum class Kind { button, toggle, separator };
  Kind kind = Kind::button;
  std::string title{};
  MenuAction action = MenuAction::none;
  bool on = false;  // toggles only
  friend bool operator==(const MenuRow&, const MenuRow&) = default;
};

// The rows, top to bottom.
std::vector<MenuRow> context_menu_rows(const ContextMenuInputs& in);

class NotchContextMenu {
 public:
  static constexpr Duration kHideFor = std::chrono::seconds(3600);

  // Every reference must outlive the menu.
  NotchContextMenu(NotchModel& model, VeskStore& store, VoiceController& voice,
                   const PanelServices& services);

  ContextMenuInputs inputs() const;
  // The menu as the host shows it, built from the state of this moment.
  std::vector<ui::MenuItem> items() const;
  // What choosing a row does.
  void perform(MenuAction action) const;

 private:
  // Opens the panel on `tab` inside the menu's spring.
  void open_on(NotchTab tab) const;

  NotchModel& model_;
  VeskStore& store_;
  VoiceController& voice_;
  const PanelServices& services_;
};

}  // namespace qv::notch
