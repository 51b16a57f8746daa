// The conversations tab's search (trimmed, accent- and case-blind, over title and preview) and its rows:
// the texts when nothing matches, the current and running marks, the row heights, the buttons under the
// pointer and what each click does; then the tab over a store signed in to the fake server.
#include "conversations_tab.h"

#include <gtest/gtest.h>

#include "tab_fixture.h"

namespace qv::notch {
namespace {

using card_testing::CardHost;

Conversation conv(const char* id, const char* title, const char* preview = "", bool running = false) {
  return Conversation{id, title, preview, running, 0, {}};
}

TEST(ConversationsFilter, MatchesTrimmedFoldedLowerCasedQueriesOverTitleAndPreview) {
  const std::vector<Conversation> all{
      conv("fria", "agua fria"),
      conv("prev", "Compras", "comprar Água mineral"),
      conv("plano", "Plano", "semana"),
      conv("cafe", "Café da manhã", "pão"),
      conv("outra", "Relatório", "vendas"),
  };
  auto ids = [&](std::string_view query) {
    std::string out;
    for (const auto& c : filter_conversations(all, query)) out += (out.empty() ? "" : ",") + c.id;
    return out;
  };
  struct Case {
    const char* query;
    const char* ids;
  } cases[] = {
      {"  ÁGUA ", "fria,prev"},
      {"\tágua\t", "fria,prev"},
      {"no se", "plano"},      // across the blank between title and preview
      {"mineral", "prev"},     // the preview alone
      {"cafe", "cafe"},        // unaccented query, accented title
      {"CAFÉ", "cafe"},        // composed É
      {"CAFE\u0301", "cafe"},  // E and a combining acute accent
      {"pa\u0303o", "cafe"},   // decomposed ã in the query, composed in the preview
      {"   ", "fria,prev,plano,cafe,outra"},
      {"", "fria,prev,plano,cafe,outra"},
      {"xyz", ""},
      {"\nagua", ""},        // line breaks are not trimmed
      {"fria comprar", ""},  // never across two conversations
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.ids) << c.query;
}

TEST(ConversationsFilter, EmptyTextQuotesTheQueryAsTyped) {
  EXPECT_EQ(empty_list_text(""), "Nenhuma conversa ainda.");
  EXPECT_EQ(empty_list_text("  "), "Nada com “  ”.");
  EXPECT_EQ(empty_list_text("Água "), "Nada com “Água ”.");
}

TEST(ConversationsFilter, SearchKeyTrimsOnlySpacesAndTabs) {
  EXPECT_EQ(search_key(" \t Ação\t "), "acao");
  EXPECT_EQ(search_key("\nx\n"), "\nx\n");
  EXPECT_EQ(search_key(std::string("a\xff", 2)), "a\uFFFD") << "bytes that are not UTF-8 never lose the rest";
}

// Moves the pointer onto the row of conversation `id`, away from its buttons.
void hover_row(CardHost& host, const std::string& id) {
  auto f = host.rt.frame_of("row." + id);
  ASSERT_TRUE(f) << id;
  host.rt.pointer_move({f->x + 40, f->center().y});
  host.settle();
}

struct Recorded {
  std::vector<std::string> calls;
  ConversationsActions actions() {
    return {[this] { calls.push_back("nova"); },
            [this](const Conversation& c) { calls.push_back("open " + c.id); },
            [this](const Conversation& c) { calls.push_back("voice " + c.id); },
            [this](const Conversation& c) { calls.push_back("web " + c.id); }};
  }
};

class ConversationsListTest : public ::testing::Test {
 protected:
  ManualScheduler sched;
  Recorded rec;
  ui::State<std::string> query = ui::State<std::string>::detached("");
  ConversationsValue value{
      {conv("c1", "Um", "primeira prévia", true), conv("c2", "Dois"), conv("c3", "Três", "x")}, "c2", {}};
  std::unique_ptr<CardHost> host = std::make_unique<CardHost>(
      sched, [this] { return ConversationsList(value, rec.actions(), query); }, ui::Size{616, 240});
};

TEST_F(ConversationsListTest, RowsAreThirtyOrThirtyEightHighByTheirPreview) {
  EXPECT_DOUBLE_EQ(host->rt.frame_of("row.c1")->height, 38);
  EXPECT_DOUBLE_EQ(host->rt.frame_of("row.c2")->height, 30);
  EXPECT_TRUE(host->shows("primeira prévia"));
}

// The dot: green while running (current or not), dim for the current one at rest, faint for the others.
TEST_F(ConversationsListTest, TheDotShowsRunningAndCurrent) {
  auto dot = [&](const std::string& id) {
    auto image = ui::render(host->rt, 1, ui::Color::black());
    const auto f = *host->rt.frame_of("row." + id);
    return image->pixel(int(f.x + 8 + 3.5), int(f.center().y));
  };
  EXPECT_GT(dot("c1").green, 0.6);
  EXPECT_LT(dot("c1").red, 0.4);
  EXPECT_NEAR(dot("c2").red, 0.6, 0.05);
  EXPECT_NEAR(dot("c3").red, 0.15, 0.05);
  value.live_session_id = "c1";
  host->refresh();
  EXPECT_GT(dot("c1").green, 0.6);
  EXPECT_NEAR(dot("c2").red, 0.15, 0.05);
}

TEST_F(ConversationsListTest, HoverSwapsTheAgeForTheTwoButtonsAndEachClickDoesItsThing) {
  EXPECT_FALSE(host->find("Conversar por voz nesta conversa"));
  hover_row(*host, "c3");
  ASSERT_TRUE(host->find("Conversar por voz nesta conversa", "button"));
  ASSERT_TRUE(host->find("Abrir no painel", "button"));
  host->click(host->find("Conversar por voz nesta conversa")->frame.center());
  hover_row(*host, "c3");
  host->click(host->find("Abrir no painel")->frame.center());
  // A click on the row outside its buttons.
  const auto row = *host->rt.frame_of("row.c1");
  host->click(ui::Point{row.x + 60, row.center().y});
  ASSERT_TRUE(host->click("nova"));
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"voice c3", "web c3", "open c1", "nova"}));
  // Leaving the row brings its age back.
  host->rt.pointer_move({2, 230});
  host->settle();
  EXPECT_FALSE(host->find("Conversar por voz nesta conversa"));
}

