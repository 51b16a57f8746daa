// The home tab: the live conversation's card (or a quiet idle card) with the recent conversations below it
// on the left, six shortcut tiles on the right; tapping the live card expands it into the live answer
// detail, which then fills the tab until it is collapsed.
//
// The cards draw a plain HomeValue; home_value() reads it from the shared objects and home_actions() wires
// the taps to them. HomeTab() is the tab itself, rebuilt whenever a field it shows changes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mascot_state.h"
#include "notch_model.h"
#include "qv/ui/view.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace qv::notch {

struct HomeValue {
  MascotState orb = MascotState::idle;
  std::optional<std::string> live_session_id;
  std::string live_title;  // empty: "Conversa"
  std::string live_text;
  bool live_running = false;
  std::vector<Step> live_steps;
  std::vector<Line> history;
  std::vector<Conversation> conversations;
  std::optional<std::string> last_error;
  // The recent rows' ages count only while the panel is open.
  bool ticking = true;
};

struct HomeActions {
  std::function<void()> expand;                   // the live card
  std::function<void(const Conversation&)> open;  // a recent row
  std::function<void()> new_conversation;         // "Nova conversa"
  std::function<void()> talk;                     // "Falar com o Vesk"
  std::function<void()> conversations;            // "Conversas"
  std::function<void()> desktop_app;              // "App do Vesk"
  std::function<void()> automations;              // "Automações"
  std::function<void()> artifacts;                // "Artefatos"
};

// The live card's status line: the open step's name while thinking, "Respondendo…", "Pronto", "Não deu
// certo", "Sem conexão", else "Trabalhando…" or "Parado".
std::string live_status(MascotState orb, bool running, const std::vector<Step>& steps);
// The live card's bar: 0 or 1 once the turn ended, 0.85 or 0.1 without steps, else (done + 0.5 or 1) over
// (steps + 1), at most 0.9.
double live_progress(MascotState orb, bool running, const std::vector<Step>& steps);
// "k/n" with n the steps and k = min(n, done + 1); empty without steps.
std::string step_counter(const std::vector<Step>& steps);
// The first three conversations, in the store's order, leaving out the live one.
std::vector<Conversation> recent_conversations(const std::vector<Conversation>& all,
                                               const std::optional<std::string>& live_session_id);
// The live text, else the last assistant line of the history; none when neither exists.
std::optional<std::string> live_excerpt(const std::string& live_text, const std::vector<Line>& history);

HomeValue home_value(const VeskStore& store, const NotchModel& model);
HomeActions home_actions(NotchModel& model, VeskStore& store, VoiceController& voice);

// The cards and the grid (the tab while its card is not expanded).
ui::View HomeCards(const HomeValue& value, const HomeActions& actions);

// The tab: the live answer detail while the model's card is expanded, else the cards. Every reference must
// outlive the view.
ui::View HomeTab(NotchModel& model, VeskStore& store, VoiceController& voice);

}  // namespace qv::notch
