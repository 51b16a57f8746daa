// The chat tab over a real store talking to the fake Vesk server: what it shows for each state of the store
// and the model, sending (blank text, line breaks only, the new-conversation toggle, two sends in a row, the
// view gone before the ask runs), the focus and the typing flag, the auto-scroll, and one contact sheet of
// the states drawn offscreen.
#include "chat_tab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flow_steps.h"
#include "markdown.h"
#include "qv/sys/clipboard.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"
#include "qv/web/fake_web_view.h"
#include "store_fixture.h"

namespace qv::notch {
namespace {

constexpr char kConversationPath[] = "/admin/api/conversations";

class ChatTabTest : public StoreTest {
 protected:
  ChatTabTest() {
    // Tests count the text they shape: each starts from nothing shaped, whatever ran before it.
    ui::TextLayout::forget_shaped();
    seed_session("dono");
    embedded = false;
    vesk.set_history("c1", R"({"items":[{"id":"a","kind":"user","text":"Quanto vendemos?"},
        {"id":"b","kind":"assistant","text":"Vendemos **R$ 184,2 mil**."},
        {"id":"f","kind":"files","files":[{"filename":"grafico.png","mimetype":"image/png"},
                                          {"filename":"notas.txt","mimetype":""}]}]})");
  }
  ~ChatTabTest() override {
    rt.reset();
    cards.reset();
    voice.reset();
    model.reset();
  }

  void start() {
    make_store();
    ASSERT_TRUE(until_round_done());
    model = std::make_unique<NotchModel>(sched, *defaults);
    model->set_tab(NotchTab::chat);
    model->set_open(true);
    voice = std::make_unique<VoiceController>(sched, *store, views);
    cards = std::make_unique<CardServices>(CardServices{sched, *store, workspace, clipboard, decoder});
  }
  void host(ui::Size size = {616, 274}) {
    rt = std::make_unique<ui::ViewRuntime>(sched, [this] {
      return ChatTab({*model, *store, *voice, *cards});
    });
    rt->set_size(size);
    rt->set_wall_clock([] { return 1000.0; });
    settle_view();
  }
  void settle_view() {
    for (int i = 0; i < 3; ++i) {
      sched.run_ready();
      rt->update();
    }
  }
  bool shows(const std::string& label) const {
    for (const auto& n : rt->accessibility_tree())
      if (n.label == label) return true;
    return false;
  }
  // The chat hosted while a new conversation's answer streams: `text` has arrived as one delta and shows;
  // the stream stays open for more. None when the answer did not come.
  std::shared_ptr<qv::testing::EventStream> streaming(const std::string& text) {
    start();
    auto stream = vesk.stream("nova-1");
    host();
    store->ask("Oi", true, {});
    if (!run_until([&] { return store->live_running(); })) return nullptr;
    stream->push_event(nlohmann::json{{"type", "text_delta"}, {"text", text}}.dump());
    if (!run_until([&] { return store->live_text() == text; })) return nullptr;
    settle_view();
    return stream;
  }
  bool shows_part(const std::string& part) const {
    for (const auto& n : rt->accessibility_tree())
      if (n.label.find(part) != std::string::npos) return true;
    return false;
  }
  std::optional<ui::AccessibleNode> node(const std::string& label, const std::string& role) const {
    for (const auto& n : rt->accessibility_tree())
      if (n.label == label && n.role == role) return n;
    return std::nullopt;
  }
  void click(const std::string& id) {
    const auto f = rt->frame_of(id);
    ASSERT_TRUE(f) << id;
    rt->pointer_down(f->center());
    rt->pointer_up(f->center());
    settle_view();
  }
  std::size_t posts(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : vesk.requests_to(path)) n += r.method == "POST";
    return n;
  }
  ui::State<std::string> draft() const {
    for (const auto& f : rt->text_fields()) return f.text;
    ADD_FAILURE() << "no field";
    return ui::State<std::string>();
  }

  web::FakeWebViewFactory views;
  std::unique_ptr<NotchModel> model;
  std::unique_ptr<VoiceController> voice;
  sys::RecordingClipboard clipboard;
  ui::ImageDecoder decoder{sched};
  std::unique_ptr<CardServices> cards;
  std::unique_ptr<ui::ViewRuntime> rt;
};

