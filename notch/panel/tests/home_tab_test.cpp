// The home tab's values (status, bar, step counter, recent list, excerpt) and the tab over a store signed in
// to the fake server: the live card expands into the detail, a recent row resumes its conversation in the
// chat, and each shortcut tile does its one thing.
#include "home_tab.h"

#include <gtest/gtest.h>

#include "tab_fixture.h"

namespace qv::notch {
namespace {

using MS = MascotState;

// Checks the pure functions first, with tables of inputs and expected results, then drives the
// rendered tab against a fake server. In the rendered tests SetUp opens the tab with a canned
// conversation list, a tap or a direct store call changes the shared store and model, and the
// assertions read both the new state and what is drawn. The host keeps drawing the home tab even
// after the model has moved to another tab, which is why cards and rows can still be looked up
// then. The host must settle after a change before its nodes and frames are read.
Step step(const char* id, bool done, bool error = false) {
  return Step{id, std::string("passo ") + id, done, error};
}

// While running with steps, the expected progress fits (done + 0.5) / (total + 1), capped at 0.9:
// one of three done gives 1.5 / 4 = 0.375, and five of five gives 5.5 / 6, about 0.917, so 0.9.
// The counter shows the step in progress, done + 1 held to the total, hence 2/3 with one done.
// Without steps, a running turn gets a fixed value and an empty counter.
TEST(HomeTabValues, StatusProgressAndCounterFollowTheOrbTheTurnAndItsSteps) {
  const std::vector<Step> none;
  const std::vector<Step> first_done{step("1", true), step("2", false), step("3", false)};
  const std::vector<Step> all_done{step("1", true), step("2", true), step("3", true)};
  const std::vector<Step> five_done{step("1", true), step("2", true), step("3", true), step("4", true),
                                    step("5", true)};
  const std::vector<Step> failed_done{step("1", true, true), step("2", false)};
  struct Case {
    const char* what;
    MS orb;
    bool running;
    // A reference to one of the vectors above, which must therefore outlive the table.
    const std::vector<Step>& steps;
    std::string status;
    double progress;
    std::string counter;
  } cases[] = {
      {"thinking, the last open step named", MS::thinking, true, first_done, "passo 3", 0.375, "2/3"},
      {"thinking with every step done", MS::thinking, true, all_done, "Pensando…", 0.875, "3/3"},
      {"thinking without steps", MS::thinking, true, none, "Pensando…", 0.1, ""},
      {"answering without steps", MS::answering, true, none, "Respondendo…", 0.85, ""},
      {"answering, five done, capped", MS::answering, true, five_done, "Respondendo…", 0.9, "5/5"},
      {"a failed step counts as done", MS::thinking, true, failed_done, "passo 2", 0.5, "2/2"},
      {"done", MS::done, false, all_done, "Pronto", 1, "3/3"},
      {"back at rest, nothing running", MS::idle, false, none, "Parado", 1, ""},
      {"at rest while running", MS::idle, true, none, "Trabalhando…", 0.1, ""},
      {"failed after the end", MS::error, false, first_done, "Não deu certo", 0, "2/3"},
      {"failed while still streaming", MS::error, true, none, "Não deu certo", 0.1, ""},
      {"offline", MS::offline, false, none, "Sem conexão", 1, ""},
      {"listening counts as any other state", MS::listening, false, none, "Parado", 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(live_status(c.orb, c.running, c.steps), c.status) << c.what;
    // Compared within a few units in the last place, since the fractions come from floating-point
    // division.
    EXPECT_DOUBLE_EQ(live_progress(c.orb, c.running, c.steps), c.progress) << c.what;
    EXPECT_EQ(step_counter(c.steps), c.counter) << c.what;
  }
}

// The live conversation is removed before the list is cut to three, so with "a" live the fourth
// entry moves up and the result is "bcd". A live id beyond the first three, or one not in the
// list, changes nothing.
TEST(HomeTabValues, RecentListLeavesOutTheLiveConversationAndKeepsThree) {
  std::vector<Conversation> five;
  for (const char* id : {"a", "b", "c", "d", "e"}) five.push_back(Conversation{id, id, "", false, 0, {}});
  // Joins the one-letter ids, so a single string comparison covers membership, order and count.
  auto ids = [](const std::vector<Conversation>& list) {
    std::string out;
    for (const auto& c : list) out += c.id;
    return out;
  };
  struct Case {
    std::optional<std::string> live;
    const char* ids;
  } cases[] = {
      {std::nullopt, "abc"}, {"a", "bcd"}, {"b", "acd"}, {"e", "abc"}, {"zz", "abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(recent_conversations(five, c.live)), c.ids) << c.live.value_or("-");
  EXPECT_TRUE(recent_conversations({}, "a").empty());
}

// Non-empty live text wins over the stored lines. Otherwise the search passes over user lines,
// whose second field is true: "pergunta" comes last, yet "segunda" is the result. With no
// assistant line the result is nullopt, not an empty string.
TEST(HomeTabValues, ExcerptIsTheLiveTextElseTheLastAssistantLine) {
  const std::vector<Line> ends_with_user{
      {"1", false, "primeira", {}}, {"2", false, "segunda", {}}, {"3", true, "pergunta", {}}};
  const std::vector<Line> only_user{{"1", true, "oi", {}}};
  EXPECT_EQ(live_excerpt("ao vivo", ends_with_user), "ao vivo");
  EXPECT_EQ(live_excerpt("", ends_with_user), "segunda");
  EXPECT_EQ(live_excerpt("", only_user), std::nullopt);
  EXPECT_EQ(live_excerpt("", {}), std::nullopt);
}

class HomeTabTest : public TabTest {
 protected:
  void SetUp() override {
    // Stored before the tab opens, so the answer is there when a test resumes c2 and the store
    // loads its history.
    vesk.set_history("c2", R"({"items":[{"id":"a","kind":"assistant","text":"resposta dois"}]})");
    // None runs: the store would follow a running one and make it live.
    open_tab(R"([{"sessionId":"c1","title":"Um","updatedAt":3000},
                 {"sessionId":"c2","title":"Dois","updatedAt":2000},
                 {"sessionId":"c3","title":"Três","updatedAt":1000}])",
             HomeTab);
  }
  // A recent row: a button named by its title and its age.
  std::optional<ui::AccessibleNode> row(const std::string& title) const {
    // The trailing space makes the title match as whole words at the start of the label. The live
    // card's label also begins with its title and a space, so once a conversation is live, tell
    // its card and row apart by frame id.
    for (const auto& n : host->nodes())
      if (n.role == "button" && n.label.rfind(title + " ", 0) == 0) return n;
    return std::nullopt;
  }
  bool tap_label(const std::string& label) {
    // A one-word label is tried as a recent title first, and falls back to a plain label lookup
    // when no row matches. Labels with a space skip the row search, so a recent title of several
    // words needs row() directly.
    auto n = label.find(' ') == std::string::npos && row(label) ? row(label) : host->find(label);
    if (!n) return false;
    host->click(n->frame.center());
    host->settle();
    return true;
  }
};

TEST_F(HomeTabTest, WithoutALiveConversationTheIdleCardAndThreeRecentRowsShow) {
  EXPECT_TRUE(host->shows("Tudo tranquilo por aqui"));
  EXPECT_TRUE(host->shows("RECENTES"));
  for (const char* title : {"Um", "Dois", "Três"}) EXPECT_TRUE(row(title)) << title;
  EXPECT_FALSE(host->rt.frame_of("home.live"));
}

// The session id and title are set as soon as the tap is handled, while the history arrives later
// from the server. The card's excerpt can be checked only after that wait.
TEST_F(HomeTabTest, ARecentRowResumesItsConversationInTheChat) {
  ASSERT_TRUE(tap_label("Dois"));
  EXPECT_EQ(store->live_session_id(), "c2");
  EXPECT_EQ(store->live_title(), "Dois");
  EXPECT_EQ(model->tab(), NotchTab::chat);
  // Now live, it leaves the list and its card takes the idle card's place, with its last answer.
  ASSERT_TRUE(run_until([&] { return !store->history().empty(); }));
  host->settle();
  EXPECT_TRUE(host->rt.frame_of("home.live"));
  // The label joins the card's texts in order. The status is "Parado" because nothing runs, and
  // with no live text the excerpt falls back to the last assistant line of the history.
  auto card = host->find("Dois Qel Vesk Parado resposta dois", "button");
  EXPECT_TRUE(card) << "title, status and the last answer";
  EXPECT_FALSE(host->rt.frame_of("home.recent.c2"));
  EXPECT_TRUE(host->rt.frame_of("home.recent.c1"));
  EXPECT_TRUE(host->rt.frame_of("home.recent.c3"));
}

// Expansion is held in the model, apart from the live conversation, so clearing the conversation
// leaves the detail open. Going back then shows the idle card, because nothing is live any more.
TEST_F(HomeTabTest, TheLiveCardExpandsIntoTheDetailUntilItIsCollapsed) {
  store->resume("c2", "Dois");
  host->settle();
  ASSERT_TRUE(host->click("home.live"));
  EXPECT_TRUE(model->card_expanded());
  // The scheduler is manual, so the slide moves on only when the test advances the clock.
  sched.advance(std::chrono::seconds(1));  // the detail has slid in
  host->settle();
  EXPECT_TRUE(host->shows("Continuar no chat"));
  EXPECT_FALSE(host->shows("RECENTES"));
  // The detail stays while the live conversation changes under it.
  store->new_conversation();
  host->settle();
  EXPECT_TRUE(host->shows("Continuar no chat"));
  ASSERT_TRUE(host->click("back"));
  EXPECT_FALSE(model->card_expanded());
  EXPECT_TRUE(host->shows("Tudo tranquilo por aqui"));
}

TEST_F(HomeTabTest, EachShortcutDoesItsOneThing) {
  const std::string admin = vesk.origin() + "/admin";
  ASSERT_TRUE(tap_label("Automações"));
  ASSERT_TRUE(tap_label("Artefatos"));
  // Comparing the whole list also proves that each of the two tiles opened one page, in tap order.
  EXPECT_EQ(workspace.opened, (std::vector<std::string>{admin + "/automacoes", admin + "/artefatos"}));
  EXPECT_EQ(model->tab(), NotchTab::home) << "web pages leave the tab as it is";

  ASSERT_TRUE(tap_label("Conversas"));
  EXPECT_EQ(model->tab(), NotchTab::list);

  // Gives the next tile a live conversation to clear; without it the nullopt check would hold
  // before the tap.
  store->resume("c2", "Dois");
  model->set_tab(NotchTab::home);
  host->settle();
  ASSERT_TRUE(tap_label("Nova conversa"));
  EXPECT_EQ(store->live_session_id(), std::nullopt);
  EXPECT_EQ(model->tab(), NotchTab::chat);

  model->set_tab(NotchTab::home);
  host->settle();
  ASSERT_TRUE(tap_label("Falar com o Vesk"));
  EXPECT_EQ(model->tab(), NotchTab::voice);
  // Rules out just the off state, so the test doesn't depend on how far the voice start has got.
  EXPECT_NE(voice->state(), VoiceController::State::off);
}

// Two recent conversations that share an id: each row shows its own title, is pressed alone and resumes its
// conversation with that title.
class HomeTabRepeatedIdsTest : public HomeTabTest {
 protected:
  // Replaces the parent's setup without calling it, so no history is stored for these
  // conversations. With the id shared, the title is what distinguishes the first two rows.
  void SetUp() override {
    open_tab(R"([{"sessionId":"dup","title":"Duplicada A","updatedAt":3000},
                 {"sessionId":"dup","title":"Duplicada B","updatedAt":2000},
                 {"sessionId":"c3","title":"Três","updatedAt":1000}])",
             HomeTab);
  }
};

TEST_F(HomeTabRepeatedIdsTest, EachRecentRowResumesWithItsOwnTitle) {
  const struct {
    std::string title, other;
  } cases[] = {{"Duplicada A", "Duplicada B"}, {"Duplicada B", "Duplicada A"}};
  for (const auto& c : cases) {
    const std::string& title = c.title;
    SCOPED_TRACE(title);
    // The previous round left "dup" live, and the recent list leaves out the live conversation.
    // Clearing it brings back both rows for the second round.
    store->new_conversation();
    model->set_tab(NotchTab::home);
    host->settle();
    for (const char* shown : {"Duplicada A", "Duplicada B", "Três"}) EXPECT_TRUE(row(shown)) << shown;
    const auto r = row(title), other = row(c.other);
    ASSERT_TRUE(r && other);
    // The other row looks the same while this one is held down.
    auto other_row = [&] {
      // Reads the red channel over the other row's frame, taken before the press, so both pictures
      // cover the same pixels.
      auto image = ui::render(host->rt, 1, ui::Color::black());
      std::vector<double> px;
      for (int y = int(other->frame.y); y < int(other->frame.max_y()); ++y)
        for (int x = int(other->frame.x); x < int(other->frame.max_x()); ++x)
          px.push_back(image->pixel(x, y).red);
      return px;
    };
    const auto before = other_row();
    // Down and up are sent separately so that a picture can be taken while the row is held; the
    // release at the same point completes the tap.
    host->rt.pointer_down(r->frame.center());
    host->settle();
    EXPECT_TRUE(other_row() == before) << "only the row under the pointer is pressed";
    host->rt.pointer_up(r->frame.center());
    host->settle();
    EXPECT_EQ(store->live_session_id(), "dup");
    // Both rows give the same session id, so this title check is what proves which one was
    // resumed.
    EXPECT_EQ(store->live_title(), title);
    EXPECT_EQ(model->tab(), NotchTab::chat);
  }
}

}  // namespace
}  // namespace qv::notch
