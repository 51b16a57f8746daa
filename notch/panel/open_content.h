// The open panel's content: the navigation row at the height of the notch (the orb, four tab buttons, the
// space the camera notch takes, the voice tab's button, the sound switch and the settings button) and,
// below it, the content area: the sign-in hint without a session, the dizzy message after too many taps
// on the orb, else the current tab's view.
//
// A tab's view keeps its own state while that tab stays shown, also while the panel is closed; switching
// tabs, or the hint or the dizzy message taking its place, starts it afresh.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "field_watch.h"
#include "notch_model.h"
#include "notch_root_view.h"
#include "panel_services.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace qv::notch {

// The tab's title in the navigation row, also its help text: "Início", "Conversas", "Chat", "Arquivo",
// "Voz".
std::string_view tab_title(NotchTab tab);
// The tab's symbol; the voice tab's shows whether a voice conversation runs.
std::string_view tab_symbol(NotchTab tab, VoiceController::State voice);

// What the content area shows, by the first case that holds.
enum class PanelContent { sign_in_hint, dizzy, tab };
PanelContent panel_content(bool logged_in, bool dizzy);

// The view of a tab, built afresh with the shared objects.
using TabViewBuilder = std::function<ui::View(NotchTab)>;
// A tab whose own view is not there yet: its title, centred.
ui::View tab_placeholder(NotchTab tab);

// Brings up the desktop app: embedded, the line "open /" to it; alone, the installed app launched by its
// desktop entry id (never through a shell); nothing when it is not installed.
void open_desktop_app(const PanelServices& services);

class OpenContent {
 public:
  // Every reference must outlive the object. `tabs` builds each tab's view (placeholders when empty).
  OpenContent(NotchModel& model, VeskStore& store, VoiceController& voice, const PanelServices& services,
              TabViewBuilder tabs = {});
  ~OpenContent();

  // The navigation row and the content area, top to bottom.
  ui::View view(const NotchRootView::Context& ctx) const;

  ui::View nav(const NotchRootView::Context& ctx) const;
  ui::View tab_button(NotchTab tab, std::string_view title, std::string_view symbol) const;
  static ui::View icon_button(std::string_view symbol, std::string_view help, std::function<void()> action);
  ui::View login_hint() const;
  static ui::View dizzy_view();

 private:
  ui::View content_area() const;

  NotchModel& model_;
  VeskStore& store_;
  VoiceController& voice_;
  const PanelServices& services_;
  TabViewBuilder tabs_;
  struct Watches;
  std::unique_ptr<Watches> watches_;
};

}  // namespace qv::notch