TEST(ChatPieces, TypingDotsBobFromTheClockAlone) {
  const double pi = 3.14159265358979323846;
  struct Case {
    double t;
    int index;
    double offset;
  };
  const std::vector<Case> cases{
      {pi / 12, 0, -3},                                 // sin(6t) = 1: the first dot at its highest
      {pi / 4, 0, 0},                                   // sin(6t) = −1: resting on its baseline
      {(pi / 2 + 0.7) / 6, 1, -3},                      // the second dot lags by 0.7/6 s
      {pi / 12, 2, -3 * std::sin(pi / 2 - 1.4)},        // the third is still rising
      {8e8 + pi / 12 - std::fmod(8e8, pi / 3), 0, -3},  // a date of the 2020s: still exact enough
  };
  for (const auto& c : cases) EXPECT_NEAR(typing_dot_offset(c.t, c.index), c.offset, 1e-6) << c.t;
}

TEST(ChatPieces, FlowStepsShowTheLastFourAfterACount) {
  auto steps = [](int n) {
    std::vector<Step> out;
    for (int i = 1; i <= n; ++i) out.push_back({std::to_string(i), "passo " + std::to_string(i)});
    return out;
  };
  struct Case {
    int steps;
    std::size_t hidden;
    std::string first_shown;
  };
  for (const Case& c : std::vector<Case>{{0, 0, ""}, {4, 0, "1"}, {5, 1, "2"}, {10, 6, "7"}}) {
    const ShownSteps s = shown_steps(steps(c.steps));
    EXPECT_EQ(s.hidden, c.hidden) << c.steps;
    EXPECT_EQ(s.shown.size(), std::min<std::size_t>(c.steps, 4)) << c.steps;
    if (!s.shown.empty()) {
      EXPECT_EQ(s.shown.front().id, c.first_shown);
      EXPECT_EQ(s.shown.back().id, std::to_string(c.steps));
    }
  }
  ManualScheduler sched;
  ui::ViewRuntime rt(sched, [&] { return FlowSteps(steps(10)); });
  rt.set_size({600, 30});
  rt.update();
  std::vector<std::string> labels;
  for (const auto& n : rt.accessibility_tree()) labels.push_back(n.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"+6", "passo 7", "passo 8", "passo 9", "passo 10"}));
}

TEST(ChatPieces, SendIsEnabledByTextOtherThanSpacesAndTabs) {
  EXPECT_FALSE(chat_send_enabled(""));
  EXPECT_FALSE(chat_send_enabled(" \t\u00A0 "));
  EXPECT_TRUE(chat_send_enabled("\n\n"));  // line breaks count here, though sending then does nothing
  EXPECT_TRUE(chat_send_enabled("  oi "));
}

TEST(ChatPieces, AnswerProseDrawsWhatOneTextDrew) {
  const std::string long_line =
      "Uma frase comprida que quebra em várias linhas quando a coluna é estreita, com **negrito** e "
      "[um link](https://exemplo.test) no meio, e mais palavras até passar da largura.";
  const std::vector<std::string> answers{
      "Um parágrafo só, com **negrito**.",
      "Primeiro parágrafo.\n\nSegundo com `código` e [link](https://x.test).",
      long_line + "\n\n" + long_line + "\nLinha seguinte.\n\n\nDepois de duas linhas em branco.\n\nFim.",
      "**negrito que\n\natravessa** a linha em branco",
      "\n\nComeça em branco e termina assim\n\n",
  };
  ManualScheduler sched;
  const auto draw = [&](std::function<ui::View()> view) {
    ui::ViewRuntime rt(sched, [&] { return view(); });
    rt.set_size({360, 400});
    auto shot = ui::render(rt, 1, ui::Color::black());
    EXPECT_TRUE(shot);
    return shot ? shot->argb() : std::vector<std::uint32_t>{};
  };
  for (const std::string& a : answers) {
    SCOPED_TRACE(a);
    const auto whole = draw([&] {
      return ui::text(markdown(a))
          .font(ui::Font::system(12))
          .text_selection()
          .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt, ui::Alignment::leading());
    });
    const auto split = draw([&] { return AnswerProse(a); });
    EXPECT_FALSE(std::all_of(whole.begin(), whole.end(), [&](std::uint32_t px) { return px == whole[0]; }));
    EXPECT_TRUE(whole == split) << "the same pixels";
  }
}

