/*
 * Builds the open panel as one component: nav() on top, content_area() filling the rest. Both read
 * the shared objects afresh on each rebuild, and the buttons write straight back to the model. A
 * write to a watched field then comes back as a rebuild, so no copy of the selected tab or the
 * sound switch is kept here. The view and button closures hold a bare `this`, so the OpenContent
 * object has to outlive the views it hands out.
 */
#include "open_content.h"

#include <algorithm>

#include "panel_kit.h"
#include "qv/ui/animation.h"
#include "vesk_orb_view.h"

namespace qv::notch {

using ui::Color;
using ui::EdgeInsets;
using ui::Font;
using ui::FontWeight;
using ui::View;

namespace {
// Drawing order, left to right. The voice tab is left out because nav() places its button after
// the gap; a new tab gets no button until it is listed here or added there.
constexpr NotchTab kLeftTabs[] = {NotchTab::home, NotchTab::list, NotchTab::chat, NotchTab::drop};
}  // namespace

std::string_view tab_title(NotchTab tab) {
  switch (tab) {
    case NotchTab::home:
      return "Início";
    case NotchTab::list:
      return "Conversas";
    case NotchTab::chat:
      return "Chat";
    case NotchTab::drop:
      return "Arquivo";
    case NotchTab::voice:
      // Leaves the switch for the return below it, so the function has a result on every path
      // while the switch needs no default case.
      break;
  }
  return "Voz";
}

std::string_view tab_symbol(NotchTab tab, VoiceController::State voice) {
  switch (tab) {
    case NotchTab::home:
      return "house.fill";
    case NotchTab::list:
      return "list.bullet";
    case NotchTab::chat:
      return "bubble.left.fill";
    case NotchTab::drop:
      return "plus";
    case NotchTab::voice:
      break;
  }
  // Only `off` shows the microphone; every other voice state counts as a running conversation.
  return voice == VoiceController::State::off ? "mic.fill" : "waveform";
}

PanelContent panel_content(bool logged_in, bool dizzy) {
  // The session is checked first, so a signed-out panel shows the hint even while dizzy is set.
  if (!logged_in) return PanelContent::sign_in_hint;
  if (dizzy) return PanelContent::dizzy;
  return PanelContent::tab;
}

View tab_placeholder(NotchTab tab) {
  return ui::text(std::string(tab_title(tab)))
      .font(Font::system(13, FontWeight::semibold))
      .foreground(Ink::faint())
      .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, ui::kInfinity);
}

void open_desktop_app(const PanelServices& services) {
  // Embedded mode returns whether or not `send` is set, so it never falls through to launching a
  // second copy from the workspace.
  if (services.embedded) {
    if (services.send) services.send("open /");
    return;
  }
  if (!services.workspace) return;
  // A missing app, or one that fails to start, leaves everything as it was.
  if (auto app = services.workspace->find_app(services.desktop_app_id, services.desktop_app_program))
    services.workspace->launch(*app);
}

// The fields whose change rebuilds the component. The notch size is listed because the row's
// height and its gap depend on it, and last_error because the sign-in hint prints it. If the code
// below starts to read another field, add it here, or its change alone will not trigger a rebuild
// through these watches.
struct OpenContent::Watches {
  Watches(NotchModel& m, VeskStore& s, VoiceController& v)
      : model(m.changed(), {NotchModel::Field::tab, NotchModel::Field::dizzy, NotchModel::Field::sound_on,
                            NotchModel::Field::notch_width, NotchModel::Field::notch_height}),
        store(s.changed(), {VeskStore::Field::logged_in, VeskStore::Field::last_error}),
        voice(v.fields(), {VoiceController::Field::state}) {}
  FieldWatch<NotchModel::Field> model;
  FieldWatch<VeskStore::Field> store;
  FieldWatch<VoiceController::Field> voice;
};

OpenContent::OpenContent(NotchModel& model, VeskStore& store, VoiceController& voice,
                         const PanelServices& services, TabViewBuilder tabs)
    : model_(model),
      store_(store),
      voice_(voice),
      services_(services),
      tabs_(std::move(tabs)),
      watches_(std::make_unique<Watches>(model, store, voice)) {}

// Defined here because unique_ptr needs the complete Watches type to delete it, and the header
// only declares that type.
OpenContent::~OpenContent() = default;

View OpenContent::view(const NotchRootView::Context& ctx) const {
  return ui::component([this, ctx](ui::Scope& scope) {
    scope.observe(watches_->model);
    scope.observe(watches_->store);
    scope.observe(watches_->voice);
    // The padding comes before the frame, so the 2 points on top count within the row's height. A
    // notch 32 high gives a row of 32; one 24 high gives 30, which still holds the 24-point
    // buttons.
    const View row = nav(ctx)
                         .padding(EdgeInsets{2, 20, 0, 20})
                         .frame(std::nullopt, std::max(30.0, model_.notch_height()))
                         .id("nav");
    const View area =
        content_area()
            .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, ui::kInfinity, ui::Alignment::top())
            .padding(EdgeInsets{10, 22, 16, 22});
    return ui::vstack(ui::HAlign::center, 0, {row, area});
  });
}

