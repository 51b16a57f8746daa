// The voice tab over a voice controller whose page the test plays (the in-memory web view) and a store
// signed in to the fake Vesk server: what the centre shows, the buttons of both layouts and what they do,
// the orb's tap, the captions and their scrolling, the strip's taps, the tool chips and the error line; and
// one contact sheet of the captions of every voice state and of the tab in its main cases.
#include "voice_tab.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "card_fixture.h"
#include "card_host.h"
#include "markdown.h"
#include "panel_kit.h"
#include "voice_fixture.h"

using namespace qv::notch;
using json = nlohmann::json;
using qv::notch::card_testing::CardHost;
using qv::notch::card_testing::picture_png;
using qv::ui::View;

namespace {

// The open panel's content area.
constexpr qv::ui::Size kSize{616, 242};
// The active layout shows this line under the state's caption while nothing has been said; the
// first words from either side take its place.
constexpr char kHint[] = "Fale normalmente — o Vesk responde em voz. Pode interromper falando por cima.";

// The filename becomes the stage item's id behind an "m:" prefix: media_message("a.pdf", ...) is
// later focused as "m:a.pdf" and tapped in the strip as "stage.m:a.pdf". The session is fixed to
// c1, the conversation that fresh() puts in the store's list.
json media_message(const std::string& name, const std::string& type) {
  return {{"type", "media"}, {"sessionId", "c1"}, {"filename", name}, {"mimetype", type}};
}
// A step is told in two messages joined by their id: the first carries the name, the second only
// the outcome. So post the start before the done message of the same id. The error argument counts
// only when done is true; without it, it is ignored.
json tool_message(const std::string& id, bool done = false, bool error = false) {
  if (done) return {{"type", "tool"}, {"id", id}, {"done", true}, {"isError", error}};
  return {{"type", "tool"}, {"id", id}, {"name", "passo_" + id}};
}
// The question's id gives the view id "question-q1", and its first option is tapped as "option-0".
// The answer sent back is keyed by the question's text, so changing "Limpo?" or "Sim" also changes
// the script expected below.
const json kQuestion = {
    {"type", "question"},
    {"question",
     {{"id", "q1"},
      {"questions", json::array({{{"question", "Limpo?"},
                                  {"options", json::array({{{"label", "Sim"}}, {{"label", "Não"}}})}}})}}}};

// The fixture keeps one tab over replaceable parts. Tests drive the controller through messages
// posted as the page, let the tab settle, then read frames, labels and the scripts sent to the
// page. Anything taken from the tab, the model or the controller goes stale once fresh() runs
// again.
class VoiceTabTest : public VoiceTest {
 protected:
  void SetUp() override {
    // Tests count the text they shape: each starts from nothing shaped, whatever ran before it.
    qv::ui::TextLayout::forget_shaped();
    // A fatal failure in here during SetUp keeps the test's body from running. When a test calls
    // fresh() itself, such a failure leaves this helper alone.
    fresh();
  }
  ~VoiceTabTest() override {
    // The tab goes first because its builder reads the model, the cards and the base class's
    // controller and store, which must all still be there while it exists.
    tab.reset();
    model.reset();
  }

  // A new store (listing the conversation c1 "Plano") and controller, and the tab over them.
  void fresh() {
    // The old tab's builder dereferences the controller, store and model that are replaced below,
    // so it has to be gone before they change.
    tab.reset();
    // Set before the store exists, so that the first round awaited below already brings the
    // conversation c1.
    vesk.set_conversations(R"([{"sessionId":"c1","title":"Plano","updatedAt":2}])");
    make_voice("dono");
    ASSERT_TRUE(until_round_done());
    ASSERT_EQ(store->conversations().size(), 1u);
    model = std::make_unique<NotchModel>(sched, *defaults);
    // The services are made from the store, so a new store needs new services.
    cards = std::make_unique<CardServices>(CardServices{sched, *store, workspace, clipboard, decoder});
    // The builder makes a new VoiceTab on every call and looks the pointers up again each time.
    // Whatever must outlive one build therefore sits in the controller, the store, the model or
    // the cards, not in the VoiceTab value.
    tab = std::make_unique<CardHost>(
        sched,
        [this] {
          return VoiceTab{*voice, *store, *model, *cards}.view();
        },
        kSize);
  }
  // The messages must come as an array, even for a single one: looping over a bare object would
  // post its values instead of the message. The tab settles once after the whole batch, so the
  // states in between are not checked.
  void page_says(const json& messages) {
    for (const auto& m : messages) ASSERT_TRUE(post(m)) << m;
    tab->settle();
  }
  // The labels of the button row, left to right.
  std::vector<std::string> buttons() const {
    // A missing row gives an empty list, so a comparison of labels fails plainly instead of
    // reading an absent frame.
    const auto row = tab->rt.frame_of("voice.buttons");
    if (!row) return {};
    // A button belongs to the row when its centre lies in the row's frame. That leaves out buttons
    // found elsewhere, such as the strip's or a card's.
    std::vector<qv::ui::AccessibleNode> found;
    for (const auto& n : tab->nodes())
      if (n.role == "button" && row->contains(n.frame.center())) found.push_back(n);
    // Sorted by position, so the result does not depend on the order in which the accessibility
    // nodes are listed.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.frame.x < b.frame.x; });
    std::vector<std::string> labels;
    for (const auto& n : found) labels.push_back(n.label);
    return labels;
  }
  // An id without a frame counts as not shown; the tests use this to tell which of several
  // alternative views was built.
  bool has(const std::string& id) const { return tab->rt.frame_of(id).has_value(); }
  // Scripts sent to the newest web view, oldest first. The record can still be read after the view
  // is gone, which is how a test sees the close() sent when a conversation ends.
  std::vector<std::string> scripts() const {
    return views.last() ? views.last()->scripts : std::vector<std::string>{};
  }

