/*
 * Turns the state of the moment into the notch's quick-action menu and carries out the row that is
 * chosen. `inputs` collects the state from the model, the store, the voice controller and the
 * services; `context_menu_rows` maps it to plain rows without touching those objects; `items`
 * gives each row that is no separator an action that calls `perform`. Titles and check marks are
 * thus fixed when the menu is built, while `perform` reads the live state again.
 */
#include "notch_context_menu.h"

#include "qv/ui/animation.h"

namespace qv::notch {

using ui::Animation;
using Kind = MenuRow::Kind;

namespace {

std::optional<MenuRow> update_row(const ContextMenuInputs& in) {
  // An embedded notch is updated with the desktop app; without an updater there is nothing to offer.
  if (in.embedded || !in.updater) return std::nullopt;
  // A ready update is tested first, so it is offered even when the app does not run from a bundle;
  // every other updater state falls through to the manual check. With a detail of "1.4" the title
  // ends in "(1.4)".
  if (in.updater->kind == UpdaterStatus::Kind::ready)
    return MenuRow{Kind::button, "Reiniciar para atualizar (" + in.updater->detail + ")",
                   MenuAction::install_update};
  if (in.runs_from_bundle) return MenuRow{Kind::button, "Procurar atualização", MenuAction::check_update};
  return std::nullopt;
}

}  // namespace

std::vector<MenuRow> context_menu_rows(const ContextMenuInputs& in) {
  std::vector<MenuRow> rows;
  // The signed-in rows bring their own separators, so the signed-out menu neither starts with a
  // separator nor shows two in a row: it has five rows, or six with an update row.
  if (in.logged_in) {
    rows.push_back({Kind::button, in.open ? "Fechar o notch" : "Abrir o notch", MenuAction::toggle_open});
    rows.push_back({Kind::button, "Nova conversa", MenuAction::new_conversation});
    rows.push_back({Kind::button, "Conversas", MenuAction::conversations});
    rows.push_back(
        {Kind::button,
         in.voice == VoiceController::State::off ? "Falar com o Vesk" : "Encerrar a conversa por voz",
         MenuAction::voice});
    rows.push_back({Kind::separator});
    rows.push_back({Kind::button, "Abrir o painel", MenuAction::open_web});
    rows.push_back({Kind::button, "Abrir o app do Vesk", MenuAction::open_desktop_app});
    rows.push_back({Kind::separator});
  }
  rows.push_back({Kind::toggle, "Sons", MenuAction::sound, in.sound_on});
  rows.push_back({Kind::button, "Configurações…", MenuAction::settings});
  if (auto row = update_row(in)) rows.push_back(*row);
  rows.push_back({Kind::separator});
  rows.push_back({Kind::button, "Esconder por 1 hora", MenuAction::hide_for_an_hour});
  rows.push_back({Kind::button, "Sair do Vesk no notch", MenuAction::quit});
  return rows;
}

NotchContextMenu::NotchContextMenu(NotchModel& model, VeskStore& store, VoiceController& voice,
                                   const PanelServices& services)
    : model_(model), store_(store), voice_(voice), services_(services) {}

ContextMenuInputs NotchContextMenu::inputs() const {
  ContextMenuInputs in;
  in.logged_in = store_.logged_in();
  in.open = model_.open();
  in.sound_on = model_.sound_on();
  in.voice = voice_.state();
  // Without the callback `updater` stays empty, and `update_row` then adds no row.
  if (services_.updater_status) in.updater = services_.updater_status();
  in.embedded = services_.embedded;
  in.runs_from_bundle = services_.runs_from_bundle;
  return in;
}

std::vector<ui::MenuItem> NotchContextMenu::items() const {
  std::vector<ui::MenuItem> items;
  for (const MenuRow& row : context_menu_rows(inputs())) {
    if (row.kind == Kind::separator) {
      items.push_back(ui::MenuItem::divider());
      continue;
    }
    // The action is copied because `row` refers into a temporary list that is gone after the loop.
    // `this` is kept as a bare pointer, so the menu object must outlive the items it returns.
    auto action = [this, a = row.action] { perform(a); };
    if (row.kind == Kind::toggle) {
      items.push_back(ui::MenuItem::check(row.title, row.on, action));
    } else {
      items.push_back(ui::MenuItem{row.title, action});
    }
  }
  return items;
}

void NotchContextMenu::open_on(NotchTab tab) const {
  // The setters notify at once, so the tab and the collapsed card are set before the panel opens:
  // an observer of `open` already finds the right tab. `set_tab` also saves the tab to the user
  // defaults.
  ui::with_animation(Animation::spring(0.35, 0.8), [&] {
    model_.set_tab(tab);
    model_.set_card_expanded(false);
    model_.set_open(true);
  });
}

void NotchContextMenu::perform(MenuAction action) const {
  switch (action) {
    case MenuAction::none:
      return;
    case MenuAction::toggle_open:
      ui::with_animation(Animation::spring(0.35, 0.8), [&] { model_.set_open(!model_.open()); });
      return;
    case MenuAction::new_conversation:
      store_.new_conversation();
      open_on(NotchTab::chat);
      return;
    case MenuAction::conversations:
      open_on(NotchTab::list);
      return;
    case MenuAction::voice:
      // The state at the moment of the choice decides; ending a conversation leaves the panel as it is.
      if (voice_.state() == VoiceController::State::off) {
        voice_.start();
        open_on(NotchTab::voice);
      } else {
        voice_.stop();
      }
      return;
    case MenuAction::open_web:
      store_.open_web("/");
      return;
    case MenuAction::open_desktop_app:
      store_.open_desktop_app();
      return;
    case MenuAction::sound:
      model_.set_sound_on(!model_.sound_on());
      return;
    case MenuAction::settings:
      // Service callbacks may be unset; the row then does nothing.
      if (services_.show_settings) services_.show_settings();
      return;
    case MenuAction::check_update:
      if (services_.check_update) services_.check_update();
      return;
    case MenuAction::install_update:
      if (services_.install_update) services_.install_update();
      return;
    // A new choice replaces the earlier limit instead of adding to it: chosen at 10:00 and again
    // at 10:20, the notch counts as hidden until 11:20.
    case MenuAction::hide_for_an_hour:
      ui::with_animation(Animation::default_animation(), [&] { model_.set_open(false); });
      // Measured on the model's wall clock, which counts on while the machine sleeps.
      model_.set_hidden_until(model_.wall().now() + kHideFor);
      return;
    case MenuAction::quit:
      // The message goes out first, so that it does not depend on `terminate` returning.
      if (services_.embedded && services_.send) services_.send("desligar");
      if (services_.terminate) services_.terminate();
      return;
  }
}

}  // namespace qv::notch
