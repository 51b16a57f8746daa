// QuestionCard: the assistant's question with ready-made options. The user taps options (one per item for
// single choice, any number for multiple choice) and the card hands back one answer map: each item's
// question text to its picked labels joined by ", ". A question of exactly one single-choice item answers on
// the first tap; any other has "Responder", enabled once every item has a pick.
//
// Picks are keyed by the item's question text. Items that repeat a question text share one pick list and
// one entry of the answer map: both blocks show the same picks, a tap in either changes it, and the answer
// holds that text once. Each block is placed under its position, so repeated texts never share a view
// identity.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qv/ui/view.h"
#include "vesk_records.h"

namespace qv::notch {

using AnswerMap = std::map<std::string, std::string>;
using Picks = std::map<std::string, std::vector<std::string>>;

// Every item has at least one pick (a question without items is complete).
bool question_complete(const VoiceQuestion& question, const Picks& picks);
// A tap on `label` of `item`: single choice replaces, multiple choice toggles (removing every occurrence).
// True when the question answers at once (exactly one item, single choice).
bool apply_pick(const VoiceQuestion& question, Picks& picks, const VoiceQuestion::Item& item,
                const std::string& label);
// Each item's question text to its picks joined by ", " (empty without picks).
AnswerMap answer_map(const VoiceQuestion& question, const Picks& picks);

// The option chips: up to three equal columns, numbered from 1; picked chips green with black text.
ui::View FlowOptions(const std::vector<std::string>& options, const std::vector<std::string>& selected,
                     std::function<void(const std::string&)> on_pick);

// The card, with the question's id as its identity: another id starts with no picks.
ui::View QuestionCard(const VoiceQuestion& question, std::function<void(const AnswerMap&)> on_answer);

}  // namespace qv::notch
