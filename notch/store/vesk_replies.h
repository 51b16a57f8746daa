// Reading the server's replies: the status mapping of the request path, UI preferences, the conversation
// list and the history. Pure functions, so the rules can be tested as tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include "qv/result.h"
#include "vesk_records.h"

namespace qv::notch {

// Turns an HTTP reply into its body (2xx) or a VeskError, as every plain request of the store does.
Result<std::string, VeskError> reply_body(long status, std::string body, bool auth);

// The "notch" preference of a UI-preferences body; nullopt when the body is no JSON object (keep the old
// value). A missing or non-Boolean "notch" allows the notch.
std::optional<bool> notch_preference(std::string_view body);

// One element of the conversation list, or nullopt when the element is skipped (archived, a help
// conversation, no history and not running, no id).
std::optional<Conversation> conversation_from_json(const nlohmann::json& element);

// The list in the store's order (running first, then newest; ties keep the server's order); nullopt when
// the value is not an array of objects, which changes nothing.
std::optional<std::vector<Conversation>> conversations_from_json(const nlohmann::json& list);

// A question the assistant asks, from its object: a string "id" and "questions", an array of objects, each
// item with its string "question" (else empty), the string "label"s of its "options" when that is an
// array of objects (else none) and its Boolean "multiSelect" (else false); nullopt when the object is
// malformed. The event stream and the voice page send questions in this one shape.
std::optional<VoiceQuestion> question_from_json(const nlohmann::json& question);

// The history lines of a history reply; nullopt when it is not an object with an array of objects
// under "items".
std::optional<std::vector<Line>> history_from_json(const nlohmann::json& reply);

}  // namespace qv::notch