TEST_F(ConversationsListTest, TheQueryNarrowsTheListAndEmptyResultsSayWhy) {
  // The field's text is set by hand here, outside any view: the list is built again on purpose.
  query.set("TRÊS");
  host->refresh();
  EXPECT_TRUE(host->rt.frame_of("row.c3"));
  EXPECT_FALSE(host->rt.frame_of("row.c1"));
  query.set(" nada ");
  host->refresh();
  EXPECT_TRUE(host->shows("Nada com “ nada ”."));
  value.conversations.clear();
  query.set("");
  host->refresh();
  EXPECT_TRUE(host->shows("Nenhuma conversa ainda."));
  EXPECT_TRUE(host->find("Buscar conversa…")) << "the search bar stays";
}

// Five thousand conversations: only the rows near what the list shows are built, at the top, scrolled to the
// middle and narrowed by a search; the rows there show and take the pointer as at the top.
TEST_F(ConversationsListTest, FiveThousandConversationsBuildOnlyTheRowsThatShow) {
  std::vector<Conversation> many;
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    many.push_back(Conversation{"c" + n, "Conversa " + n, i % 3 ? "prévia " + n : "", false, 0, {}});
  }
  value.conversations = many;
  host->refresh();
  auto rows_built = [&] {
    int n = 0;
    for (const auto& node : host->nodes()) n += node.label.starts_with("Conversa ");
    return n;
  };
  EXPECT_TRUE(host->shows("Conversa 0"));
  EXPECT_LE(rows_built(), 20);
  // Rows are 30 or 38 points (a third have no preview) and 2 apart: the middle lies near 93,300 points down.
  host->rt.scroll({300, 150}, 0, 93328);
  host->settle();
  EXPECT_LE(rows_built(), 20);
  EXPECT_FALSE(host->shows("Conversa 0"));
  std::string middle;
  for (const auto& node : host->nodes())
    if ((node.label.starts_with("Conversa 24") || node.label.starts_with("Conversa 25")) &&
        node.frame.center().y > 100 && node.frame.center().y < 200) {
      middle = node.label.substr(9);
      break;
    }
  ASSERT_FALSE(middle.empty()) << "the middle of the list shows";
  hover_row(*host, "c" + middle);
  EXPECT_TRUE(host->find("Conversar por voz nesta conversa", "button"));
  const auto row = *host->rt.frame_of("row.c" + middle);
  host->click(ui::Point{row.x + 60, row.center().y});
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"open c" + middle}));

  query.set("conversa 4321");
  host->refresh();
  EXPECT_TRUE(host->shows("Conversa 4321"));
  EXPECT_EQ(rows_built(), 1);
}

// The tab over a signed-in store: the search text is the tab's own, and the actions reach the shared
// objects.
class ConversationsTabTest : public TabTest {
 protected:
  void SetUp() override {
    open_tab(R"([{"sessionId":"c1","title":"Um","updatedAt":2000},
                 {"sessionId":"a b/c","title":"Barra","updatedAt":1000}])",
             ConversationsTab);
    model->set_tab(NotchTab::list);
  }
};

TEST_F(ConversationsTabTest, ARowClickMakesItLiveAndShowsTheChat) {
  ASSERT_TRUE(host->click("row.c1"));
  EXPECT_EQ(store->live_session_id(), "c1");
  EXPECT_EQ(store->live_title(), "Um");
  EXPECT_EQ(model->tab(), NotchTab::chat);
}

TEST_F(ConversationsTabTest, TheWebButtonOpensTheConversationAsOnePathSegment) {
  hover_row(*host, "a b/c");
  host->click(host->find("Abrir no painel")->frame.center());
  EXPECT_EQ(workspace.opened, (std::vector<std::string>{vesk.origin() + "/admin/chat/a%20b%2Fc"}));
}

