// The conversations tab: a search bar with "Nova", and the store's conversations narrowed by the search
// text, one row each (state dot, title, preview, age; under the pointer, the voice and web buttons). A click
// on a row makes it the live conversation and shows the chat.
//
// The list draws a plain ConversationsValue; ConversationsTab() is the tab itself, over the shared objects.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notch_model.h"
#include "qv/ui/view.h"
#include "relative_date.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace qv::notch {

// The text a search compares: spaces and tabs trimmed from both ends (line breaks stay), accents removed,
// lower-cased.
std::string search_key(std::string_view text);
// The conversations, in the given order, whose title, a blank and preview contain the query's key; all of
// them when that key is empty.
std::vector<Conversation> filter_conversations(const std::vector<Conversation>& all, std::string_view query);
// What the list shows when nothing matches: "Nada com “query”." (the query as typed), or "Nenhuma conversa
// ainda." for an empty query.
std::string empty_list_text(std::string_view query);

struct ConversationsValue {
  std::vector<Conversation> conversations;
  std::optional<std::string> live_session_id;
  WallDate now;  // the ages are written against it when the rows are built
};

struct ConversationsActions {
  std::function<void()> new_conversation;             // "Nova"
  std::function<void(const Conversation&)> open;      // a click on the row
  std::function<void(const Conversation&)> voice;     // the microphone button
  std::function<void(const Conversation&)> open_web;  // the arrow button
};

ConversationsActions conversations_actions(NotchModel& model, VeskStore& store, VoiceController& voice);

// The search bar and the list for `query` (the search field's text).
ui::View ConversationsList(const ConversationsValue& value, const ConversationsActions& actions,
                           const ui::State<std::string>& query);

// The tab, with its own search text (empty whenever the tab is shown anew). Every reference must outlive the
// view.
ui::View ConversationsTab(NotchModel& model, VeskStore& store, VoiceController& voice);

}  // namespace qv::notch