TEST(ChatPieces, SelectionWorksInsideAParagraphAndAcrossTheCut) {
  ManualScheduler sched;
  ui::ViewRuntime rt(sched, [] { return AnswerProse("Primeiro parágrafo.\n\nSegundo parágrafo aqui."); });
  rt.set_size({360, 200});
  rt.update();
  const auto second = rt.frame_of("p-1");
  ASSERT_TRUE(second);
  const ui::Point word{second->x + 3, second->y + 7};
  rt.pointer_down(word);
  rt.pointer_up(word);
  rt.pointer_down(word);
  rt.pointer_up(word);
  rt.update();
  EXPECT_EQ(rt.selected_text(), "Segundo") << "a double click picks the word";
  rt.pointer_down(word);
  rt.pointer_up(word);
  rt.update();
  EXPECT_EQ(rt.selected_text(), "Primeiro parágrafo.\n\nSegundo parágrafo aqui.")
      << "a triple click picks all the text, as it does in one text";
}

TEST_F(ChatTabTest, SendingTrimsClearsTheToggleAndAsksOnlyWhenSomethingIsLeft) {
  start();
  struct Case {
    const char* name;
    std::string typed;
    bool toggle;
    bool sends;
    const char* prompt;
  };
  const std::vector<Case> cases{
      {"spaces only", " \t ", false, false, ""},
      {"line breaks only", "\n\n", false, false, ""},
      {"trimmed text", "\n  Quanto vendemos?\n", false, true, "Quanto vendemos?"},
      {"toggle on: a new conversation first", "oi", true, true, "oi"},
  };
  for (const auto& c : cases) {
    store->resume("c1", "Vendas");
    ASSERT_TRUE(run_until([&] { return !store->history().empty(); })) << c.name;
    const std::size_t before = posts(kConversationPath) + posts("/admin/api/conversations/c1/messages");
    settle();
    model->set_chat_new(c.toggle);
    ui::State<std::string> typed = ui::State<std::string>::detached(c.typed);
    EXPECT_EQ(chat_send(*model, *store, sched, typed), c.sends) << c.name;
    EXPECT_EQ(typed.get(), c.sends ? "" : c.typed) << c.name;
    EXPECT_FALSE(model->chat_new()) << c.name;
    if (c.toggle) {
      // The new conversation comes before the ask: the live one is already gone.
      EXPECT_FALSE(store->live_session_id()) << c.name;
      EXPECT_TRUE(store->history().empty()) << c.name;
    }
    if (!c.sends) {
      settle();
      EXPECT_EQ(posts(kConversationPath) + posts("/admin/api/conversations/c1/messages"), before) << c.name;
      model->set_chat_new(false);
      continue;
    }
    const std::string path = c.toggle ? kConversationPath : "/admin/api/conversations/c1/messages";
    const std::size_t sent_before = posts(path);
    ASSERT_TRUE(run_until([&] { return posts(path) > sent_before; })) << c.name;
    const auto last = vesk.requests_to(path).back();
    EXPECT_EQ(last.method, "POST");
    EXPECT_NE(last.body.find(std::string("\"prompt\":\"") + c.prompt + "\""), std::string::npos) << last.body;
    settle();
  }
}

TEST_F(ChatTabTest, TwoSendsInARowBothGoAndTheViewMayGoBeforeTheAskRuns) {
  start();
  host();
  ui::State<std::string> typed = draft();
  typed.set("primeira");
  rt->key_return();  // the tab gave its field the keyboard when it appeared
  EXPECT_EQ(draft().get(), "") << "Return in the field sends";
  draft().set("segunda");
  rt->focus_text_field(rt->text_fields()[0].id);
  rt->key_return();
  // The tab goes before the posted asks run: they hold nothing of it.
  rt.reset();
  // The second went while the first was still on its way: both start a conversation.
  ASSERT_TRUE(run_until([&] { return posts(kConversationPath) >= 2; }));
  std::vector<std::string> bodies;
  for (const auto& r : vesk.requests_to(kConversationPath))
    if (r.method == "POST") bodies.push_back(r.body);
  std::sort(bodies.begin(), bodies.end());  // two requests at once may reach the server in either order
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"prompt":"primeira"})", R"({"prompt":"segunda"})"}));
}

