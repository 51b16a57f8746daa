/*
 * Turns store and model state into the home tab in two steps: pure functions first derive the
 * status text, bar value, counter, excerpt and recent rows, then view builders draw them from one
 * HomeValue snapshot. HomeTab subscribes to the fields, and each rebuild takes a fresh snapshot
 * and a fresh set of callbacks. Taps go the other way, through HomeActions into the store, the
 * model or the voice controller, whose changes trigger the next rebuild. The card_expanded flag in
 * the model decides whether the cards or LiveDetail are built.
 */
#include "home_tab.h"

#include <algorithm>

#include "live_detail.h"
#include "markdown.h"
#include "panel_kit.h"
#include "relative_date.h"
#include "scope_watch.h"
#include "vesk_orb_view.h"

namespace qv::notch {

using ui::Animation;
using ui::Color;
using ui::Font;
using ui::FontWeight;
using ui::View;

namespace {

// Counts by the done flag alone, so a step that failed but is also marked done counts as finished.
// The int result lets step_counter pass it to std::min beside another int.
int done_count(const std::vector<Step>& steps) {
  return static_cast<int>(std::count_if(steps.begin(), steps.end(), [](const Step& s) { return s.done; }));
}

}  // namespace

// Only the thinking state looks at the steps, and only the default branch looks at running. The
// other states have fixed texts whatever the two arguments say.
std::string live_status(MascotState orb, bool running, const std::vector<Step>& steps) {
  switch (orb) {
    case MascotState::thinking: {
      // Searching from the end picks the most recently listed step that is not done. With steps A
      // done, B open, C open, the line shows C.
      const auto open = std::find_if(steps.rbegin(), steps.rend(), [](const Step& s) { return !s.done; });
      return open == steps.rend() ? "Pensando…" : open->name;
    }
    case MascotState::answering:
      return "Respondendo…";
    case MascotState::done:
      return "Pronto";
    case MascotState::error:
      return "Não deu certo";
    case MascotState::offline:
      return "Sem conexão";
    default:
      return running ? "Trabalhando…" : "Parado";
  }
}

// With three steps, one done, while thinking, the bar stands at (1 + 0.5) / 4 = 0.375. The extra 1
// in the divisor reserves a share for the answer text that follows the tools.
double live_progress(MascotState orb, bool running, const std::vector<Step>& steps) {
  if (!running) return orb == MascotState::error ? 0 : 1;
  if (steps.empty()) return orb == MascotState::answering ? 0.85 : 0.1;
  const double b = orb == MascotState::answering ? 1.0 : 0.5;
  const double n = static_cast<double>(steps.size());
  // While answering with every step done the fraction is exactly 1, for example (3 + 1) / 4, so
  // the cap holds the bar at 0.9. It reaches 1 only through the first return, once running is
  // false.
  return std::min(0.9, (done_count(steps) + b) / (n + 1));
}

std::string step_counter(const std::vector<Step>& steps) {
  if (steps.empty()) return {};
  const int n = static_cast<int>(steps.size());
  // The counter names the step being worked on, not the number finished: one of three done gives
  // "2/3". The min keeps three of three at "3/3" instead of "4/3".
  return std::to_string(std::min(n, done_count(steps) + 1)) + "/" + std::to_string(n);
}

// The live conversation is skipped without using up a place. With five entries and the live one
// second, the result is the first, third and fourth. No sorting happens here, so the order of the
// input decides which ones count as recent.
std::vector<Conversation> recent_conversations(const std::vector<Conversation>& all,
                                               const std::optional<std::string>& live_session_id) {
  std::vector<Conversation> out;
  for (const Conversation& c : all) {
    if (out.size() == 3) break;
    if (live_session_id && c.id == *live_session_id) continue;
    out.push_back(c);
  }
  return out;
}

// The history is walked backwards past the user's lines to the newest assistant line. That line is
// returned even if its text is empty; nullopt means that the history holds no assistant line.
std::optional<std::string> live_excerpt(const std::string& live_text, const std::vector<Line>& history) {
  if (!live_text.empty()) return live_text;
  const auto last = std::find_if(history.rbegin(), history.rend(), [](const Line& l) { return !l.user; });
  if (last == history.rend()) return std::nullopt;
  return last->text;
}

// The initializer is positional and must follow the declaration order of HomeValue. Neighbours of
// the same type, such as the title and the text, could be swapped without a compile error. The
// last entry, model.open(), fills ticking.
HomeValue home_value(const VeskStore& store, const NotchModel& model) {
  return {store.orb(),       store.live_session_id(), store.live_title(),
          store.live_text(), store.live_running(),    store.live_steps(),
          store.history(),   store.conversations(),   store.last_error(),
          model.open()};
}

// The callbacks keep references to the shared objects and read them when pressed, not when built.
// The show helper is a local, so each callback that uses it captures a copy; a reference to it
// would dangle after the return.
HomeActions home_actions(NotchModel& model, VeskStore& store, VoiceController& voice) {
  auto show = [&model](NotchTab tab) {
    ui::with_animation(Animation::default_animation(), [&] { model.set_tab(tab); });
  };
  HomeActions a;
  a.expand = [&model] {
    ui::with_animation(Animation::spring(0.35, 0.82), [&] { model.set_card_expanded(true); });
  };
  // The conversation is resumed before the tab switches, so the request to the store is already
  // made when the chat tab is selected. new_conversation keeps the same order, while talk selects
  // its tab first and then starts the voice controller.
  a.open = [&store, show](const Conversation& c) {
    store.resume(c.id, c.title);
    show(NotchTab::chat);
  };
  a.new_conversation = [&store, show] {
    store.new_conversation();
    show(NotchTab::chat);
  };
  a.talk = [&voice, show] {
    show(NotchTab::voice);
    voice.start();
  };
  a.conversations = [show] { show(NotchTab::list); };
  a.desktop_app = [&store] { store.open_desktop_app(); };
  a.automations = [&store] { store.open_web("/automacoes"); };
  a.artifacts = [&store] { store.open_web("/artefatos"); };
  return a;
}

namespace {

// Built once on first use and shared by the cards and tiles, so a card's fill, border and content
// shape keep the same corner radius.
const ui::Shape& card_shape() {
  static const ui::Shape shape = ui::Shape::rounded_rect(14);
  return shape;
}

// The headline and the line below it are chosen independently: offline changes only the headline,
// and a last error replaces the hint whatever the orb state. An error can therefore appear under
// the calm headline.
View idle_card(const HomeValue& v) {
  const bool offline = v.orb == MascotState::offline;
  return ui::hstack(
             ui::VAlign::center, 10,
             {VeskOrbView{v.orb, 26, true}.view(),
              ui::vstack(ui::HAlign::leading, 2,
                         {ui::text(offline ? "Sem conexão com o Vesk" : "Tudo tranquilo por aqui")
                              .font(Font::system(13, FontWeight::semibold)),
                          ui::text(v.last_error ? *v.last_error
                                                : "Quando o Vesk estiver trabalhando, você acompanha aqui.")
                              .font(Font::system(11))
                              .foreground(Ink::dim())
                              .line_limit(2)})})
      .padding(12)
      .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt, ui::Alignment::leading())
      .background(ui::fill(card_shape(), Ink::card()))
      .id("home.idle");
}

View live_card(const HomeValue& v, const HomeActions& actions) {
  std::vector<View> header{VeskOrbView{v.orb, 22, true}.view(),
                           ui::vstack(ui::HAlign::leading, 1,
                                      {ui::text(v.live_title.empty() ? "Conversa" : v.live_title)
                                           .font(Font::system(13, FontWeight::semibold))
                                           .line_limit(1),
                                       ui::text("Qel Vesk").font(Font::system(10)).foreground(Ink::faint())})
                               .layout_priority(1),
                           ui::spacer(0)};
  // The counter has to be pushed after the spacer and before the arrow, since the vector's order
  // is the order on screen. Without steps step_counter would return an empty string, so no text is
  // added at all.
  if (!v.live_steps.empty())
    header.push_back(ui::text(step_counter(v.live_steps))
                         .font(Font::system(11, FontWeight::semibold, ui::FontDesign::monospaced))
                         .foreground(Ink::dim())
                         .fixed_size());
  header.push_back(
      ui::symbol("chevron.up.right").font(Font::system(10, FontWeight::bold)).foreground(Ink::faint()));

  // The colours follow the orb state, not the running flag. An error turns both the status text
  // and the bar red; done turns only the text green, as the bar is green in every state but error.
  const bool error = v.orb == MascotState::error;
  const Color status_color = error                        ? VeskOrbView::red()
                             : v.orb == MascotState::done ? VeskOrbView::green()
                                                          : Ink::dim();
  std::vector<View> status;
  if (v.live_running) status.push_back(ui::progress_spinner(10));
  status.push_back(ui::text(live_status(v.orb, v.live_running, v.live_steps))
                       .font(Font::system(12))
                       .line_limit(1)
                       .foreground(status_color));

  std::vector<View> rows{ui::hstack(ui::VAlign::center, 8, std::move(header)),
                         ui::hstack(ui::VAlign::center, 6, std::move(status)),
                         ProgressBar(live_progress(v.orb, v.live_running, v.live_steps),
                                     error ? VeskOrbView::red() : VeskOrbView::green())};
  // The row is left out entirely when there is no excerpt. While text streams in, the excerpt is
  // the start of the live text, cut to two lines.
  if (auto excerpt = live_excerpt(v.live_text, v.history))
    rows.push_back(
        ui::text(markdown(*excerpt))
            .font(Font::system(11))
            .foreground(Ink::dim())
            .line_limit(2)
            .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt, ui::Alignment::leading()));

