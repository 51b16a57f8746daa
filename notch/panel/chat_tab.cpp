#include "chat_tab.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "code_segments.h"
#include "field_watch.h"
#include "flow_steps.h"
#include "markdown.h"
#include "media_cards.h"
#include "panel_kit.h"
#include "question_card.h"
#include "qv/ui/offscreen.h"
#include "vesk_orb_view.h"

namespace qv::notch {

using ui::Animation;
using ui::Color;
using ui::EdgeInsets;
using ui::Font;
using ui::FontWeight;
using ui::Scope;
using ui::ScrollProxy;
using ui::State;
using ui::View;

bool chat_send_enabled(std::string_view draft) {
  return !trim_spaces(draft).empty();
}

bool chat_send(NotchModel& model, VeskStore& store, Scheduler& scheduler, const State<std::string>& draft) {
  std::string text(trim_blanks(draft.get()));
  if (text.empty()) return false;
  const bool fresh = model.chat_new();
  draft.set("");
  model.set_chat_new(false);
  if (fresh) store.new_conversation();
  // The task holds the shared store and its own copies only: the view may be gone when it runs.
  scheduler.post([&store, text = std::move(text), fresh] { store.ask(text, fresh, {}); });
  return true;
}

namespace {

using SF = VeskStore::Field;
using MF = NotchModel::Field;

// Tells its observers only when what `key` computes from the model and the store changes, whichever field
// moved: a part that reads a yes-or-no of a busy field (the live text) is not built again for each change.
template <class Key>
class KeyWatch : public ui::Observable {
 public:
  KeyWatch(NotchModel& model, VeskStore& store, std::function<Key()> key)
      : model_(model), store_(store), key_(std::move(key)), last_(key_()) {
    model_slot_ = model_.changed().connect([this](MF) { check(); });
    store_slot_ = store_.changed().connect([this](SF) { check(); });
  }
  ~KeyWatch() override {
    model_.changed().disconnect(model_slot_);
    store_.changed().disconnect(store_slot_);
  }
  KeyWatch(const KeyWatch&) = delete;
  KeyWatch& operator=(const KeyWatch&) = delete;