TEST_F(ChatTabTest, TheFieldTakesTheKeyboardWhenTheTabAppearsAndWhenThePanelOpens) {
  start();
  host();
  ASSERT_EQ(rt->text_fields().size(), 1u);
  EXPECT_TRUE(rt->text_fields()[0].focused);
  EXPECT_TRUE(model->typing());
  rt->focus_text_field(std::nullopt);
  settle_view();
  EXPECT_FALSE(model->typing()) << "every focus change is the typing flag";
  model->set_open(false);
  settle_view();
  model->set_open(true);
  settle_view();
  EXPECT_TRUE(rt->text_fields()[0].focused);
  EXPECT_TRUE(model->typing());
  // Shift+Return adds a line instead of sending.
  rt->type_text("um");
  rt->key_return(true);
  rt->type_text("dois");
  settle_view();
  EXPECT_EQ(draft().get(), "um\ndois");
  EXPECT_EQ(posts(kConversationPath), 0u);
}

TEST_F(ChatTabTest, NewTextScrollsToTheEndANewStepAloneDoesNot) {
  vesk.set_history("nova-1", R"({"items":[{"id":"u1","kind":"user","text":"Oi"}]})");
  // The history asked for when the turn starts is held until the end: a history that arrives scrolls to the
  // end as well, and left to the network it would arrive at any step below.
  const std::string history = "/conversations/nova-1/messages";
  vesk.hold(history);
  start();
  auto stream = vesk.stream("nova-1");
  host();
  store->ask("Oi", true, {});
  ASSERT_TRUE(run_until([&] { return store->live_running(); }));
  ASSERT_TRUE(vesk.wait_until_held(history, kWait));
  settle_view();
  auto end_in_view = [&] {
    const auto end = rt->frame_of("fim");
    const auto field = rt->frame_of("chat.field");
    return end && field && end->max_y() <= field->y && end->y > field->y - 60;
  };
  std::string answer;
  for (int i = 1; i <= 40; ++i) {
    stream->push_event(R"({"type":"text_delta","text":"Linha )" + std::to_string(i) + R"(.\n"})");
    answer += "Linha " + std::to_string(i) + ".\n";
  }
  ASSERT_TRUE(run_until([&] { return store->live_text() == answer; }));
  settle_view();
  EXPECT_TRUE(end_in_view()) << "the live text grew: the end is in view";
  // The user scrolls up; a new step alone leaves the view where it is.
  rt->scroll({300, 100}, 0, -400);
  settle_view();
  ASSERT_FALSE(end_in_view());
  stream->push_event(R"({"type":"tool_call","id":"t1","name":"Bash"})");
  ASSERT_TRUE(run_until([&] { return !store->live_steps().empty(); }));
  settle_view();
  EXPECT_FALSE(end_in_view()) << "a step does not scroll";
  stream->push_event(R"({"type":"text_delta","text":"Fim."})");
  ASSERT_TRUE(run_until([&] { return store->live_text().ends_with("Fim."); }));
  settle_view();
  EXPECT_TRUE(end_in_view()) << "more text scrolls again";
  rt->scroll({300, 100}, 0, -400);
  settle_view();
  ASSERT_FALSE(end_in_view());
  vesk.release(history);
  ASSERT_TRUE(run_until([&] { return !store->history().empty(); }));
  settle_view();
  EXPECT_TRUE(end_in_view()) << "the history arrived: the end is in view";
}

TEST_F(ChatTabTest, ADeltaShapesOnlyTheParagraphThatGrew) {
  std::string long_paragraph;
  for (int i = 0; i < 40; ++i) long_paragraph += "Uma frase da **resposta** com [link](https://x.test). ";
  auto stream = streaming(long_paragraph + "\n\n" + long_paragraph + "\n\nO terceiro");
  ASSERT_TRUE(stream);
  ASSERT_TRUE(rt->frame_of("p-2"));
  const long shaped = ui::TextLayout::shaped_bytes();
  stream->push_event(R"({"type":"text_delta","text":" mais"})");
  ASSERT_TRUE(run_until([&] { return store->live_text().ends_with(" mais"); }));
  settle_view();
  const long per_delta = ui::TextLayout::shaped_bytes() - shaped;
  EXPECT_GT(per_delta, 0) << "the grown paragraph is shaped";
  EXPECT_LT(per_delta, long(long_paragraph.size())) << "the paragraphs before it keep their shaped lines";
}

