// The voice tab of the open panel: on the left the big voice orb with a caption of the voice state; on the
// right, while no voice conversation runs, an invitation to start one, else the running conversation (its
// title, the assistant's question, a focused stage item or the running captions, the stage strip, the last
// tool steps), then an error line and the control buttons.
//
// The tab is a view over the voice controller and the store; it keeps no state of its own and rebuilds
// only from the fields it reads (the orb alone from the voice level).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "answer_prose.h"
#include "card_services.h"
#include "notch_model.h"
#include "qv/ui/view.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace qv::notch {

// The caption under the orb for a voice state.
std::string_view voice_caption(VoiceController::State state);

// What the centre of the running conversation shows, by the first case that holds: the open question, the
// focused stage item (only while it is still on the stage), else the running captions.
enum class VoiceCentre { question, focus, captions };
VoiceCentre voice_centre(const VoiceController& voice);
// The first stage item whose id is the focused one; none when nothing is focused or it left the stage.
const VoiceController::Stage* focused_stage_item(const VoiceController& voice);

// The title of the conversation the voice works in (the controller's, else the store's live one), when the
// store's list holds it.
std::optional<std::string> voice_conversation_title(const VoiceController& voice, const VeskStore& store);

// The teaser of the assistant's text above a focused stage item: the text through markdown, one line of it
// (the runs of the whole text's parse up to its first line break). `prose` keeps the parse between calls
// for the same growing text, and reads only the beginning of it, so a long answer costs no more.
ui::AttributedString voice_teaser(ProsePieces& prose, std::string_view text);

// The text under the idle tab's title.
std::string idle_explanation(const VeskStore& store);

struct VoiceTab {
  VoiceController& voice;
  VeskStore& store;
  NotchModel& model;  // the tab reads nothing from it
  const CardServices& cards;

  ui::View view() const;
};

}  // namespace qv::notch
