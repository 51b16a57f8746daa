// LiveDetail: the running conversation in full, shown by the home tab while its card is expanded: a header
// with the title and the actions, the tool steps of the answer on the left and the answer itself, following
// the stream, on the right. ProgressBar: the thin bar of the live card and the upload view.
//
// Both draw plain values; live_detail_value() reads them from the store and live_detail_actions() wires the
// buttons to the shared objects.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mascot_state.h"
#include "notch_model.h"
#include "qv/ui/view.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace qv::notch {

struct LiveDetailValue {
  MascotState orb = MascotState::idle;
  std::string title;  // empty: "Conversa"
  bool running = false;
  std::vector<Step> steps;
  std::string text;  // the answer so far; empty: "…"
};

struct LiveDetailActions {
  std::function<void()> back;      // the chevron
  std::function<void()> stop;      // "Parar"
  std::function<void()> chat;      // "Continuar no chat"
  std::function<void()> voice;     // "Voz"
  std::function<void()> open_web;  // the arrow: the conversation in the web app
};

LiveDetailValue live_detail_value(const VeskStore& store);
LiveDetailActions live_detail_actions(NotchModel& model, VeskStore& store, VoiceController& voice);

ui::View LiveDetail(const LiveDetailValue& value, const LiveDetailActions& actions);

// The fill's width for a bar `width` points wide: max(4, width × value), not clamped above 1. A value that
// is no finite number draws as 0 (the 4-point stub), and the fill never exceeds a million points, so no
// value can make the layout or the drawing numbers useless.
double progress_fill_width(double width, double value);
// 4 points high and as wide as offered: a white 0.1 track and a fill of `color`; value changes animate.
ui::View ProgressBar(double value, const ui::Color& color);

}  // namespace qv::notch