  const View label = ui::vstack(ui::HAlign::leading, 8, std::move(rows))
                         .padding(12)
                         .background(ui::fill(card_shape(), Ink::card()))
                         .overlay(ui::stroke_border(card_shape(), Ink::line(), 1))
                         .content_shape(card_shape());
  return ui::button(label, actions.expand).id("home.live");
}

// An empty result leaves out the heading too, so the column shows nothing below the card. Rows are
// keyed by conversation id, which ties a row's identity to its conversation rather than to its
// position.
View recent_list(const HomeValue& v, const HomeActions& actions) {
  const std::vector<Conversation> entries = recent_conversations(v.conversations, v.live_session_id);
  std::vector<View> rows;
  if (!entries.empty())
    rows.push_back(ui::text("RECENTES")
                       .font(Font::system(9, FontWeight::bold))
                       .foreground(Ink::faint())
                       .padding(ui::EdgeInsets{0, 4, 0, 0}));
  const bool ticking = v.ticking;
  for (View& row : ui::for_each(
           entries, [](const Conversation& c) { return "home.recent." + c.id; },
           [&](const Conversation& c) {
             const View label =
                 ui::hstack(ui::VAlign::center, 8,
                            {ui::fill(ui::Shape::circle(), c.running ? VeskOrbView::green() : Ink::faint())
                                 .frame(6, 6),
                             ui::text(c.title).font(Font::system(12)).line_limit(1).layout_priority(1),
                             ui::spacer(0),
                             RelativeDateText(c.updated_at, ticking)
                                 .font(Font::system(10))
                                 .foreground(Ink::faint())
                                 .line_limit(1)})
                     .padding(ui::EdgeInsets::horizontal(6))
                     .frame(std::nullopt, 24)
                     .content_shape(ui::Shape::rect());
             // The callback and the conversation are copied into the button because entries is a
             // local and actions a reference, and the tap comes after this function has returned.
             // Calling an empty std::function would throw, hence the check.
             auto open = actions.open;
             return ui::button(label, [open, c] {
               if (open) open(c);
             });
           }))
    rows.push_back(std::move(row));
  return ui::vstack(ui::HAlign::leading, 2, std::move(rows));
}