TEST_F(ConversationsTabTest, TheMicrophoneStopsTheRunningVoiceAndStartsOneOnThisConversation) {
  voice->start("c1");
  const auto first = voice->state();
  ASSERT_NE(first, VoiceController::State::off);
  hover_row(*host, "a b/c");
  host->click(host->find("Conversar por voz nesta conversa")->frame.center());
  EXPECT_EQ(store->live_session_id(), "a b/c");
  EXPECT_EQ(model->tab(), NotchTab::voice);
  EXPECT_NE(voice->state(), VoiceController::State::off);
  EXPECT_EQ(voice->session_id(), "a b/c");
}

TEST_F(ConversationsTabTest, NovaStartsANewConversationInTheChat) {
  store->resume("c1", "Um");
  ASSERT_TRUE(host->click("nova"));
  EXPECT_EQ(store->live_session_id(), std::nullopt);
  EXPECT_EQ(model->tab(), NotchTab::chat);
}

// Sixty conversations where every even one has the id "dup", titled "Duplicada 000", "Duplicada 002", …: each
// row shows and reads its own conversation, the pointer lights that row alone, and a click opens the
// conversation with the title of the row clicked.
class RepeatedIdsTest : public TabTest {
 protected:
  void SetUp() override {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 60; ++i)
      list.push_back({{"sessionId", i % 2 ? "c" + number(i) : "dup"},
                      {"title", (i % 2 ? "Conversa " : "Duplicada ") + number(i)},
                      {"updatedAt", 100000 - i}});
    open_tab(list.dump(), ConversationsTab);
    model->set_tab(NotchTab::list);
  }
  static std::string number(int i) {
    std::string n = std::to_string(i);
    return std::string(3 - n.size(), '0') + n;
  }
  // The titles a screen reader finds in the list, top to bottom.
  std::vector<std::string> titles() const {
    std::vector<std::pair<double, std::string>> at;
    for (const auto& n : host->nodes())
      if ((n.label.starts_with("Duplicada ") || n.label.starts_with("Conversa ")) &&
          n.frame.center().y > 32 && n.frame.center().y < 250)
        at.emplace_back(n.frame.y, n.label);
    std::sort(at.begin(), at.end());
    std::vector<std::string> out;
    for (auto& [y, label] : at) out.push_back(std::move(label));
    return out;
  }
  // A point on the row titled `title`, in the empty part between its texts.
  ui::Point on_row(const std::string& title) const {
    auto n = host->find(title);
    EXPECT_TRUE(n) << title;
    return n ? ui::Point{300, n->frame.center().y} : ui::Point{-1, -1};
  }
};

TEST_F(RepeatedIdsTest, EachRowShowsAndReadsItsOwnConversation) {
  EXPECT_EQ(titles(),
            (std::vector<std::string>{"Duplicada 000", "Conversa 001", "Duplicada 002", "Conversa 003",
                                      "Duplicada 004", "Conversa 005", "Duplicada 006"}));
  host->rt.scroll({300, 150}, 0, 1e9);
  host->settle();
  auto end = titles();
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(end.back(), "Conversa 059");
  for (std::size_t i = 0; i < end.size(); ++i)
    EXPECT_EQ(end[i].substr(end[i].size() - 3), number(int(60 - end.size() + i))) << end[i];
  host->rt.scroll({300, 150}, 0, -1e9);
  host->settle();
  EXPECT_EQ(titles().front(), "Duplicada 000");
  EXPECT_EQ(titles()[2], "Duplicada 002");
}

TEST_F(RepeatedIdsTest, ThePointerLightsOneRowAndAClickOpensThatRowsConversation) {
  host->rt.pointer_move(on_row("Duplicada 000"));
  host->settle();
  int buttons = 0;
  for (const auto& n : host->nodes()) buttons += n.label == "Conversar por voz nesta conversa";
  EXPECT_EQ(buttons, 1);
  auto image = ui::render(host->rt, 1, ui::Color::black());
  auto lit = [&](const std::string& title) {
    const ui::Point p = on_row(title);
    return image->pixel(int(p.x), int(p.y)).red;
  };
  EXPECT_NEAR(lit("Duplicada 000"), 0.08, 0.02);
  EXPECT_NEAR(lit("Duplicada 002"), 0, 0.01);
  EXPECT_NEAR(lit("Duplicada 004"), 0, 0.01);

  for (const char* title : {"Duplicada 000", "Duplicada 004", "Conversa 003", "Duplicada 002"}) {
    SCOPED_TRACE(title);
    model->set_tab(NotchTab::list);
    host->click(on_row(title));
    EXPECT_EQ(store->live_title(), title);
    EXPECT_EQ(store->live_session_id(), std::string(title).starts_with("Duplicada") ? "dup" : "c003");
    EXPECT_EQ(model->tab(), NotchTab::chat);
  }
}

}  // namespace
}  // namespace qv::notch