 private:
  void check() {
    Key now = key_();
    if (now == last_) return;
    last_ = std::move(now);
    changed();
  }
  NotchModel& model_;
  VeskStore& store_;
  std::function<Key()> key_;
  Key last_;
  std::uint64_t model_slot_ = 0;
  std::uint64_t store_slot_ = 0;
};

// What the auto-scroll follows: the live text's changes and the history, by value. The chat itself is built
// anew with its parents, so this must come from the store, not from a count the chat keeps. The live text is
// counted, not hashed: it grows by one delta at a time and can reach a megabyte.
std::string scroll_key(const VeskStore& store) {
  std::size_t h = std::hash<std::uint64_t>{}(store.live_text_changes());
  for (const Line& line : store.history()) {
    h = h * 31 + std::hash<std::string>{}(line.id);
    h = h * 31 + std::hash<std::string>{}(line.text);
    h = h * 31 + line.files.size() + (line.user ? 1 : 0);
  }
  return std::to_string(h) + "/" + std::to_string(store.history().size());
}

// What decides between the welcome and the conversation.
struct AreaKey {
  bool conversation = false;
  bool chat_new = false;
  bool offline = false;
  bool operator==(const AreaKey&) const = default;
};

bool shows_conversation(const NotchModel& model, const VeskStore& store) {
  return !model.chat_new() &&
         (store.live_session_id() || !store.last_prompt().empty() || !store.history().empty());
}

// The live turn shows while it runs, while its history is being fetched, or while there is no history.
bool shows_live_turn(const VeskStore& store) {
  return store.live_running() || store.pending_history() || store.history().empty();
}

struct Watches {
  Watches(NotchModel& model, VeskStore& store)
      : area(model, store,
             [&model, &store] {
               return AreaKey{shows_conversation(model, store), model.chat_new(),
                              store.orb() == MascotState::offline};
             }),
        title(store.changed(), {SF::live_title}),
        history(store.changed(), {SF::history, SF::live_session_id, SF::live_running}),
        live(store.changed(), {SF::live_running, SF::pending_history, SF::history, SF::last_prompt,
                               SF::live_text, SF::orb, SF::live_steps, SF::live_files, SF::live_session_id}),
        open(model.changed(), {MF::open}),
        question(store.changed(), {SF::live_question}),
        error(store.changed(), {SF::last_error}),
        input(store.changed(), {SF::live_session_id, SF::live_running}),
        input_model(model.changed(), {MF::chat_new, MF::open}),
        scroll(store.changed(), {SF::live_text, SF::history}) {}
  KeyWatch<AreaKey> area;
  FieldWatch<SF> title;
  FieldWatch<SF> history;
  FieldWatch<SF> live;
  FieldWatch<MF> open;
  FieldWatch<SF> question;
  FieldWatch<SF> error;
  FieldWatch<SF> input;
  FieldWatch<MF> input_model;
  FieldWatch<SF> scroll;
};

// A part of the scroll stack: present parts are followed by the stack's spacing of 10, absent ones take
// no room at all.
View spaced(View part) {
  return part.padding(EdgeInsets{0, 0, 10, 0});
}

View full_width(View v) {
  return v.frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt, ui::Alignment::leading());
}

// A mascot at rest drawn once into a picture: a long history holds a still orb per assistant line, and
// drawing each mascot's outlines again on every frame would cost more than the rest of the chat.
View still_orb(MascotState state, double size) {
  static std::map<std::pair<MascotState, double>, std::optional<ui::Image>> drawn;
  const VeskOrbView orb{state, size, false};
  auto& picture = drawn[{state, size}];
  if (!picture) {
    if (auto img = ui::render_view(orb.view(), orb.mascot().frame_size(), 3)) picture = img->to_image();
  }
  if (!picture) return orb.view();
  const ui::Size box = orb.mascot().frame_size();
  return ui::image(*picture, true)
      .frame(box.width, box.height)
      .accessibility_label(std::string(orb.mascot().accessibility_label()));
}

// Parsed assistant answers of the history, by line id.
using ParsedAnswers = std::unordered_map<std::string, std::shared_ptr<StreamedAnswer>>;

class Chat {
 public:
  explicit Chat(const ChatContext& ctx) : ctx_(ctx), watches_(ctx.model, ctx.store) {}

  View body(const State<std::string>& draft, const State<bool>& focused) const {
    return ui::component([this, draft, focused](Scope& s) {
      s.observe(watches_.error);
      std::vector<View> parts{scroll_area()};
      if (ctx_.store.last_error()) parts.push_back(error_line());
      parts.push_back(input(draft, focused));
      return ui::vstack(ui::HAlign::center, 10, std::move(parts));
    });
  }

 private:
  NotchModel& model() const { return ctx_.model; }
  VeskStore& store() const { return ctx_.store; }

  View scroll_area() const {
    return ui::component([this](Scope& s) {
      s.observe(watches_.area);
      const bool conversation = shows_conversation(model(), store());
      const bool chat_new = model().chat_new();
      const bool offline = store().orb() == MascotState::offline;
      return ui::scroll_reader([this, conversation, chat_new, offline](ScrollProxy& proxy) {
        ScrollProxy* p = &proxy;
        std::vector<View> rows;
        if (conversation) {
          rows = {title_line(), history(), live_turn(), question()};
        } else {
          rows = {spaced(empty(chat_new, offline))};
        }
        rows.push_back(anchor(p));
        // Each row keeps its own height: offered shares of the column, a row that can shrink (a code card's
        // scrolling lines) gave its height to a taller neighbour (the question card).
        for (View& row : rows) row = row.fixed_size(false, true);
        return ui::scroll_view(ui::Axis::vertical,
                               full_width(ui::vstack(ui::HAlign::leading, 0, std::move(rows))), true)
            .on_appear([p] { p->scroll_to("fim", ui::UnitPoint::bottom()); });
      });
    });
  }

