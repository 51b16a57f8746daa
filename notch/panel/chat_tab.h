// ChatTab: the open panel's text conversation with the assistant. It shows the live conversation the store
// holds (the title, the recent history, the turn streaming now and the assistant's question) or, with
// nothing to show or a new conversation chosen, a short welcome; below it the store's last error and the
// input row: the new-conversation toggle, the multi-line field (Return sends, Shift+Return adds a line), the
// voice button, the stop button while a turn runs and the send button.
//
// Everything shown is read from the store and the notch model; everything done is a call into them or the
// voice controller. Each part observes only the fields it reads, so a streamed text delta builds the live
// turn again and leaves the history lines as they were laid out.
#pragma once

#include <string>
#include <string_view>

#include "answer_prose.h"
#include "card_services.h"
#include "notch_model.h"
#include "qv/ui/view.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace qv::notch {

struct ChatContext {
  NotchModel& model;
  VeskStore& store;
  VoiceController& voice;
  const CardServices& cards;
};

// The send button is enabled while the typed text, trimmed of spaces and tabs (not of line breaks), is not
// empty.
bool chat_send_enabled(std::string_view draft);

// Sends the typed text: trimmed of white space and line breaks it must not be empty (else nothing happens
// and the field keeps it). Then the field empties, the new-conversation toggle turns off, a new
// conversation starts when the toggle was on, and the ask is posted to `scheduler`, holding only the text,
// the flag and the store. True when it sent.
bool chat_send(NotchModel& model, VeskStore& store, Scheduler& scheduler,
               const ui::State<std::string>& draft);

// The tab, with an empty draft and the field unfocused; the field takes the keyboard when the tab appears
// and whenever the panel opens on it. Every reference must outlive the view.
ui::View ChatTab(const ChatContext& ctx);

}  // namespace qv::notch