TEST_F(ChatTabTest, ADeltaToALongListShapesOnlyItsEnd) {
  // 50 kB of list lines and not one blank line: no paragraph break to cut at.
  std::string list;
  for (int i = 1; i <= 2000; ++i) list += "* item **" + std::to_string(i) + "** _ok_ `c`\n";
  auto stream = streaming(list);
  ASSERT_TRUE(stream);
  const long shaped = ui::TextLayout::shaped_bytes();
  stream->push_event(R"({"type":"text_delta","text":"* mais um"})");
  ASSERT_TRUE(run_until([&] { return store->live_text().ends_with("* mais um"); }));
  settle_view();
  const long per_delta = ui::TextLayout::shaped_bytes() - shaped;
  EXPECT_GT(per_delta, 0) << "the end is shaped";
  EXPECT_LT(per_delta, 8 * 1024L) << "the lines before it keep their shaped text";
}

// One paragraph of 100 kB without a line break, growing by a kilobyte a delta past where its pieces are
// cut: each piece's lines are laid out in blocks, so a delta shapes the last block of the piece that
// grows, never the whole piece (up to 16 kB), however long the answer.
TEST_F(ChatTabTest, ADeltaToALongParagraphShapesOnlyItsLastBlock) {
  auto words = [](int from, std::size_t bytes) {
    std::string s;
    for (int i = from; s.size() < bytes; ++i) s += "a frase " + std::to_string(i) + " da resposta segue, ";
    return s;
  };
  auto stream = streaming(words(0, 100000));
  ASSERT_TRUE(stream);
  for (int i = 1; i <= 24; ++i) {
    SCOPED_TRACE(i);
    const long shaped = ui::TextLayout::shaped_bytes();
    const std::string delta = words(100000 * i, 1000);
    stream->push_event(nlohmann::json{{"type", "text_delta"}, {"text", delta}}.dump());
    ASSERT_TRUE(run_until([&] { return store->live_text().ends_with(delta); }));
    settle_view();
    const long per_delta = ui::TextLayout::shaped_bytes() - shaped;
    EXPECT_GT(per_delta, 0) << "the end is shaped";
    EXPECT_LT(per_delta, 8 * 1024L) << "the piece's lines before its last block keep their shaped text";
  }
}

// The answer that ends becomes a line of the history with the same text: it keeps the parse it streamed
// with (a long answer was held twice), and the history built again parses none of its lines again.
TEST_F(ChatTabTest, AFinishedAnswerJoinsTheHistoryWithoutBeingParsedAgain) {
  std::string answer;
  for (int i = 1; i <= 600; ++i) answer += "Linha " + std::to_string(i) + " com **negrito** e `código`.\n";
  auto stream = streaming(answer);
  ASSERT_TRUE(stream);
  const nlohmann::json user = {{"id", "u1"}, {"kind", "user"}, {"text", "Oi"}};
  const nlohmann::json assistant = {{"id", "a1"}, {"kind", "assistant"}, {"text", answer}};
  vesk.set_history("nova-1", nlohmann::json{{"items", {user, assistant}}}.dump());
  std::size_t parsed = markdown_parsed_bytes();
  stream->push_event(R"({"type":"done"})");
  ASSERT_TRUE(run_until([&] { return !store->live_running() && store->history().size() == 2; }));
  settle_view();
  EXPECT_TRUE(shows_part("Linha 600 com negrito e código.")) << "the answer shows from the history";
  EXPECT_LT(markdown_parsed_bytes() - parsed, 1024u) << "its parse is the one it streamed with";
  // The history built again (the panel closing pauses its dots) reads none of it again.
  parsed = markdown_parsed_bytes();
  model->set_open(false);
  settle_view();
  model->set_open(true);
  settle_view();
  EXPECT_TRUE(shows_part("Linha 600 com negrito e código."));
  EXPECT_LT(markdown_parsed_bytes() - parsed, 1024u) << "its lines are not parsed again";
}