// Each tile is its own component, so each holds its own hover flag. Capturing by value copies the
// icon, title, colour and action, although three of them arrive as references, because the
// component body runs again on later rebuilds.
View shortcut(const std::string& icon, const std::string& title, const Color& color,
              std::function<void()> action) {
  return ui::component([=](ui::Scope& scope) {
    const ui::State<bool> hover = scope.state<bool>(false);
    const bool over = *hover;
    const View label =
        ui::vstack(ui::HAlign::leading, 8,
                   {ui::symbol(icon)
                        .font(Font::system(14, FontWeight::semibold))
                        .foreground(color)
                        .frame(30, 30)
                        .background(ui::fill(ui::Shape::rounded_rect(9), color.opacity(0.16))),
                    ui::text(title)
                        .font(Font::system(12, FontWeight::medium))
                        .line_limit(2)
                        .fixed_size(false, true)})
            .padding(10)
            .frame_flex(std::nullopt, ui::kInfinity, 104, std::nullopt, ui::Alignment::leading())
            .background(ui::fill(card_shape(), over ? Color::white(0.12) : Ink::card()))
            .scale_effect(over ? 1.03 : 1)
            .animation(Animation::spring(0.2, 1.0), over ? 1.0 : 0.0)
            .content_shape(card_shape());
    return ui::button(label, action).on_hover([hover](bool in) { hover.set(in); });
  });
}