// The gap is the notch width plus 10, and the stack's spacing of 4 adds to both sides: a notch 200
// wide leaves 218 between the last left tab and the voice button.
View OpenContent::nav(const NotchRootView::Context& ctx) const {
  std::vector<View> items;
  items.push_back(ctx.root.orb(ctx, ctx.root.read(), 20).padding(EdgeInsets{0, 0, 0, 4}));
  const VoiceController::State voice = voice_.state();
  for (NotchTab t : kLeftTabs) items.push_back(tab_button(t, tab_title(t), tab_symbol(t, voice)));
  // Nothing is drawn behind the camera notch.
  items.push_back(ui::spacer(model_.notch_width() + 10));
  items.push_back(
      tab_button(NotchTab::voice, tab_title(NotchTab::voice), tab_symbol(NotchTab::voice, voice)));
  // Picks the symbol and the help text only. The tap reads the model again, so it flips the value
  // current at that moment, not the one this row was drawn with.
  const bool sound = model_.sound_on();
  items.push_back(icon_button(sound ? "speaker.wave.2.fill" : "speaker.slash.fill",
                              sound ? "Sons ligados" : "Sons desligados",
                              [this] { model_.set_sound_on(!model_.sound_on()); })
                      .id("nav.sound"));
  items.push_back(icon_button("gearshape.fill", "Configurações", [this] {
                    if (services_.show_settings) services_.show_settings();
                  }).id("nav.settings"));
  return ui::hstack(ui::VAlign::center, 4, std::move(items));
}

// Only the selected tab shows its title, with wider padding; the others show just the symbol and
// keep the title as help. The content shape makes the whole capsule take taps, even where its fill
// is clear.
View OpenContent::tab_button(NotchTab tab, std::string_view title, std::string_view symbol) const {
  const bool signed_in = store_.logged_in();
  // Without a session no tab looks selected.
  const bool selected = signed_in && model_.tab() == tab;
  std::vector<View> parts{ui::symbol(std::string(symbol)).font(Font::system(11, FontWeight::semibold))};
  if (selected) parts.push_back(ui::text(std::string(title)).font(Font::system(12, FontWeight::semibold)));
  const View label =
      ui::hstack(ui::VAlign::center, 5, std::move(parts))
          .padding(EdgeInsets::horizontal(selected ? 10 : 6))
          .frame(std::nullopt, 24)
          .background(ui::fill(ui::Shape::capsule(), selected ? Color::white(0.16) : Color::clear()))
          .foreground(selected ? Ink::fg() : Ink::dim())
          .content_shape(ui::Shape::capsule());
  // Stays empty without a session, which is what disables the button.
  std::function<void()> action;
  if (signed_in) {
    action = [this, tab] {
      ui::with_animation(ui::Animation::spring(0.25, 1.0), [&] {
        // Both writes sit in one animation, so the tab change and the card's collapse move
        // together. They also run for the tab already shown, so tapping it again collapses an
        // expanded card.
        model_.set_tab(tab);
        model_.set_card_expanded(false);
      });
    };
  }
  // A disabled button takes no action and is drawn dimmed.
  View button = ui::button(label, std::move(action)).help(std::string(title));
  // The id comes from the tab's raw value, not from its title or selection, so the button keeps
  // its identity while its look changes.
  return (signed_in ? button : button.opacity(0.45)).id("nav.tab." + std::string(raw_value(tab)));
}

View OpenContent::icon_button(std::string_view symbol, std::string_view help, std::function<void()> action) {
  const View label = ui::symbol(std::string(symbol))
                         .font(Font::system(12, FontWeight::semibold))
                         .foreground(Ink::dim())
                         .frame(26, 24)
                         .content_shape(ui::Shape::rect());
  return ui::button(label, std::move(action)).help(std::string(help));
}

// A stored error takes the place of the standard explanation; the heading and the button stay the
// same.
View OpenContent::login_hint() const {
  const auto& error = store_.last_error();
  const std::string line =
      error ? *error : "O notch usa o mesmo acesso do app. Abra o app Qel Vesk e entre por lá.";
  return ui::vstack(ui::HAlign::center, 12,
                    {
                        ui::spacer(),
                        VeskOrbView{MascotState::offline, 46, true}.view(),
                        ui::text("Abra o Qel Vesk").font(Font::system(15, FontWeight::semibold)),
                        ui::text(line)
                            .font(Font::system(12))
                            .foreground(Ink::dim())
                            .multiline_alignment(ui::TextAlignment::center)
                            .padding(EdgeInsets::horizontal(24)),
                        ui::button(
                            ui::text("Abrir o Qel Vesk"), [this] { open_desktop_app(services_); },
                            PillButtonStyle(true)),
                        ui::spacer(),
                    })
      .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt);
}

// The three seconds are plain text and nothing here counts them: the view goes away when the
// model's dizzy field clears and the watch rebuilds the component.
View OpenContent::dizzy_view() {
  return ui::vstack(
             ui::HAlign::center, 10,
             {
                 ui::spacer(),
                 VeskOrbView{MascotState::dizzy, 64, true}.view(),
                 ui::text("Opa, muitos cliques de uma vez!").font(Font::system(15, FontWeight::semibold)),
                 ui::text("Me dá um segundo — volto ao trabalho em três segundos.")
                     .font(Font::system(12))
                     .foreground(Ink::dim()),
                 ui::spacer(),
             })
      .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt);
}

// Each case carries its own id, so no view state passes from the hint or the dizzy message to a
// tab, or from one tab to another.
View OpenContent::content_area() const {
  switch (panel_content(store_.logged_in(), model_.dizzy())) {
    case PanelContent::sign_in_hint:
      return login_hint().id("panel.sign-in");
    case PanelContent::dizzy:
      return dizzy_view().id("panel.dizzy");
    case PanelContent::tab:
      break;
  }
  const NotchTab tab = model_.tab();
  const View view = tabs_ ? tabs_(tab) : tab_placeholder(tab);
  return view.id("panel.tab." + std::string(raw_value(tab)));
}

}  // namespace qv::notch