  std::unique_ptr<NotchModel> model;
  qv::sys::RecordingClipboard clipboard;
  qv::ui::ImageDecoder decoder{sched};
  std::unique_ptr<CardServices> cards;
  // Declared last, so that it is destroyed before the members its builder uses. In the same way
  // the cards come after the clipboard and the decoder they are made from.
  std::unique_ptr<CardHost> tab;
};

}  // namespace

// The rows walk down the order of precedence: a pending question wins over a focused item, and the
// captions show when there is neither.
TEST_F(VoiceTabTest, TheCentreShowsTheQuestionElseTheFocusedItemElseTheCaptions) {
  struct Row {
    std::string name;
    json messages;
    std::optional<std::string> focus;  // set by hand after the messages
    // Must be one of the three ids in the loop below, which expects the other two to be absent.
    std::string centre;                // id of what the centre shows
    bool strip, tools, teaser;
    // Without a value, "voice.title" must not be there at all.
    std::optional<std::string> title;
  };
  // The first two rows both hold a picture, a tool step and an answer; the question alone is what
  // hides strip, tools and teaser in the first. The second names session c9, which the store does
  // not list, so no title appears. The third focuses an id that matches no item: the captions
  // stay, while the strip still shows the code item.
  const std::vector<Row> rows{
      {"question",
       {{{"type", "session"}, {"text", "c1"}},
        {{"type", "assistant"}, {"text", "Olha isto."}},
        tool_message("t1"),
        media_message("foto.png", "image/png"),
        kQuestion},
       std::nullopt,
       "question-q1",
       false,
       false,
       false,
       "Plano"},
      {"focused item",
       {{{"type", "session"}, {"text", "c9"}},
        {{"type", "assistant"}, {"text", "Olha isto."}},
        tool_message("t1"),
        media_message("foto.png", "image/png")},
       std::nullopt,
       "voice.focus",
       true,
       true,
       true,
       std::nullopt},
      {"focused id on no item",
       {{{"type", "code"}, {"lang", "bash"}, {"code", "df -h /"}}},
       std::string("m:foi-embora.png"),
       "voice.captions",
       true,
       false,
       false,
       std::nullopt},
      {"nothing",
       {{{"type", "user"}, {"text", "Oi"}}},
       std::nullopt,
       "voice.captions",
       false,
       false,
       false,
       std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fresh();
    start_loaded();
    page_says(r.messages);
    // Applied after the messages because an arriving picture or page takes the focus itself and
    // would overwrite an earlier choice.
    if (r.focus) {
      voice->set_focused(r.focus);
      tab->settle();
    }
    EXPECT_TRUE(has(r.centre));
    // The comparison is between a C string and a std::string, so it compares the text and not the
    // pointers.
    for (const char* other : {"question-q1", "voice.focus", "voice.captions"})
      if (other != r.centre) {
        EXPECT_FALSE(has(other)) << other;
      }
    EXPECT_EQ(has("voice.strip"), r.strip);
    EXPECT_EQ(has("voice.tools"), r.tools);
    EXPECT_EQ(has("voice.teaser"), r.teaser);
    EXPECT_EQ(has("voice.title"), r.title.has_value());
    if (r.title) {
      EXPECT_TRUE(tab->shows(*r.title));
    }
  }

  // Answering the question in the first case brings the focused picture back, with the strip and the tools.
  fresh();
  start_loaded();
  page_says(rows[0].messages);
  ASSERT_TRUE(tab->click("option-0"));
  EXPECT_EQ(voice->question(), std::nullopt);
  // Checked first because back() on an empty list is undefined.
  ASSERT_FALSE(scripts().empty());
  // The answers travel as an object from question text to chosen label, beside the question's id.
  // The script tests for window.veskVoice first, so it does nothing on a page that has not defined
  // it.
  EXPECT_EQ(scripts().back(), R"(window.veskVoice && window.veskVoice.answer("q1", {"Limpo?":"Sim"}))");
  EXPECT_TRUE(has("voice.focus"));
  EXPECT_TRUE(has("voice.strip"));
  EXPECT_TRUE(has("voice.tools"));
}

// Each row prepares a state, compares the whole list of labels, presses one button and checks the
// effect. The lambdas capture by reference and run after fresh(), so they see the new controller
// and store and not those present when the table was built.
TEST_F(VoiceTabTest, TheButtonRowFollowsTheLayoutAndEachButtonDoesItsJob) {
  // The common start of the expected addresses: a new conversation loads this with the handoff
  // query, while conversation c1 puts "/c1" before that query.
  const std::string voz = vesk.origin() + "/admin/embed/voz";
  struct Row {
    std::string name;
    std::function<void()> setup;
    std::vector<std::string> labels;
    std::string press;
    std::function<void()> check;
  };
  const std::vector<Row> rows{
      {"idle, no live conversation",
       [] {},
       {"Começar"},
       "voice.start",
       [&] {
         // The press does not create the web view at once, so the loads are read only after it
         // exists.
         ASSERT_TRUE(run_until([&] { return voice->has_web(); }));
         EXPECT_EQ(page().loads, std::vector<std::string>{voz + "?handoff=fake"});
       }},
      {"idle, live conversation",
       [&] { store->resume("c1", "Plano"); },
       {"Falar nesta conversa", "Nova conversa"},
       "voice.start",
       [&] {
         ASSERT_TRUE(run_until([&] { return voice->has_web(); }));
         EXPECT_EQ(page().loads, std::vector<std::string>{voz + "/c1?handoff=fake"});
       }},
      {"idle, live conversation, a new one",
       [&] { store->resume("c1", "Plano"); },
       {"Falar nesta conversa", "Nova conversa"},
       "voice.new",
       [&] {
         // Starting anew also drops the store's live conversation; that is why the address below
         // carries no id although c1 was resumed.
         EXPECT_EQ(store->live_session_id(), std::nullopt);
         ASSERT_TRUE(run_until([&] { return voice->has_web(); }));
         EXPECT_EQ(page().loads, std::vector<std::string>{voz + "?handoff=fake"});
       }},
      {"active, no conversation",
       [&] { start_loaded(); },
       {"Mutar", "Encerrar"},
       "voice.mute",
       [&] {
         EXPECT_TRUE(voice->muted());
         EXPECT_EQ(scripts().back(), "window.veskVoice && window.veskVoice.mute(true)");
       }},
      {"active, no conversation, muted",
       [&] {
         start_loaded();
         voice->set_muted(true);
       },
       {"Ouvir", "Encerrar"},
       "voice.mute",
       [&] {
         EXPECT_FALSE(voice->muted());
         EXPECT_EQ(scripts().back(), "window.veskVoice && window.veskVoice.mute(false)");
       }},
      {"active, in a conversation",
       [&] {
         start_loaded();
         // The id holds a space and a slash on purpose. Encoded they become %20 and %2F; a bare
         // slash would split the id into two path segments.
         page_says({{{"type", "session"}, {"text", "a b/c"}}});
       },
       {"Mutar", "Encerrar", "Abrir no painel"},
       "voice.open",
       [&] {
         EXPECT_EQ(lines, std::vector<std::string>{"open /chat/a%20b%2Fc"}) << "the id is one segment";
       }},
      {"active, in a conversation, muted",
       [&] {
         start_loaded();
         page_says({{{"type", "session"}, {"text", "c1"}}});
         voice->set_muted(true);
       },
       {"Ouvir", "Encerrar", "Abrir no painel"},
       "voice.end",
       [&] {
         // Ending does three things checked here: the state goes to off, the web view is
         // destroyed, and close() is the last script it was given.
         EXPECT_EQ(voice->state(), VState::off);
         EXPECT_EQ(views.alive(), 0);
         EXPECT_EQ(scripts().back(), "window.veskVoice && window.veskVoice.close()");
         // A lone start button also shows that the page's session c1 did not become the store's
         // live conversation, as that would offer two buttons.
         EXPECT_EQ(buttons(), std::vector<std::string>{"Começar"}) << "back to the idle layout";
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fresh();
    // The recorded host lines are cleared by hand, so that the exact comparison in the "open" row
    // sees that row's line alone.
    lines.clear();
    r.setup();
    tab->settle();
    EXPECT_EQ(buttons(), r.labels);
    const auto row = tab->rt.frame_of("voice.buttons").value();
    // The active layout begins with the mute button and the idle one with the start button, so
    // whichever exists marks the leading edge.
    const std::string first = has("voice.mute") ? "voice.mute" : "voice.start";
    EXPECT_DOUBLE_EQ(tab->rt.frame_of(first)->x, row.x) << "the first button at the leading edge";
    if (has("voice.open")) {
      EXPECT_NEAR(tab->rt.frame_of("voice.open")->max_x(), kSize.width, 0.5) << "at the trailing edge";
    }
    ASSERT_TRUE(tab->click(r.press));
    // Settling before the check lets it read the layout that results from the press, as the "end"
    // row does.
    tab->settle();
    r.check();
  }
}

// With no live conversation the text points to the list; resuming one swaps it for a sentence with
// the title. Neither case may show the captions, which belong to the active layout.
TEST_F(VoiceTabTest, TheIdleTextNamesTheLiveConversationInQuotes) {
  EXPECT_TRUE(tab->shows("Converse por voz com o Vesk"));
  EXPECT_TRUE(tab->shows("Começa uma conversa nova. Para falar numa que já existe, escolha em Conversas."));
  store->resume("c1", "Plano");
  tab->settle();
  EXPECT_TRUE(tab->shows("Continua a conversa \u201CPlano\u201D \u2014 ou comece uma nova."));
  EXPECT_FALSE(has("voice.captions"));
}

// One target with two meanings, chosen by the controller's state. The frame is taken once while
// idle and used for every later tap, so the test also needs the orb to stay in place when the
// layout changes.
TEST_F(VoiceTabTest, TheOrbStartsWhenOffAndThenTogglesTheMicrophone) {
  const auto orb = tab->rt.frame_of("voice.orb").value();
  EXPECT_DOUBLE_EQ(orb.width, 130);
  // With the orb as a 130-point square, this point is 61 left of and 61 above the centre, about 86
  // away. The circle's radius is 65, so the tap falls outside it although it is inside the frame.
  tab->click(qv::ui::Point{orb.x + 4, orb.y + 4});
  EXPECT_EQ(voice->state(), VState::off) << "the corner lies outside the orb's circle";
  tab->click(orb.center());
  // The state changes with the tap itself, before there is a web view; the wait below covers the
  // rest of the start.
  EXPECT_EQ(voice->state(), VState::starting);
  ASSERT_TRUE(run_until([&] { return voice->has_web(); }));
  tab->settle();
  EXPECT_TRUE(tab->shows("Preparando o microfone…"));
  EXPECT_TRUE(tab->shows(kHint));
  EXPECT_EQ(buttons(), (std::vector<std::string>{"Mutar", "Encerrar"}));

  tab->click(orb.center());
  EXPECT_TRUE(voice->muted());
  EXPECT_EQ(scripts().back(), "window.veskVoice && window.veskVoice.mute(true)");
  EXPECT_EQ(views.views().size(), 1u) << "no second conversation";
  EXPECT_TRUE(tab->shows("Preparando o microfone…")) << "the caption follows the state, not the flag";
  EXPECT_EQ(buttons(), (std::vector<std::string>{"Ouvir", "Encerrar"}));
  // Now the page itself reports the muted state, and the caption changes with it. Until this
  // message only the controller's flag and the button had changed.
  page_says({{{"type", "state"}, {"state", "muted"}}});
  EXPECT_TRUE(tab->shows("Microfone desligado"));
  tab->click(orb.center());
  EXPECT_FALSE(voice->muted());
}

// Captions follow the end of the text when the assistant's words grow, but not when the user's
// words do. Both halves are read from the position of the "fim" marker at the end of the captions.
TEST_F(VoiceTabTest, CaptionsShowWhatWasSaidAndFollowTheAnswerOnly) {
  start_loaded();
  page_says({{{"type", "user"}, {"text", "Oi"}}});
  EXPECT_TRUE(tab->shows("VOCÊ"));
  EXPECT_FALSE(tab->shows("VESK"));
  EXPECT_FALSE(tab->shows(kHint));
  voice->demo(false);  // both texts
  // A focused item would stand where the captions are, so the focus is cleared before looking for
  // both speakers.
  voice->set_focused(std::nullopt);
  tab->settle();
  EXPECT_TRUE(tab->shows("VOCÊ"));
  EXPECT_TRUE(tab->shows("VESK"));

  std::string long_text;
  // Thirty lines are far more than the 242-point panel can show, so the captions have something to
  // scroll.
  for (int i = 0; i < 30; ++i) long_text += "Linha " + std::to_string(i) + " do que foi dito.\n";
  // A long question alone: the captions open at the top and stay there while it changes.
  fresh();
  start_loaded();
  page_says({{{"type", "user"}, {"text", long_text}}});
  // In captions that do not scroll, one more line pushes the end marker down. If they followed the
  // text, the marker would stay near the bottom edge, so a larger y proves that they stayed put.
  const double top = tab->rt.frame_of("fim")->y;
  page_says({{{"type", "user"}, {"text", long_text + "E mais uma.\n"}}});
  tab->settle();
  EXPECT_GT(tab->rt.frame_of("fim")->y, top) << "a change of the user's words alone does not scroll";

  // The answer grows: its end comes into sight.
  page_says({{{"type", "assistant"}, {"text", long_text}}});
  tab->settle();
  const auto captions = tab->rt.frame_of("voice.captions").value();
  const auto fim = tab->rt.frame_of("fim").value();
  // The marker's bottom must lie between 20 points above the captions' bottom edge and half a
  // point below it, which leaves room for padding and rounding.
  EXPECT_LE(fim.max_y(), captions.max_y() + 0.5);
  EXPECT_GT(fim.max_y(), captions.max_y() - 20) << "scrolled to the end";
}

// A long answer's caption is cut into pieces as the chat's answers are; they select as its one text.
TEST_F(VoiceTabTest, ALongCaptionSelectsAsOneTextAcrossItsPieces) {
  std::string answer;
  // Each item mixes bold, emphasis and code, so the shown text differs from the source and the
  // selection has to be compared with the parsed plain text.
  for (int n = 1; n <= 400; ++n)
    answer += (n > 1 ? "\n* item **" : "* item **") + std::to_string(n) + "** _ok_ `c`";
  start_loaded();
  page_says({{{"type", "assistant"}, {"text", answer}}});
  // Pieces are found by counting up "p-1", "p-2" and so on until an id has no frame. At least two
  // are required, so that the text really is cut more than once.
  int last = 0;
  while (tab->rt.frame_of("p-" + std::to_string(last + 1))) ++last;
  ASSERT_GE(last, 2);
  // The captions scrolled back from the answer's end to its last cut.
  const auto captions = tab->rt.frame_of("voice.captions").value();
  // A positive distance moves the content up. The piece's top minus the captions' middle is thus
  // what brings the cut to the middle: a top at -100 with the middle at 120 gives -220, which
  // scrolls back by 220.
  tab->rt.scroll(captions.center(), 0, tab->rt.frame_of("p-" + std::to_string(last))->y - captions.mid_y());
  tab->settle();
  const auto piece = tab->rt.frame_of("p-" + std::to_string(last)).value();
  ASSERT_NEAR(piece.y, captions.mid_y(), 1);
  const std::string shown = markdown(answer).plain();
  // The drag starts 25 points above the cut and ends 25 below it, passing over the boundary
  // itself, so the selection has to join text from two pieces.
  tab->rt.pointer_down({piece.x + 1, piece.y - 25});
  tab->rt.pointer_move({piece.x + 1, piece.y});
  tab->rt.pointer_move({piece.x + 1, piece.y + 25});
  tab->rt.pointer_up({piece.x + 1, piece.y + 25});
  tab->settle();
  const std::string dragged = tab->rt.selected_text();
  // The dragged text must be found unchanged in the whole plain text and begin just after a line
  // break. Text lost or doubled at the cut would make the search fail.
  const std::size_t at = shown.find(dragged);
  EXPECT_TRUE(at != std::string::npos && at > 0 && shown[at - 1] == '\n') << dragged;
  EXPECT_EQ(std::count(dragged.begin(), dragged.end(), '\n'), 3) << "three lines, over the cut: " << dragged;

  // A second passes so that the press of the drag is not counted as one of the three clicks below.
  sched.advance(std::chrono::seconds(1));
  for (int i = 0; i < 3; ++i) tab->click(qv::ui::Point{piece.x + 20, piece.y + 5});
  // Compared inside EXPECT_TRUE, so a failure does not print both copies of a text of 400 lines.
  EXPECT_TRUE(tab->rt.selected_text() == shown) << "a triple click picks the whole caption";
}

TEST_F(VoiceTabTest, StripTapsFocusAndUnfocusAndTheCloseButtonUnfocuses) {
  start_loaded();
  page_says({media_message("a.pdf", "application/pdf"), {{"type", "artifact"}, {"id", "b"}, {"title", "B"}}});
  // The page came last and took the focus from the document before it. Artifact ids get the prefix
  // "a:" where media get "m:".
  ASSERT_EQ(voice->focused(), "a:b");
  EXPECT_TRUE(tab->shows("Abrir a página")) << "the focused page shows large";
  ASSERT_TRUE(tab->click("stage.a:b"));
  EXPECT_EQ(voice->focused(), std::nullopt) << "a tap on the outlined thumbnail unfocuses it";
  EXPECT_TRUE(has("voice.captions"));
  // With nothing focused, a tap on a thumbnail focuses its item; a tap on the focused one clears
  // it. The same strip button serves both.
  ASSERT_TRUE(tab->click("stage.m:a.pdf"));
  EXPECT_EQ(voice->focused(), "m:a.pdf");
  EXPECT_TRUE(tab->shows("Abrir no painel"));
  const auto close = tab->find("Fechar", "button");
  ASSERT_TRUE(close);
  tab->click(close->frame.center());
  EXPECT_EQ(voice->focused(), std::nullopt);
}

// Five steps start and two of them finish later. A finished step keeps its place: t3 and t4 report
// after t5 has started but still stand to its left.
TEST_F(VoiceTabTest, ToolChipsShowTheLastThreeStepsByTheirState) {
  start_loaded();
  page_says({tool_message("t1"), tool_message("t2"), tool_message("t3"), tool_message("t4"),
             tool_message("t5"), tool_message("t3", true), tool_message("t4", true, true)});
  EXPECT_FALSE(has("tool.t1"));
  EXPECT_FALSE(has("tool.t2"));
  const auto t3 = tab->rt.frame_of("tool.t3").value(), t4 = tab->rt.frame_of("tool.t4").value(),
             t5 = tab->rt.frame_of("tool.t5").value();
  EXPECT_LT(t3.x, t4.x);
  EXPECT_LT(t4.x, t5.x);
  EXPECT_DOUBLE_EQ(t3.height, 18);
  // Drawn at twice the size, so the pixel positions below are the frame's points times two.
  auto img = render(tab->rt, 2, qv::ui::Color::black());
  ASSERT_TRUE(img);
  // The brightest pixel of the chip's mark.
  auto mark = [&](const qv::ui::Rect& chip) {
    qv::ui::Color best{};
    // Columns 8 to 29 from the chip's left edge are about 4 to 15 points into it, where the mark
    // is; the label further right stays out of the search.
    for (int x = int(chip.x * 2) + 8; x < int(chip.x * 2) + 30; ++x)
      for (int y = int(chip.y * 2); y < int(chip.max_y() * 2); ++y) {
        const auto c = img->pixel(x, y);
        if (c.red + c.green + c.blue > best.red + best.green + best.blue) best = c;
      }
    return best;
  };
  // The colours are judged by bounds on single channels, so a slight change of shade passes while
  // a swap of green, red and grey does not.
  EXPECT_GT(mark(t3).green, 0.6);
  EXPECT_LT(mark(t3).red, 0.45) << "done: green";
  EXPECT_GT(mark(t4).red, 0.8);
  EXPECT_LT(mark(t4).green, 0.5) << "failed: red";
  EXPECT_NEAR(mark(t5).red, mark(t5).green, 0.05) << "running: grey";
  EXPECT_NEAR(mark(t5).green, mark(t5).blue, 0.05);
}

// Each row puts a different item in the centre together with title, teaser, tools and strip, the
// fullest layout here, and checks that the button row still ends within the panel's 242 points.
TEST_F(VoiceTabTest, TheButtonsStayInsideThePanelWhateverTheCentreShows) {
  std::string long_code;
  for (int i = 1; i <= 30; ++i) long_code += "echo linha " + std::to_string(i) + "\n";
  const json session{{"type", "session"}, {"text", "c1"}};
  const json said{{"type", "assistant"}, {"text", "Deixei o comando na tela."}};
  const json page{{"type", "artifact"}, {"id", "r1"}, {"title", "Resumo do disco"}};
  const json code{{"type", "code"}, {"lang", "bash"}, {"code", "df -h /\ndu -sh ~/* | sort -h | tail"}};
  const json long_item{{"type", "code"}, {"lang", "bash"}, {"code", long_code}};
  const json tools = {tool_message("1"), tool_message("2"), tool_message("3")};
  struct Row {
    std::string name;
    std::vector<json> messages;
    bool code_scrolls;
  };
  const std::vector<Row> rows{
      {"code", {session, said, page, code}, false},
      {"artifact", {session, said, code, page}, false},
      {"file", {session, said, code, media_message("relatorio-trimestral.pdf", "application/pdf")}, false},
      {"long_code", {session, said, page, long_item}, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fresh();
    start_loaded();
    page_says(json(r.messages));
    page_says(tools);
    // Code is focused by hand; in the other two rows the last item has already taken the focus on
    // arrival.
    if (r.messages.back().at("type") == "code") {
      voice->set_focused(voice->stage().back().id());
      tab->settle();
    }
    // Drawn for a look at the layout.
    auto shot = render(tab->rt, 2, qv::ui::Color::black());
    ASSERT_TRUE(shot);
    // The row's name becomes part of the picture's file name, so keep it short and without spaces.
    EXPECT_TRUE(shot->write_png(std::string(QV_NOTCH_TEST_OUT) + "/voice_tab_fit_" + r.name + ".png"));
    ASSERT_TRUE(has("voice.focus"));
    ASSERT_TRUE(has("voice.tools"));
    const auto row = tab->rt.frame_of("voice.buttons").value();
    EXPECT_LE(row.max_y(), kSize.height);
    std::vector<std::string> inside;
    for (const auto& n : tab->nodes())
      if (n.role == "button" && row.contains(n.frame.center())) {
        // Each button's own frame is checked besides the row's, since a button can stick out of a
        // row that itself fits.
        EXPECT_GE(n.frame.y, 0) << n.label;
        EXPECT_LE(n.frame.max_y(), kSize.height) << n.label;
        inside.push_back(n.label);
      }
    EXPECT_EQ(inside, (std::vector<std::string>{"Mutar", "Encerrar", "Abrir no painel"}));
    const auto focus = tab->rt.frame_of("voice.focus").value();
    EXPECT_LE(focus.max_y(), tab->rt.frame_of("voice.strip").value().y) << "the focus stays above the strip";
    // The rest concerns a code block taller than the focus view; the other rows end here.
    if (!r.code_scrolls) continue;
    // The code area is the focus view's height, not the code's, and a wheel over it moves the lines.
    const auto area = tab->rt.frame_of("code").value();
    EXPECT_LE(area.max_y(), focus.max_y());
    // Found by its complete text, so the block holds all thirty lines even though only some are in
    // sight.
    const auto lines = tab->find(long_code, "text");
    ASSERT_TRUE(lines);
    // The text is more than twice as tall as the area, so a scroll of 300 points has something to
    // move.
    EXPECT_GT(lines->frame.height, area.height * 2);
    tab->rt.scroll(area.center(), 0, 300);
    tab->settle();
    const auto moved = tab->find(long_code, "text");
    ASSERT_TRUE(moved);
    EXPECT_LT(moved->frame.y, lines->frame.y) << "the code scrolled";
  }
}

// The error is looked up by its full text, so a shortened label would not be found, and its height
// shows that it wraps. It must also outlast stop(), which goes back to the idle layout.
TEST_F(VoiceTabTest, ALongErrorWrapsWholeInBothLayouts) {
  const std::string error =
      "O servidor não abriu a voz (atualize o Vesk). Tente de novo em alguns minutos ou fale com quem "
      "cuida do servidor, porque esta mensagem é comprida de propósito.";
  start_loaded();
  page_says({{{"type", "state"}, {"state", "error"}}, {{"type", "error"}, {"text", error}}});
  EXPECT_TRUE(tab->shows("Não deu certo"));
  auto line = tab->find(error, "text");
  ASSERT_TRUE(line);
  EXPECT_GT(line->frame.height, 25) << "several lines";
  voice->stop();
  tab->settle();
  EXPECT_TRUE(tab->shows("Converse por voz com o Vesk"));
  EXPECT_TRUE(tab->shows(error));
}

// The teaser is the first line of the assistant's text parsed whole: styles that run on past the line break
// show as styles, not as their marks, however the text arrived and however long it is.
TEST(VoiceTeaser, IsTheFirstLineOfTheWholeTextsParse) {
  // Each "é" takes two bytes, so 300 of them pass the 512-byte limit and make the cut fall among
  // multi-byte characters.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "é";
  std::string words;
  while (words.size() < 100000) words += "Uma frase da **resposta** com `código` e _ênfase_.\n";
  const struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"bold across the line break", "**Resumo…\nnos arquivos**"},
      {"one line", "Olha **isto**."},
      {"a second line", "Primeira *linha*\nsegunda"},
      {"a code span across the line break", "`código\nque segue` e fim"},
      {"a paragraph break first", "Título\n\nTexto **longo**"},
      {"a first line longer than the teaser reads", std::string(3000, 'x') + "\nfim"},
      {"accents where the teaser stops", accents + "\nfim"},
      {"a link, then a long answer", "[o link](https://x.test/a) e *ênfase*\n" + words},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What the text shows parsed whole, up to its first line break and that break (a few hundred bytes at
    // most, cut on a character).
    const qv::ui::AttributedString whole = markdown(c.text);
    const std::string plain = whole.plain();
    // find() gives the largest size when there is no line break, so the minimum then falls to the
    // text's length or to 512. For "Olha **isto**." the plain text has 10 bytes, and all of it is
    // expected.
    std::size_t end = std::min({plain.find('\n'), plain.size(), std::size_t(512)});
    // Takes in the line break, or one byte more when the limit did the cutting. The loop below
    // then moves past UTF-8 continuation bytes: for the accents 512 becomes 513, which lies inside
    // an "é", and then 514, which is 257 whole characters.
    if (end < plain.size()) ++end;
    while (end < plain.size() && (static_cast<unsigned char>(plain[end]) & 0xC0) == 0x80) ++end;
    const qv::ui::AttributedString expected = whole.slice(0, end);
    // A ProsePieces carries what was parsed from one call to the next, so the text given at once
    // and the streamed text each get their own.
    ProsePieces at_once;
    EXPECT_EQ(voice_teaser(at_once, c.text), expected);
    // Streamed: each delta a few bytes, the teaser asked after each.
    ProsePieces streamed;
    // Steps of 7 bytes stop in the middle of characters and style marks alike, and the first call
    // gets an empty text. Streaming ends at 40000 bytes to bound the time; a longer text then
    // arrives whole in the last call.
    for (std::size_t at = 0; at < std::min(c.text.size(), std::size_t(40000)); at += 7)
      voice_teaser(streamed, std::string_view(c.text).substr(0, at));
    EXPECT_EQ(voice_teaser(streamed, c.text), expected);
  }
  // Written out by hand, so this check does not rest on markdown(), from which the expected values
  // above are made.
  qv::ui::AttributedString bold;
  bold.runs = {{.text = "Resumo…\n", .strong = true}};
  ProsePieces prose;
  EXPECT_EQ(voice_teaser(prose, "**Resumo…\nnos arquivos**"), bold) << "bold, and no asterisks";
}

// A megabyte of answer costs the teaser only its beginning, as a short one does.
TEST(VoiceTeaser, ReadsOnlyTheBeginningOfALongText) {
  std::string said = "**Resumo:** tudo certo.\n";
  while (said.size() < (std::size_t(1) << 20)) said += "Mais uma linha da resposta, com *ênfase*.\n";
  ProsePieces prose;
  // The counter keeps running across calls, so the cost is the difference around a call and not
  // its value.
  const std::size_t before = markdown_parsed_bytes();
  EXPECT_EQ(voice_teaser(prose, said).plain(), "Resumo: tudo certo.\n");
  // The text is at least 1 MiB, so a limit of 64 KiB is no more than a sixteenth of it; parsing it
  // whole would go far beyond.
  EXPECT_LT(markdown_parsed_bytes() - before, 64u * 1024);
  said += "E mais.";
  const std::size_t grown = markdown_parsed_bytes();
  // The same ProsePieces is asked again on purpose: its kept state is what lets the second call
  // parse nothing.
  EXPECT_EQ(voice_teaser(prose, said).plain(), "Resumo: tudo certo.\n");
  EXPECT_EQ(markdown_parsed_bytes(), grown) << "the end of a long text changes nothing it reads";
}

TEST_F(VoiceTabTest, TheTeaserShowsTheAnswersFirstLineStyledNotItsMarks) {
  start_loaded();
  // The picture comes last and takes the centre, which is what brings up the teaser above it.
  page_says(json::array({{{"type", "state"}, {"state", "speaking"}},
                         {{"type", "assistant"}, {"text", "**Resumo…\nnos arquivos**"}},
                         media_message("foto.png", "image/png")}));
  const auto teaser = tab->rt.frame_of("voice.teaser");
  ASSERT_TRUE(teaser);
  std::vector<std::string> labels;
  for (const auto& n : tab->nodes())
    if (n.role == "text" && teaser->contains(n.frame.center())) labels.push_back(n.label);
  // The label keeps the line break that ends the first line, but neither the asterisks nor the
  // second line.
  EXPECT_EQ(labels, std::vector<std::string>{"Resumo…\n"});
}

TEST_F(VoiceTabTest, ContactSheet) {
  vesk.set_media("c1", "grafico.png", picture_png(300, 160));
  using VS = VoiceController::State;
  // One controller per cell, each with its own page.
  std::vector<std::unique_ptr<VoiceController>> voices;
  // The controllers share the fixture's store, web views and host. They are held through pointers,
  // so the raw pointer returned here stays valid while the vector grows.
  auto another = [&] {
    voices.push_back(std::make_unique<VoiceController>(sched, *store, views));
    voices.back()->set_host(host);
    return voices.back().get();
  };
  // Messages go to the newest web view, so each controller must have its page and its messages
  // before the next one starts; starting two together would mix up their pages.
  auto started = [&](std::vector<json> messages) {
    VoiceController* v = another();
    v->start();
    EXPECT_TRUE(run_until([&] { return v->has_web(); }));
    for (const auto& m : messages) EXPECT_TRUE(views.last()->post(m));
    return v;
  };
  std::vector<View> captions;
  for (VS s : {VS::off, VS::starting, VS::listening, VS::hearing, VS::thinking, VS::speaking, VS::muted,
               VS::error}) {
    // Off is a controller that never started and starting is one whose page has said nothing; the
    // other states are reported by the page under their raw name.
    VoiceController* v = s == VS::off ? another()
                         : s == VS::starting
                             ? started({})
                             : started({{{"type", "state"}, {"state", std::string(raw_value(s))}},
                                        {{"type", "level"}, {"prob", 0.6}}});
    // Laid out at the tab's full width and then cut to the leading 170 points, so the sheet shows
    // that part as it looks in the real panel and not squeezed.
    captions.push_back(VoiceTab{*v, *store, *model, *cards}
                           .view()
                           .frame(kSize.width, kSize.height, qv::ui::Alignment::leading())
                           .frame(170, kSize.height, qv::ui::Alignment::leading())
                           .clipped());
  }
  // Each active cell first hears the assistant speak, in the conversation "Plano".
  const json speaking{{"type", "state"}, {"state", "speaking"}};
  const json session{{"type", "session"}, {"text", "c1"}};
  const json said{{"type", "user"}, {"text", "Qual comando eu uso para ver o espaço em disco?"}};
  const json answered{{"type", "assistant"}, {"text", "Deixei o comando na tela e o **gráfico** ao lado."}};
  const json code{{"type", "code"}, {"lang", "bash"}, {"code", "df -h /\ndu -sh ~/* | sort -h | tail"}};
  // The first step is finished and the second still running, so both looks of a chip appear. The
  // code item is left unfocused, so the captions keep the centre.
  VoiceController* with_captions = started({speaking, session, said, answered, tool_message("1"),
                                            tool_message("1", true), tool_message("2"), code});
  VoiceController* with_question = started({speaking, session, said, answered, code, kQuestion});
  // Its teaser: the first line of a bold span that goes on past it.
  const json answered_in_bold{{"type", "assistant"}, {"text", "**Resumo do disco:\no gráfico** ao lado."}};
  VoiceController* with_picture = started({speaking, session, said, answered_in_bold, code, tool_message("1"),
                                           media_message("grafico.png", "image/png")});
  VoiceController* with_page = started({speaking,
                                        session,
                                        said,
                                        answered,
                                        code,
                                        {{"type", "artifact"}, {"id", "r1"}, {"title", "Resumo do disco"}}});
  VoiceController* with_code = started({speaking,
                                        session,
                                        said,
                                        answered,
                                        code,
                                        {{"type", "error"}, {"text", "O microfone parou por um instante."}}});
  // The code was the last item put on the stage, so its id is taken from the back.
  with_code->set_focused(with_code->stage().back().id());
  VoiceController* idle = another();

  // The idle tab with a live conversation needs a store of its own.
  qv::sys::RecordingWorkspace demo_workspace;
  VeskStore::Options demo_options;
  demo_options.demo = true;
  VeskStore demo_store(sched, keychain, *defaults, demo_workspace, demo_options);
  demo_store.demo("home");
  // Declared after the store it reads and therefore destroyed before it; the host further down
  // goes earlier still.
  VoiceController idle_live(sched, demo_store, views);

  auto cell = [&](const std::string& caption, View content, double w) {
    return qv::ui::vstack(qv::ui::HAlign::leading, 4,
                          {qv::ui::text(caption).font(qv::ui::Font::system(10)).foreground(Ink::faint()),
                           content.frame(w, kSize.height)})
        .padding(10);
  };
  // Matched by index with the states in the loop above: keep both lists in the same order and of
  // the same length.
  const char* names[] = {"off", "starting", "listening", "hearing", "thinking", "speaking", "muted", "error"};
  // Can be called for every rebuild: it copies the ready captions and makes the whole tabs anew,
  // so a picture that arrives later shows up.
  auto root = [&] {
    std::vector<View> top;
    for (std::size_t i = 0; i < captions.size(); ++i) top.push_back(cell(names[i], captions[i], 170));
    auto whole = [&](VoiceController& v, VeskStore& s) { return VoiceTab{v, s, *model, *cards}.view(); };
    std::vector<View> tabs{
        cell("ativa, legendas", whole(*with_captions, *store), kSize.width),
        cell("ativa, pergunta", whole(*with_question, *store), kSize.width),
        cell("ativa, imagem em foco", whole(*with_picture, *store), kSize.width),
        cell("ativa, artefato em foco", whole(*with_page, *store), kSize.width),
        cell("ativa, código em foco, erro", whole(*with_code, *store), kSize.width),
        cell("parada, sem conversa", whole(*idle, *store), kSize.width),
        cell("parada, conversa ao vivo", whole(idle_live, demo_store), kSize.width),
    };
    // Eight captions in four columns make two rows and seven tabs in two columns make four. The
    // widest row is 2 × (616 + 20) = 1272 points, which fits the host's 1300; the six rows need 6
    // × 266 = 1596 plus their caption lines, within 1720.
    return qv::ui::vstack(qv::ui::HAlign::leading, 0,
                          {qv::ui::vgrid(4, 0, 0, std::move(top)), qv::ui::vgrid(2, 0, 0, std::move(tabs))})
        .background(qv::ui::color(qv::ui::Color::black()));
  };
  tab.reset();
  CardHost h(sched, root, {1300, 1720});
  // The picture arrives in both its thumbnail and its large card.
  ASSERT_TRUE(run_until([&] {
    h.rt.update();
    auto img = render(h.rt, 1, qv::ui::Color::black());
    const auto thumb = h.rt.frame_of("stage.m:grafico.png");
    if (!img || !thumb) return false;
    // The centre of the thumbnail must show the test picture's colour, strong in red and weak in
    // blue; a placeholder would keep the wait going.
    const auto c = img->pixel(int(thumb->mid_x()), int(thumb->mid_y()));
    return c.red > 0.9 && c.blue < 0.4;
  }));
  // Lets what is still pending on the scheduler finish before the final drawing.
  settle();
  h.settle();
  auto img = render(h.rt, 1, qv::ui::Color::black());
  ASSERT_TRUE(img);
  ASSERT_TRUE(img->write_png(QV_NOTCH_TEST_OUT "/voice_tab_sheet.png"));
}

TEST_F(VoiceTabTest, TheVoiceLevelRebuildsTheOrbAloneNotTheConversation) {
  start_loaded();
  std::string said;
  for (int i = 0; i < 20; ++i) said += "Linha " + std::to_string(i) + " da **resposta**.\n";
  page_says({{{"type", "state"}, {"state", "hearing"}}, {{"type", "assistant"}, {"text", said}}});
  tab->settle();
  // Counted after settling, so the layout of the answer itself is already in the number.
  const long before = tab->rt.text_layout_count();
  // Ten levels from 0.1 to 1.0, each posted and settled on its own, so every step could cause a
  // rebuild.
  for (int i = 1; i <= 10; ++i) page_says({{{"type", "level"}, {"prob", i / 10.0}}});
  EXPECT_EQ(tab->rt.text_layout_count(), before) << "no text was laid out again";
  page_says({{{"type", "assistant"}, {"text", said + "E mais."}}});
  // The counterpart of the check above: it shows that the count does move when the words change.
  EXPECT_GT(tab->rt.text_layout_count(), before) << "a new answer is";
}

// The cost is measured in bytes of shaped text. The caption holds at least 100000 bytes, so
// shaping it again even once would break every limit below.
TEST_F(VoiceTabTest, ALongSpokenAnswerIsShapedOnceAndThenOnlyAtItsEnd) {
  start_loaded();
  std::string said;
  while (said.size() < 100000) said += "Uma frase falada da **resposta** com `código` e palavras.\n";
  page_says(
      json::array({{{"type", "state"}, {"state", "speaking"}}, {{"type", "assistant"}, {"text", said}}}));
  // Makes sure the long caption is on screen, since the limits would prove nothing if it were not.
  ASSERT_TRUE(has("caption.assistant"));
  // A heavy page: tool steps, stage items and the voice level, many times over.
  long shaped = qv::ui::TextLayout::shaped_bytes();
  // Each round settles twice, once with the step running and once with it done, so both changes of
  // a chip are paid for.
  for (int i = 0; i < 30; ++i) {
    page_says(json::array({tool_message("t" + std::to_string(i)), {{"type", "level"}, {"prob", i / 30.0}}}));
    page_says(json::array({tool_message("t" + std::to_string(i), true)}));
  }
  for (int i = 0; i < 10; ++i)
    page_says(json::array({{{"type", "code"}, {"lang", "sh"}, {"code", "ls " + std::to_string(i)}}}));
  ASSERT_TRUE(has("tool.t29"));
  EXPECT_LT(qv::ui::TextLayout::shaped_bytes() - shaped, 4000)
      << "tools, code and levels shape their chips only";
  // The answer grows by a few words: only its end is shaped again.
  shaped = qv::ui::TextLayout::shaped_bytes();
  said += "E mais umas palavras.";
  page_says(json::array({{{"type", "assistant"}, {"text", said}}}));
  const long grown = qv::ui::TextLayout::shaped_bytes() - shaped;
  // Something must have been shaped, or the new words were never drawn and the upper limit would
  // hold for the wrong reason.
  EXPECT_GT(grown, 0);
  EXPECT_LT(grown, 8 * 1024L) << "the lines before the new words keep their shaped text";
  // A picture takes the centre: the answer's first line shows above it and tools still cost their chips.
  page_says(json::array({media_message("foto.png", "image/png")}));
  ASSERT_TRUE(has("voice.teaser"));
  shaped = qv::ui::TextLayout::shaped_bytes();
  // json::array keeps a lone message inside an array; with plain braces, a single json value may
  // be taken as a copy of that value, depending on the compiler.
  for (int i = 0; i < 10; ++i) page_says(json::array({tool_message("f" + std::to_string(i))}));
  EXPECT_LT(qv::ui::TextLayout::shaped_bytes() - shaped, 8 * 1024L)
      << "the one-line teaser shapes its line only";
}