// Text selected while the answer streams, across two of its pieces, stays selected and highlighted when
// "done" hands the answer over to its history line, which shows the same text (here lower down: the history
// brings the prompt's bubble, which this live turn did not show).
TEST_F(ChatTabTest, ASelectionInTheStreamedAnswerStaysWhenTheAnswerJoinsTheHistory) {
  const std::string answer =
      "Primeiro parágrafo da resposta.\n\nSegundo parágrafo, com **negrito**.\n\nTerceiro e último.";
  auto stream = streaming(answer);
  ASSERT_TRUE(stream);
  const auto first = rt->frame_of("p-0"), second = rt->frame_of("p-1");
  ASSERT_TRUE(first && second);
  const ui::Point from{first->x + 1, first->y + 5}, to{second->x + 60, second->y + 5};
  rt->pointer_down(from);
  rt->pointer_move({from.x + 20, from.y + 4});
  rt->pointer_move(to);
  rt->pointer_up(to);
  settle_view();
  const std::string selected = rt->selected_text();
  ASSERT_TRUE(selected.starts_with("Primeiro parágrafo da resposta.\n\nSeg")) << selected;

  const nlohmann::json user = {{"id", "u1"}, {"kind", "user"}, {"text", "Oi"}};
  const nlohmann::json assistant = {{"id", "a1"}, {"kind", "assistant"}, {"text", answer}};
  vesk.set_history("nova-1", nlohmann::json{{"items", {user, assistant}}}.dump());
  stream->push_event(R"({"type":"done"})");
  ASSERT_TRUE(run_until([&] { return !store->live_running() && store->history().size() == 2; }));
  settle_view();
  ASSERT_FALSE(rt->frame_of("chat.live")) << "the history line shows the answer";
  EXPECT_EQ(rt->selected_text(), selected);
  const auto placed = rt->frame_of("p-0");
  ASSERT_TRUE(placed);
  auto shot = ui::render(*rt, 1);
  ASSERT_TRUE(shot);
  const ui::Color lit = shot->pixel(int(placed->x + 5), int(placed->y + 5));
  EXPECT_GT(lit.blue - lit.red, 0.3) << "the history line draws the highlight";
}

TEST_F(ChatTabTest, TheQuestionCardAnswersThroughTheStore) {
  start();
  store->demo("chatq");
  host();
  std::optional<ui::Rect> option;
  for (const auto& n : rt->accessibility_tree())
    if (n.role == "button" && n.label.find("Julho e agosto") != std::string::npos) option = n.frame;
  ASSERT_TRUE(option);
  rt->pointer_down(option->center());
  rt->pointer_up(option->center());
  settle_view();
  ASSERT_TRUE(run_until([&] { return posts("/admin/api/conversations/d1/answer") == 1; }));
  EXPECT_EQ(vesk.requests_to("/admin/api/conversations/d1/answer")[0].body,
            R"({"answers":{"Qual período comparo?":"Julho e agosto"},"questionId":"q1"})");
  settle_view();
  EXPECT_FALSE(shows("Qual período comparo?")) << "the answered question leaves";
}

TEST_F(ChatTabTest, ALongServerErrorTakesThreeLinesAndLeavesTheInputInThePanel) {
  start();
  std::string message;
  while (message.size() < 15000) message += "falha longa do servidor ";
  vesk.script("POST /conversations",
              qv::testing::Reply{.status = 500, .body = nlohmann::json{{"message", message}}.dump()});
  store->ask("Oi", true, {});
  ASSERT_TRUE(run_until([&] { return store->last_error() == message; }));
  host();
  const auto line = rt->frame_of("chat.error");
  ASSERT_TRUE(line);
  EXPECT_LT(line->height, 50) << "three lines of 11 points";
  EXPECT_EQ(rt->tooltip_at(line->center()), message) << "the whole text in its help";
  EXPECT_TRUE(node(message, "text")) << "and for a screen reader";
  for (const char* id : {"chat.field", "chat.send", "chat.voice"}) {
    const auto f = rt->frame_of(id);
    ASSERT_TRUE(f) << id;
    EXPECT_LE(f->max_y(), 274) << id;
  }
  EXPECT_GT(rt->frame_of("chat.send")->y, line->max_y()) << "below the error line";
}