  static View empty(bool chat_new, bool offline) {
    return ui::vstack(ui::HAlign::center, 8,
                      {VeskOrbView{offline ? MascotState::offline : MascotState::idle, 40, true}.view(),
                       ui::text(chat_new ? "Nova conversa" : "Fale com o Vesk")
                           .font(Font::system(14, FontWeight::semibold)),
                       ui::text("Pergunte, peça uma tarefa ou solte um arquivo no notch.")
                           .font(Font::system(11))
                           .foreground(Ink::dim())})
        .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt)
        .padding(EdgeInsets{26, 0, 0, 0})
        .id("chat.empty");
  }

  View title_line() const {
    return ui::component([this](Scope& s) {
      s.observe(watches_.title);
      const std::string& title = store().live_title();
      if (title.empty()) return View();
      const View label =
          ui::hstack(ui::VAlign::center, 4, {ui::text(title).line_limit(1), ui::symbol("arrow.up.right")})
              .font(Font::system(10, FontWeight::semibold))
              .foreground(Ink::faint());
      return spaced(ui::button(label, [this] { store().open_in_panel(std::nullopt); })
                        .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt)
                        .id("chat.title"));
    });
  }

  View history() const {
    return ui::component([this](Scope& s) {
      s.observe(watches_.history);
      s.observe(watches_.open);
      // An empty assistant line shows the dots while an answer runs, like the live one.
      const bool running = store().live_running();
      const bool paused = !model().open();
      std::vector<View> lines;
      ParsedAnswers parsed;
      for (const Line& line : store().history()) {
        View v = line.user             ? user_bubble(line.text)
                 : !line.files.empty() ? files_row(line.files)
                                       : history_line(line, parsed, running, paused);
        lines.push_back(spaced(v).id("line-" + line.id));
      }
      history_answers_ = std::move(parsed);
      return ui::vstack(ui::HAlign::leading, 0, std::move(lines));
    });
  }

  View live_turn() const {
    return ui::component([this](Scope& s) {
      s.observe(watches_.live);
      s.observe(watches_.open);
      const VeskStore& st = store();
      const bool answer = shows_live_turn(st) && (st.live_running() || !st.live_text().empty());
      // An answer no longer shown lets its parse go (the history keeps its own, or this one).
      if (!answer && !live_answer_->empty()) live_answer_ = std::make_shared<StreamedAnswer>();
      if (!shows_live_turn(st)) return View();
      std::vector<View> parts;
      if (!st.last_prompt().empty()) parts.push_back(spaced(user_bubble(st.last_prompt())));
      if (answer)
        parts.push_back(spaced(vesk_line(live_answer(st.live_text()), st.orb(), st.live_steps(),
                                         st.live_running(), !model().open())
                                   .id("chat.live")));
      if (!st.live_files().empty()) parts.push_back(spaced(files_row(st.live_files())));
      return ui::vstack(ui::HAlign::leading, 0, std::move(parts));
    });
  }

  View question() const {
    return ui::component([this](Scope& s) {
      s.observe(watches_.question);
      const auto& q = store().live_question();
      if (!q) return View();
      return spaced(QuestionCard(*q, [this](const AnswerMap& answers) { store().answer_question(answers); }));
    });
  }

  // The bottom of the conversation: each change of the live text or of the history scrolls it into view.
  View anchor(ScrollProxy* proxy) const {
    return ui::component([this, proxy](Scope& s) {
      s.observe(watches_.scroll);
      return ui::color(Color::clear())
          .frame(std::nullopt, 1)
          .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt)
          .id("fim")
          .on_change(scroll_key(store()), [proxy](const std::string&, const std::string&) {
            proxy->scroll_to("fim", ui::UnitPoint::bottom());
          });
    });
  }

  View error_line() const {
    return ErrorText(*store().last_error())
        .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt, ui::Alignment::leading())
        .id("chat.error");
  }

  View input(const State<std::string>& draft, const State<bool>& focused) const {
    return ui::component([this, draft, focused](Scope& s) {
      s.observe(watches_.input);
      s.observe(watches_.input_model);
      const bool fresh = model().chat_new();
      const bool enabled = chat_send_enabled(draft.get());
      const bool open = model().open();
      const bool has_focus = focused.get();
      auto send = [this, draft] { chat_send(model(), store(), ctx_.cards.scheduler, draft); };

      std::vector<View> items;
      items.push_back(ui::button(ui::symbol(fresh ? "plus.bubble.fill" : "plus.bubble")
                                     .font(Font::system(13))
                                     .foreground(fresh ? Accent::green() : Ink::dim())
                                     .frame(26, 26)
                                     .content_shape(ui::Shape::rect()),
                                 [this] {
                                   ui::with_animation(Animation::default_animation(),
                                                      [this] { model().set_chat_new(!model().chat_new()); });
                                 })
                          .help(fresh ? "Vai começar uma conversa nova" : "Começar uma conversa nova")
                          .id("chat.new"));
      const bool neutral = fresh || !store().live_session_id();
      items.push_back(
          ui::text_field(draft, {.placeholder = neutral ? "Pergunte qualquer coisa…" : "Continue a conversa…",
                                 .min_lines = 1,
                                 .max_lines = 3,
                                 .on_submit = send,
                                 .focused = focused})
              .font(Font::system(13))
              .id("chat.field"));
      items.push_back(ui::button(ui::symbol("waveform")
                                     .font(Font::system(12, FontWeight::semibold))
                                     .foreground(Ink::dim())
                                     .frame(26, 26)
                                     .content_shape(ui::Shape::rect()),
                                 [this] {
                                   ctx_.voice.start(model().chat_new() ? std::nullopt
                                                                       : store().live_session_id());
                                   ui::with_animation(Animation::default_animation(),
                                                      [this] { model().set_tab(NotchTab::voice); });
                                 })
                          .help("Continuar esta conversa por voz")
                          .id("chat.voice"));
      if (store().live_running())
        items.push_back(ui::button(ui::symbol("stop.fill")
                                       .font(Font::system(11))
                                       .frame(26, 26)
                                       .background(ui::fill(ui::Shape::circle(), Color::white(0.16))),
                                   [this] { store().interrupt(); })
                            .help("Parar")
                            .id("chat.stop"));
      // A disabled button takes no action; its grey circle says so.
      items.push_back(ui::button(ui::symbol("arrow.up")
                                     .font(Font::system(12, FontWeight::bold))
                                     .foreground(Color::black())
                                     .frame(26, 26)
                                     .background(ui::fill(ui::Shape::circle(),
                                                          enabled ? Accent::green() : Color::white(0.3))),
                                 enabled ? std::function<void()>(send) : std::function<void()>())
                          .accessibility_label("Enviar")
                          .id("chat.send"));
      const ui::Shape box = ui::Shape::rounded_rect(18);
      return ui::hstack(ui::VAlign::center, 8, std::move(items))
          .padding(EdgeInsets{5, 6, 5, 5})
          .background(ui::zstack(ui::Alignment::center(),
                                 {ui::fill(box, Color::white(0.09)), ui::stroke_border(box, Ink::line(), 1)}))
          // Every focus change of the field is the model's typing flag.
          .on_change(has_focus ? 1.0 : 0.0, [this](double, double now) { model().set_typing(now != 0); })
          // The panel opening on the chat gives the field the keyboard again.
          .on_change(open ? 1.0 : 0.0, [this, focused](double, double now) {
            if (now == 0 || model().tab() != NotchTab::chat) return;
            focused.set(true);
            model().set_typing(true);
          });
    });
  }

  View user_bubble(const std::string& text) const {
    return ui::hstack(ui::VAlign::center, 0,
                      {ui::spacer(80), ui::text(markdown(text))
                                           .font(Font::system(12))
                                           .text_selection()
                                           .padding(EdgeInsets{8, 12, 8, 12})
                                           .background(ui::fill(ui::Shape::rounded_rect(14),
                                                                Accent::green().opacity(0.22)))});
  }

  View files_row(const std::vector<FileRef>& files) const {
    const std::optional<std::string>& session = store().live_session_id();
    std::vector<View> items;
    std::unordered_map<FileRef, int> seen;
    for (const FileRef& f : files) {
      View item;
      if (f.mimetype.starts_with("image/") && session) {
        item = AuthImage(ctx_.cards, *session, f.filename, false)
                   .frame(150, 100)
                   .clip_shape(ui::Shape::rounded_rect(10));
      } else {
        item = ui::button(ui::hstack(ui::VAlign::center, 4, {ui::symbol("doc.fill"), ui::text(f.filename)})
                              .font(Font::system(11))
                              .line_limit(1)
                              .padding(EdgeInsets::horizontal(10))
                              .frame(std::nullopt, 30)
                              .background(ui::fill(ui::Shape::capsule(), Ink::card())),
                          [this] { store().open_in_panel(std::nullopt); });
      }
      // By value; a repeated attachment gets its own identity beside the first.
      const int nth = seen[f]++;
      items.push_back(item.id("file:" + f.filename + "|" + f.mimetype + "|" + std::to_string(nth)));
    }
    return ui::scroll_view(ui::Axis::horizontal, ui::hstack(ui::VAlign::center, 6, std::move(items)), false)
        .padding(EdgeInsets{0, 28, 0, 0});
  }

  // The live answer is read on from where the last build stopped: a delta costs what it adds. One that the
  // history shares too is left to it, and a new answer is read from the start.
  const StreamedAnswer& live_answer(const std::string& text) const {
    if (live_answer_.use_count() > 1 && live_answer_->text() != text)
      live_answer_ = std::make_shared<StreamedAnswer>();
    live_answer_->update(text);
    return *live_answer_;
  }

  // An assistant line of the history, parsed once: the parse kept from the last build for the same line
  // and text, else the live answer's when the line is the answer that just ended, else read anew.
  View history_line(const Line& line, ParsedAnswers& parsed, bool running, bool paused) const {
    std::shared_ptr<StreamedAnswer> answer;
    if (auto it = history_answers_.find(line.id);
        it != history_answers_.end() && it->second->text() == line.text)
      answer = it->second;
    else if (live_answer_->text() == line.text)
      answer = live_answer_;
    if (!answer) {
      answer = std::make_shared<StreamedAnswer>();
      answer->update(line.text);
    }
    parsed.emplace(line.id, answer);
    return vesk_line(*answer, MascotState::idle, {}, running, paused);
  }

  View vesk_line(const StreamedAnswer& answer, MascotState orb, const std::vector<Step>& steps, bool running,
                 bool paused) const {
    std::vector<View> column;
    if (!steps.empty()) column.push_back(FlowSteps(steps));
    if (answer.empty()) {
      if (running) column.push_back(TypingDots(paused).id("chat.dots"));
    } else {
      for (View& v : answer_views(answer, ctx_.cards)) column.push_back(std::move(v));
    }
    return ui::hstack(
        ui::VAlign::top, 8,
        {orb == MascotState::idle ? still_orb(orb, 20) : VeskOrbView{orb, 20, true}.view(),
         // The column takes all but the 40 points the spacer keeps free.
         ui::vstack(ui::HAlign::leading, 6, std::move(column)).layout_priority(1), ui::spacer(40)});
  }

  ChatContext ctx_;
  // Mutable: observing them changes nothing the chat shows.
  mutable Watches watches_;
  mutable std::shared_ptr<StreamedAnswer> live_answer_ = std::make_shared<StreamedAnswer>();
  mutable ParsedAnswers history_answers_;
};

}  // namespace

View ChatTab(const ChatContext& ctx) {
  auto chat = std::make_shared<Chat>(ctx);
  return ui::component([chat, &model = ctx.model](Scope& s) {
           const State<std::string> draft = s.state<std::string>("");
           const State<bool> focused = s.state(false);
           return chat->body(draft, focused)
               .on_appear([focused] { focused.set(true); })
               // A field that goes takes its focus with it.
               .on_disappear([focused, &model] {
                 if (focused.get()) model.set_typing(false);
               });
         })
      .id("chat");
}

}  // namespace qv::notch
