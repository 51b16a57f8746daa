#include "voice_tab.h"

#include <algorithm>
#include <map>
#include <memory>
#include <variant>

#include "answer_prose.h"
#include "field_watch.h"
#include "flow_steps.h"
#include "panel_kit.h"
#include "question_card.h"
#include "qv/ui/animation.h"
#include "stage_views.h"
#include "vesk_orb_view.h"
#include "voice_views.h"

namespace qv::notch {

using ui::Animation;
using ui::Font;
using ui::FontWeight;
using ui::View;
using VState = VoiceController::State;
using VField = VoiceController::Field;
using SField = VeskStore::Field;

std::string_view voice_caption(VState state) {
  switch (state) {
    case VState::off:
      return "Conversa por voz";
    case VState::starting:
      return "Preparando o microfone…";
    case VState::listening:
      return "Pode falar";
    case VState::hearing:
      return "Ouvindo…";
    case VState::thinking:
      return "Pensando…";
    case VState::speaking:
      return "Falando";
    case VState::muted:
      return "Microfone desligado";
    case VState::error:
      break;
  }
  return "Não deu certo";
}

const VoiceController::Stage* focused_stage_item(const VoiceController& voice) {
  const auto& focused = voice.focused();
  if (!focused) return nullptr;
  const auto& stage = voice.stage();
  auto it = std::find_if(stage.begin(), stage.end(), [&](const auto& item) { return item.id() == *focused; });
  return it == stage.end() ? nullptr : &*it;
}

VoiceCentre voice_centre(const VoiceController& voice) {
  if (voice.question()) return VoiceCentre::question;
  if (focused_stage_item(voice)) return VoiceCentre::focus;
  return VoiceCentre::captions;
}

std::optional<std::string> voice_conversation_title(const VoiceController& voice, const VeskStore& store) {
  const std::optional<std::string>& id = voice.session_id() ? voice.session_id() : store.live_session_id();
  if (!id) return std::nullopt;
  const auto& list = store.conversations();
  auto it = std::find_if(list.begin(), list.end(), [&](const Conversation& c) { return c.id == *id; });
  if (it == list.end()) return std::nullopt;
  return it->title;
}

ui::AttributedString voice_teaser(ProsePieces& prose, std::string_view text) {
  // The first piece ends within its hard limit and its cut is decided on the bytes just after it, so the
  // text past twice that changes nothing here.
  prose.update(text.substr(0, std::min(text.size(), 2 * ProsePieces::kHardLimitBytes)));
  const ui::AttributedString& first = *prose.shared_pieces().front();
  const std::string plain = first.plain();
  // Its first line and one character more (its line break, so that a text that goes on ends in an
  // ellipsis), at most a few hundred characters of it.
  constexpr std::size_t kMost = 512;
  std::size_t end = std::min({plain.find('\n'), plain.size(), kMost});
  if (end < plain.size()) ++end;
  while (end < plain.size() && (static_cast<unsigned char>(plain[end]) & 0xC0) == 0x80) ++end;
  return first.slice(0, end);
}

std::string idle_explanation(const VeskStore& store) {
  if (store.live_session_id())
    return "Continua a conversa \u201C" + store.live_title() + "\u201D \u2014 ou comece uma nova.";
  return "Começa uma conversa nova. Para falar numa que já existe, escolha em Conversas.";
}

namespace {

// A watch on some fields of a shared object, kept with the view that observes it: made on the view's
// first build and dropped with the view.
template <class F>
FieldWatch<F>& watch(ui::Scope& s, ChangeSignal<F>& signal, std::vector<F> fields) {
  auto held = s.state<std::shared_ptr<std::unique_ptr<FieldWatch<F>>>>(
      std::make_shared<std::unique_ptr<FieldWatch<F>>>());
  std::unique_ptr<FieldWatch<F>>& w = **held;
  if (!w) w = std::make_unique<FieldWatch<F>>(signal, std::move(fields));
  return *w;
}

View pill(const std::string& symbol, const std::string& title, bool prominent, std::function<void()> action,
          const std::string& id) {
  View label = ui::hstack(ui::VAlign::center, 5, {ui::symbol(symbol), ui::text(title)}).fixed_size();
  return ui::button(label, std::move(action), PillButtonStyle(prominent)).id(id);
}

// One block of the captions: the label as shown (upper case) over the text, which is shaped in pieces so
// that a long answer is laid out once and a growing one only at its end.
View caption(const std::string& label, const ProsePieces& text, bool dim) {
  return ui::vstack(ui::HAlign::leading, 2,
                    {ui::text(label)
                         .font(Font::system(9, FontWeight::bold))
                         .foreground(dim ? Ink::faint() : VeskOrbView::green()),
                     prose_view(text, Font::system(dim ? 12 : 13)).foreground(dim ? Ink::dim() : Ink::fg())});
}

// The captions observe the two texts alone and keep their parsed pieces between builds: a page that
// sends tools, stage items or levels does not parse or lay out a long answer again.
View captions(VoiceController& voice) {
  return ui::component([&voice](ui::Scope& s) {
    s.observe(watch(s, voice.fields(), {VField::user_text, VField::assistant_text}));
    auto parsed = s.state(std::make_shared<std::pair<ProsePieces, ProsePieces>>());
    ProsePieces& user_pieces = (*parsed)->first;
    ProsePieces& assistant_pieces = (*parsed)->second;
    const std::string& user = voice.user_text();
    const std::string& assistant = voice.assistant_text();
    user_pieces.update(user);
    assistant_pieces.update(assistant);
    return ui::scroll_reader([&user_pieces, &assistant_pieces, user_empty = user.empty(), assistant,
                              keep = *parsed](ui::ScrollProxy& proxy) {
      std::vector<View> rows;
      if (!user_empty) rows.push_back(caption("VOCÊ", user_pieces, true).id("caption.user"));
      if (!assistant.empty())
        rows.push_back(caption("VESK", assistant_pieces, false).id("caption.assistant"));
      if (user_empty && assistant.empty())
        rows.push_back(
            ui::text("Fale normalmente — o Vesk responde em voz. Pode interromper falando por cima.")
                .font(Font::system(12))
                .foreground(Ink::dim()));
      rows.push_back(ui::color(ui::Color::clear()).frame(std::nullopt, 1).id("fim"));
      ui::ScrollProxy* p = &proxy;
      // The newest words stay in sight while the answer grows; the user's words alone do not move it.
      return ui::scroll_view(ui::Axis::vertical,
                             ui::vstack(ui::HAlign::leading, 8, std::move(rows))
                                 .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt,
                                             ui::Alignment::leading()),
                             true)
          .on_change(assistant, [p](const std::string&, const std::string&) {
            p->scroll_to("fim", ui::UnitPoint::bottom());
          });
    });
  });
}

// The one-line teaser above a focused stage item.
View teaser(VoiceController& voice) {
  return ui::component([&voice](ui::Scope& s) {
    s.observe(watch(s, voice.fields(), {VField::assistant_text}));
    auto prose = s.state(std::make_shared<ProsePieces>());
    return ui::text(voice_teaser(**prose, voice.assistant_text()))
        .font(Font::system(11))
        .foreground(Ink::dim())
        .line_limit(1);
  });
}

View tool_row(const std::vector<Step>& tools) {
  const std::size_t first = tools.size() > 3 ? tools.size() - 3 : 0;
  std::vector<View> chips;
  std::map<std::string, int> seen;
  for (std::size_t i = first; i < tools.size(); ++i) {
    // A step id may come twice; the second chip still needs an identity of its own.
    const int n = seen[tools[i].id]++;
    chips.push_back(step_chip(tools[i]).id("tool." + tools[i].id + (n ? "#" + std::to_string(n) : "")));
  }
  return ui::hstack(ui::VAlign::center, 4, std::move(chips)).id("voice.tools");
}

// The orb follows the level, which the page reports many times a second; the caption, built apart,
// follows the state alone.
View left_column(VoiceController& voice) {
  View orb = ui::component([&voice](ui::Scope& s) {
    s.observe(watch(s, voice.fields(), {VField::state, VField::level}));
    // Named by the conversation's state: the mascot's own name would read "offline" while voice is off.
    return BigVoiceOrb{voice.state(), voice.level()}
        .view()
        .on_tap([&voice] {
          if (voice.state() == VState::off) {
            voice.start();
          } else {
            voice.set_muted(!voice.muted());
          }
        })
        .accessibility_label(std::string(voice_caption(voice.state())));
  });
  View label = ui::component([&voice](ui::Scope& s) {
    s.observe(watch(s, voice.fields(), {VField::state}));
    const VState state = voice.state();
    return ui::text(std::string(voice_caption(state)))
        .font(Font::system(13, FontWeight::semibold))
        .foreground(state == VState::error ? VeskOrbView::red() : Ink::fg());
  });
  return ui::vstack(ui::HAlign::center, 12, {orb.frame(130, 130).id("voice.orb"), label.id("voice.caption")})
      .frame(160, std::nullopt);
}

void active_block(std::vector<View>& rows, VoiceController& voice, const VeskStore& store,
                  const CardServices& cards) {
  if (auto title = voice_conversation_title(voice, store))
    rows.push_back(ui::text(*title)
                       .font(Font::system(11, FontWeight::semibold))
                       .foreground(Ink::faint())
                       .line_limit(1)
                       .id("voice.title"));
  switch (voice_centre(voice)) {
    case VoiceCentre::question:
      rows.push_back(
          QuestionCard(*voice.question(), [&voice](const AnswerMap& answers) { voice.answer(answers); }));
      break;
    case VoiceCentre::focus: {
      if (!voice.assistant_text().empty()) rows.push_back(teaser(voice).id("voice.teaser"));
      rows.push_back(StageFocus(cards, *focused_stage_item(voice), [&voice] {
                       ui::with_animation(Animation::default_animation(),
                                          [&] { voice.set_focused(std::nullopt); });
                     }).id("voice.focus"));
      break;
    }
    case VoiceCentre::captions:
      rows.push_back(captions(voice).id("voice.captions"));
      break;
  }
  if (voice.question()) return;
  if (!voice.stage().empty())
    rows.push_back(StageStrip(cards, voice.stage(), voice.focused(), [&voice](const std::string& id) {
                     ui::with_animation(Animation::default_animation(), [&] {
                       // A tap on the focused thumbnail closes the focus view.
                       voice.set_focused(voice.focused() == id ? std::nullopt
                                                               : std::optional<std::string>(id));
                     });
                   }).id("voice.strip"));
  if (!voice.tools().empty()) rows.push_back(tool_row(voice.tools()));
}

void idle_block(std::vector<View>& rows, const VeskStore& store) {
  rows.push_back(ui::spacer());
  rows.push_back(ui::text("Converse por voz com o Vesk").font(Font::system(15, FontWeight::semibold)));
  rows.push_back(ui::text(idle_explanation(store))
                     .font(Font::system(12))
                     .foreground(Ink::dim())
                     .fixed_size(false, true)
                     .id("voice.explanation"));
  rows.push_back(ui::spacer());
}

View button_row(VoiceController& voice, VeskStore& store) {
  std::vector<View> buttons;
  if (voice.state() != VState::off) {
    const bool muted = voice.muted();
    buttons.push_back(pill(
        muted ? "mic.fill" : "mic.slash.fill", muted ? "Ouvir" : "Mutar", false,
        [&voice] { voice.set_muted(!voice.muted()); }, "voice.mute"));
    buttons.push_back(pill(
        "xmark", "Encerrar", false, [&voice] { voice.stop(); }, "voice.end"));
    buttons.push_back(ui::spacer());
    if (auto id = voice.session_id())
      buttons.push_back(pill(
          "arrow.up.right", "Abrir no painel", false, [&store, id] { store.open_in_panel(*id); },
          "voice.open"));
  } else {
    const bool live = store.live_session_id().has_value();
    buttons.push_back(pill(
        "mic.fill", live ? "Falar nesta conversa" : "Começar", true, [&voice] { voice.start(); },
        "voice.start"));
    if (live)
      buttons.push_back(pill(
          "plus", "Nova conversa", false,
          [&voice, &store] {
            store.new_conversation();
            voice.start();
          },
          "voice.new"));
  }
  return ui::hstack(ui::VAlign::center, 8, std::move(buttons)).id("voice.buttons");
}

View right_column(VoiceController& voice, VeskStore& store, const CardServices& cards) {
  return ui::component([&voice, &store, &cards](ui::Scope& s) {
    s.observe(watch(s, voice.fields(),
                    {VField::state, VField::assistant_text, VField::error, VField::tools, VField::session_id,
                     VField::muted, VField::question, VField::stage, VField::focused}));
    s.observe(
        watch(s, store.changed(), {SField::conversations, SField::live_session_id, SField::live_title}));
    std::vector<View> rows;
    if (voice.state() != VState::off) {
      active_block(rows, voice, store, cards);
    } else {
      idle_block(rows, store);
    }
    if (const auto& error = voice.error())
      rows.push_back(ui::text(*error)
                         .font(Font::system(11))
                         .foreground(VeskOrbView::red())
                         .fixed_size(false, true)
                         .id("voice.error"));
    rows.push_back(button_row(voice, store));
    return ui::vstack(ui::HAlign::leading, 10, std::move(rows))
        .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, ui::kInfinity, ui::Alignment::leading());
  });
}

}  // namespace

View VoiceTab::view() const {
  return ui::hstack(ui::VAlign::center, 18, {left_column(voice), right_column(voice, store, cards)});
}

}  // namespace qv::notch
