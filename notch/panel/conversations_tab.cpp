/*
 * Builds the searchable list of conversations and wires its rows to the store, the panel's tabs
 * and the voice controller. The tab component takes a snapshot of the store on each build and
 * passes it, with a set of callbacks and the query state, to the list, which filters the snapshot
 * and builds a row for each match. Rows know nothing of the store: a tap or a button calls back
 * with the row's conversation, and the callback updates the store before it switches tabs. The
 * query state is shared by the search field and the filter, so what is typed decides which rows
 * are shown.
 */
#include "conversations_tab.h"

#include "card_services.h"
#include "panel_kit.h"
#include "qv/text_fold.h"
#include "scope_watch.h"
#include "vesk_orb_view.h"

namespace qv::notch {

using ui::Animation;
using ui::Color;
using ui::Font;
using ui::FontWeight;
using ui::View;

// Trims only spaces and tabs at both ends, so "  deploy " searches as "deploy"; blanks between
// words stay and must match.
std::string search_key(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return fold_for_search(text);
}

// Keeps the order of the input. A query that is empty or only blanks returns the whole list. Title
// and preview are folded as one string joined by a space, so "deploy de" finds the title "Deploy"
// followed by the preview "de sexta". Both sides must go through the same fold, or the substring
// search would miss.
std::vector<Conversation> filter_conversations(const std::vector<Conversation>& all, std::string_view query) {
  const std::string key = search_key(query);
  if (key.empty()) return all;
  std::vector<Conversation> out;
  for (const Conversation& c : all)
    if (fold_for_search(c.title + " " + c.preview).find(key) != std::string::npos) out.push_back(c);
  return out;
}

// Takes the query as typed, not its trimmed key, since it is quoted back to the user.
std::string empty_list_text(std::string_view query) {
  if (query.empty()) return "Nenhuma conversa ainda.";
  return "Nada com “" + std::string(query) + "”.";
}

// The callbacks hold references to the model, the store and the voice controller, so all three
// must outlive every copy of the returned actions.
ConversationsActions conversations_actions(NotchModel& model, VeskStore& store, VoiceController& voice) {
  auto show = [&model](NotchTab tab) {
    ui::with_animation(Animation::default_animation(), [&] { model.set_tab(tab); });
  };
  ConversationsActions a;
  a.new_conversation = [&store, show] {
    store.new_conversation();
    show(NotchTab::chat);
  };
  a.open = [&store, show](const Conversation& c) {
    store.resume(c.id, c.title);
    show(NotchTab::chat);
  };
  // The conversation is resumed first, then any current voice session is stopped before one starts
  // on this id; the tab changes last.
  a.voice = [&store, &voice, show](const Conversation& c) {
    store.resume(c.id, c.title);
    voice.stop();
    voice.start(c.id);
    show(NotchTab::voice);
  };
  // Leaves the live conversation and the current tab as they are.
  a.open_web = [&store](const Conversation& c) { store.open_web(chat_path(c.id)); };
  return a;
}

namespace {

View row_button(const std::string& symbol, const std::string& tooltip, std::function<void()> action) {
  const View label = ui::symbol(symbol)
                         .font(Font::system(11, FontWeight::semibold))
                         .frame(26, 24)
                         .background(ui::fill(ui::Shape::circle(), Color::white(0.1)))
                         .content_shape(ui::Shape::circle());
  return ui::button(label, std::move(action)).help(tooltip);
}

View conversation_row(const Conversation& c, bool current, WallDate now,
                      const ConversationsActions& actions) {
  // Captures copies of the conversation and the actions, because the component builds again on
  // hover, after the caller's references may be gone.
  return ui::component([c, current, now, actions](ui::Scope& scope) {
    const ui::State<bool> hover = scope.state<bool>(false);
    // Running wins over current: a conversation that is both gets the green dot.
    const Color dot = c.running ? VeskOrbView::green() : current ? Ink::dim() : Color::white(0.15);
    std::vector<View> texts{ui::text(c.title)
                                .font(Font::system(12, current ? FontWeight::semibold : FontWeight::regular))
                                .line_limit(1)};
    if (!c.preview.empty())
      texts.push_back(ui::text(c.preview).font(Font::system(10)).foreground(Ink::faint()).line_limit(1));
    std::vector<View> parts{ui::fill(ui::Shape::circle(), dot).frame(7, 7),
                            ui::vstack(ui::HAlign::leading, 1, std::move(texts)), ui::spacer(8)};
    // The two buttons take the place of the age while the pointer is over the row. Each callback
    // is tested first, so an action left unset does nothing.
    if (*hover) {
      parts.push_back(row_button("mic.fill", "Conversar por voz nesta conversa", [actions, c] {
                        if (actions.voice) actions.voice(c);
                      }).id("mic"));
      parts.push_back(row_button("arrow.up.right", "Abrir no painel", [actions, c] {
                        if (actions.open_web) actions.open_web(c);
                      }).id("web"));
    } else {
      parts.push_back(
          ui::text(relative_age_text(c.updated_at, now)).font(Font::system(10)).foreground(Ink::faint()));
    }
    return ui::hstack(ui::VAlign::center, 10, std::move(parts))
        .padding(ui::EdgeInsets::horizontal(8))
        .frame(std::nullopt, c.preview.empty() ? 30 : 38)
        .background(ui::fill(ui::Shape::rounded_rect(9), *hover ? Color::white(0.08) : Color::clear()))
        .content_shape(ui::Shape::rect())
        .on_tap([actions, c] {
          if (actions.open) actions.open(c);
        })
        .on_hover([hover](bool in) { hover.set(in); });
  });
}

}  // namespace

View ConversationsList(const ConversationsValue& value, const ConversationsActions& actions,
                       const ui::State<std::string>& query) {
  const View search =
      ui::hstack(
          ui::VAlign::center, 8,
          {ui::symbol("magnifyingglass").font(Font::system(11)).foreground(Ink::faint()),
           ui::text_field(query, {.placeholder = "Buscar conversa…"}).font(Font::system(12)).id("search"),
           ui::button(ui::hstack(ui::VAlign::center, 5, {ui::symbol("square.and.pencil"), ui::text("Nova")})
                          .fixed_size(),
                      actions.new_conversation, PillButtonStyle(false))
               .id("nova")})
          .padding(ui::EdgeInsets{0, 10, 0, 3})
          .frame(std::nullopt, 32)
          .background(ui::fill(ui::Shape::rounded_rect(16), Color::white(0.08)));

  // Reads the same state the search field writes, so the filter runs again on each build of the
  // list.
  const std::string& typed = *query;
  const std::vector<Conversation> shown = filter_conversations(value.conversations, typed);
  View rows;
  if (shown.empty()) {
    rows = ui::vstack(ui::HAlign::center, 2,
                      {ui::text(empty_list_text(typed))
                           .font(Font::system(12))
                           .foreground(Ink::faint())
                           .padding(ui::EdgeInsets{20, 0, 0, 0})
                           .id("empty")});
  } else {
    // Only the rows near what the list shows are built: thousands of conversations cost what one screen does.
    rows = ui::lazy_vstack(
        ui::HAlign::center, 2, shown, [](const Conversation& c) { return "row." + c.id; },
        [live = value.live_session_id, now = value.now, actions](const Conversation& c) {
          // With no live conversation the optional is empty and no row is marked current.
          const bool current = live && *live == c.id;
          return conversation_row(c, current, now, actions);
        });
  }
  return ui::vstack(ui::HAlign::center, 8,
                    {search, ui::scroll_view(ui::Axis::vertical, std::move(rows), true)});
}

View ConversationsTab(NotchModel& model, VeskStore& store, VoiceController& voice) {
  return ui::component([&model, &store, &voice](ui::Scope& scope) {
    observe_fields(scope, store.changed(),
                   {VeskStore::Field::conversations, VeskStore::Field::live_session_id});
    // Kept in the component's scope, so the typed search survives the rebuilds that store changes
    // cause.
    const ui::State<std::string> query = scope.state<std::string>("");
    // The clock is read once per build and cast to the precision of WallDate, so all rows measure
    // their age from the same instant.
    const ConversationsValue value{
        store.conversations(), store.live_session_id(),
        std::chrono::time_point_cast<WallDate::duration>(std::chrono::system_clock::now())};
    return ConversationsList(value, conversations_actions(model, store, voice), query);
  });
}

}  // namespace qv::notch