View shortcuts(const HomeActions& a) {
  return ui::vgrid(
      3, 8, 8,
      {
          shortcut("square.and.pencil", "Nova conversa", VeskOrbView::green(), a.new_conversation)
              .id("home.tile.nova"),
          shortcut("waveform", "Falar com o Vesk", Color::rgb(0.30, 0.85, 0.75), a.talk).id("home.tile.voz"),
          shortcut("list.bullet", "Conversas", Color::rgb(0.40, 0.60, 1.00), a.conversations)
              .id("home.tile.conversas"),
          shortcut("macwindow", "App do Vesk", VeskOrbView::purple(), a.desktop_app).id("home.tile.app"),
          shortcut("bolt.fill", "Automações", Color::rgb(0.98, 0.72, 0.25), a.automations)
              .id("home.tile.automacoes"),
          shortcut("doc.richtext.fill", "Artefatos", Color::rgb(0.95, 0.50, 0.60), a.artifacts)
              .id("home.tile.artefatos"),
      });
}

}  // namespace

// The live card depends on a session id being present, not on the answer still running, so a
// finished answer stays visible here. The left column takes the width that remains beside the
// fixed 300 points of tiles.
View HomeCards(const HomeValue& value, const HomeActions& actions) {
  const View card = value.live_session_id ? live_card(value, actions) : idle_card(value);
  const View left =
      ui::vstack(ui::HAlign::leading, 10, {card, recent_list(value, actions)})
          .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt, ui::Alignment::top_leading());
  return ui::hstack(ui::VAlign::top, 14, {left, shortcuts(actions).frame(300, std::nullopt)});
}

View HomeTab(NotchModel& model, VeskStore& store, VoiceController& voice) {
  return ui::component([&model, &store, &voice](ui::Scope& scope) {
    using SF = VeskStore::Field;
    // These lists must cover what home_value and live_detail_value read, plus card_expanded, which
    // picks the branch below. A field added to either snapshot but not listed here would not cause
    // a rebuild when it changes.
    observe_fields(scope, store.changed(),
                   {SF::orb, SF::live_session_id, SF::live_title, SF::live_text, SF::live_running,
                    SF::live_steps, SF::history, SF::conversations, SF::last_error});
    observe_fields(scope, model.changed(), {NotchModel::Field::card_expanded, NotchModel::Field::open});
    View shown;
    if (model.card_expanded()) {
      // Slides up from below and fades in; leaves the same way.
      shown = LiveDetail(live_detail_value(store), live_detail_actions(model, store, voice))
                  .transition(ui::Transition::move({0, 240}).combined(ui::Transition::opacity()))
                  .id("home.detail");
    } else {
      shown = HomeCards(home_value(store, model), home_actions(model, store, voice)).id("home.cards");
    }
    return ui::zstack(ui::Alignment::top(), {shown});
  });
}

}  // namespace qv::notch