TEST_F(ChatTabTest, WhatTheTabShowsForEachState) {
  start();
  auto stream = vesk.stream("nova-1");
  struct Case {
    const char* name;
    std::function<void()> set_up;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
    std::vector<std::string> ids;     // views that must be there
    std::vector<std::string> no_ids;  // and views that must not
  };
  const std::vector<Case> cases{
      {"nothing yet",
       [] {},
       {"Fale com o Vesk", "Pergunte qualquer coisa…", "Começar uma conversa nova", "Enviar"},
       {"Parar", "Nova conversa"},
       {"chat.empty"},
       {"chat.error", "chat.stop"}},
      {"a turn running with text",
       [&] { store->demo("chat"); },
       {"Relatório de vendas de setembro", "Monta o relatório de vendas de setembro e compara com agosto",
        "sql", "Bash", "Parar", "Continue a conversa…"},
       {"Fale com o Vesk"},
       {"chat.title", "chat.live", "seg-0", "seg-1", "seg-2", "chat.stop"},
       {"chat.dots", "chat.empty"}},
      {"the toggle on during a live turn",
       [&] {
         store->demo("chat");
         model->set_chat_new(true);
       },
       {"Nova conversa", "Pergunte qualquer coisa…", "Vai começar uma conversa nova", "Parar"},
       {"sql", "Monta o relatório de vendas de setembro e compara com agosto"},
       {"chat.empty"},
       {"chat.live"}},
      {"a question", [&] { store->demo("chatq"); }, {"Qual período comparo?"}, {}, {}, {}},
      {"history only",
       [&] {
         store->resume("c1", "Vendas");
         ASSERT_TRUE(run_until([&] { return !store->history().empty(); }));
       },
       {"Quanto vendemos?", "Vendemos R$ 184,2 mil.", "notas.txt"},
       {"grafico.png", "Parar", "Fale com o Vesk"},
       {"line-a", "line-b", "file:grafico.png|image/png|0", "file:notas.txt||0"},
       {"chat.live", "chat.stop"}},
      {"running without text",
       [&] {
         store->ask("Oi", true, {});
         ASSERT_TRUE(run_until([&] { return store->live_running(); }));
       },
       {"Oi", "Parar"},
       {},
       {"chat.dots"},
       {"seg-0"}},
      {"an error",
       [&] {
         vesk.script("POST /conversations", qv::testing::Reply{.status = 500, .body = "{}"});
         store->ask("Oi", true, {});
         ASSERT_TRUE(run_until([&] { return store->last_error().has_value(); }));
       },
       {},
       {},
       {"chat.error"},
       {}},
  };
  auto picture = ui::OffscreenImage::create({300, 200}, 1, ui::Color::rgb(0.2, 0.45, 0.9));
  picture->canvas().fill(ui::Path::ellipse({90, 40, 120, 120}), ui::Color::rgb(1, 0.8, 0.2));
  vesk.set_media("c1", "grafico.png", *picture->png());
  // Each state drawn on the panel's black, side by side on one sheet.
  const ui::Size cell{616 + 24, 274 + 44};
  auto sheet =
      ui::OffscreenImage::create({cell.width * 2, cell.height * 4}, 1, ui::Color::rgb(0.3, 0.3, 0.32));
  ASSERT_TRUE(sheet);
  int drawn = 0;
  for (const auto& c : cases) {
    store->new_conversation();
    model->set_chat_new(false);
    c.set_up();
    host();
    settle();
    settle_view();
    auto shot = ui::render(*rt, 1, ui::Color::black());
    ASSERT_TRUE(shot);
    ui::Canvas canvas = sheet->canvas();
    const ui::Point at{cell.width * (drawn % 2) + 12, cell.height * (drawn / 2) + 32};
    canvas.draw_text(c.name, ui::TextStyle{.font = ui::Font::system(13, ui::FontWeight::semibold)},
                     {at.x, at.y - 8}, ui::UnitPoint::bottom_leading());
    canvas.draw_image(shot->to_image(), ui::Rect{at.x, at.y, 616, 274});
    ++drawn;
    for (const auto& label : c.shown) EXPECT_TRUE(shows(label)) << c.name << ": " << label;
    for (const auto& label : c.hidden) EXPECT_FALSE(shows(label)) << c.name << ": " << label;
    for (const auto& id : c.ids) EXPECT_TRUE(rt->frame_of(id)) << c.name << ": " << id;
    for (const auto& id : c.no_ids) EXPECT_FALSE(rt->frame_of(id)) << c.name << ": " << id;
    // A code card keeps the height of its lines however tall the rest of the column is.
    if (const auto code = rt->frame_of("code")) {
      EXPECT_GT(code->height, 10) << c.name;
    }
    rt.reset();
  }
  ASSERT_TRUE(sheet->write_png(QV_NOTCH_TEST_OUT "/chat_tab_sheet.png"));
}

}  // namespace
}  // namespace qv::notch
