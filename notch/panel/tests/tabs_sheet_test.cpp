// One contact sheet of the home and conversations tabs in their states, drawn offscreen on the panel's
// black: the idle card offline and with an error, the live card running, done and failed, the expanded
// detail, the grid with one tile under the pointer, and the conversations list empty, filtered and with a
// row under the pointer. Written to build/notch/tabs_sheet.png.
#include <gtest/gtest.h>

#include <filesystem>

#include "card_host.h"
#include "conversations_tab.h"
#include "home_tab.h"
#include "live_detail.h"
#include "panel_kit.h"

namespace qv::notch {
namespace {

using card_testing::CardHost;
using ui::View;

constexpr ui::Size kTab{616, 250};
// 2026-03-01 12:00:00 UTC, in the view kit's timeline scale and as a store date.
constexpr double kNow2001 = 1772366400 - 978307200;
// The same instant as kNow2001, which counts from 2001 instead of 1970: 1772366400 − 978307200 =
// 794059200. Change both together, or ages drawn from the two clocks will disagree.
const WallDate kNow{std::chrono::duration<double>(1772366400)};

// Counts back from the fixed kNow and not from the system clock, so the sheet shows the same ages
// on every run.
WallDate ago(double seconds) {
  return kNow - std::chrono::duration<double>(seconds);
}

// The ages cover seconds, minutes, hours and days: 20 s, 15 min, 90 min and 3 days. Other cells
// rely on these entries: c1 is the live session, c2 the selected one, c3 the hovered row and c4
// the target of the "AGUA" filter.
std::vector<Conversation> conversations() {
  return {
      Conversation{"c1", "Relatório de vendas de setembro", "Setembro fechou 12% acima", true, 0, ago(20)},
      Conversation{"c2", "Resumo das reuniões de hoje", "", false, 0, ago(900)},
      Conversation{"c3", "Conferir notas fiscais", "Faltam duas notas de agosto", false, 0, ago(5400)},
      Conversation{"c4", "Água do escritório", "Pedido da semana", false, 0, ago(3 * 86400)}};
}

// The live session is always c1, so its id and title must match the first entry of
// conversations().
HomeValue live(MascotState orb, bool running, std::vector<Step> steps, std::string text) {
  HomeValue v;
  v.orb = orb;
  v.live_session_id = "c1";
  v.live_title = "Relatório de vendas de setembro";
  v.live_text = std::move(text);
  v.live_running = running;
  v.live_steps = std::move(steps);
  v.conversations = conversations();
  return v;
}

// Draws `view` alone on the manual clock, settled, with `prepare` run on its runtime first (pointer moves).
std::optional<ui::OffscreenImage> shot(ManualScheduler& sched, std::function<View()> view, ui::Size size,
                                       const std::function<void(CardHost&)>& prepare = {}) {
  // The host exists before its wall clock can be set, so the refresh below is needed to build the
  // view again with the fixed time.
  CardHost host(sched, std::move(view), size);
  host.rt.set_wall_clock([] { return kNow2001; });
  host.refresh();
  // Runs before the clock advances, so that animations started by a pointer move also settle
  // before the picture is taken.
  if (prepare) prepare(host);
  sched.advance(std::chrono::seconds(1));  // springs settle
  host.settle();
  auto image = ui::render(host.rt, 1, ui::Color::black());
  if (!image) return std::nullopt;
  return std::move(*image);
}

// The test only fails when a state cannot be drawn, a hover target is missing or the file cannot
// be written. How the states look is left to whoever opens the sheet.
TEST(TabsSheet, EveryStateOnOneSheet) {
  ManualScheduler sched;
  const HomeActions none;
  const std::vector<Step> steps{{"1", "Notion · search", true, false},
                                {"2", "Planilhas · ler", false, false},
                                {"3", "Bash", false, false}};
  const std::string answer =
      "Setembro fechou em **R$ 184,2 mil**, 12% acima de agosto. Estou montando o gráfico.";

  HomeValue offline;
  offline.orb = MascotState::offline;
  HomeValue with_error;
  with_error.last_error =
      "Não consegui enviar. O servidor respondeu com um erro interno e a mensagem ficou aqui.";
  with_error.conversations = conversations();
  // There is no live text here, so the card has to take its line from the history. The final
  // entry, "E agora?", is the user's, which makes the entry before it the last assistant line.
  HomeValue failed = live(MascotState::error, false, steps, "");
  failed.history = {{"h1", false, "A última resposta antes da falha.", {}}, {"h2", true, "E agora?", {}}};

  struct Cell {
    std::string caption;
    std::function<View()> view;
    std::function<void(CardHost&)> prepare;
  };
  // These builders capture the values above by reference and run only in the drawing loop below,
  // so the values must live until the end of the test.
  std::vector<Cell> cells{
      {"idle, offline, no conversations", [&] { return HomeCards(offline, none); }, {}},
      {"idle with an error", [&] { return HomeCards(with_error, none); }, {}},
      {"live, thinking 2/3",
       [&] { return HomeCards(live(MascotState::thinking, true, steps, answer), none); },
       {}},
      {"live, done", [&] { return HomeCards(live(MascotState::done, false, steps, answer), none); }, {}},
      {"live, failed (last assistant line)", [&] { return HomeCards(failed, none); }, {}},
      {"expanded detail",
       [&] {
         return LiveDetail(
             LiveDetailValue{MascotState::answering, "Relatório de vendas", true, steps, answer}, {});
       },
       {}},
      {"grid, \"Automações\" hovered",
       [&] { return HomeCards(live(MascotState::answering, true, {}, answer), none); },
       [](CardHost& h) {
         auto n = h.find("Automações");
         // A failed assertion leaves only this lambda: the test is marked as failed, but the cell
         // is still drawn, without the hover.
         ASSERT_TRUE(n);
         h.rt.pointer_move(n->frame.center());
         h.settle();
       }},
  };
  const ConversationsActions list_actions;
  // Returns a builder that outlives this call, so it copies the list and the query. Only
  // list_actions is held by reference, and it lives as long as the test.
  auto list = [&](std::vector<Conversation> all, std::string query) {
    return [all, query, &list_actions] {
      return ConversationsList(ConversationsValue{all, "c2", kNow}, list_actions,
                               ui::State<std::string>::detached(query));
    };
  };
  cells.push_back({"conversations, empty store", list({}, ""), {}});
  cells.push_back({"conversations, nothing matches", list(conversations(), "  xyz"), {}});
  // Differs from the title "Água do escritório" in both case and accent, so this cell shows how
  // the filter treats the two.
  cells.push_back({"conversations, \"AGUA\"", list(conversations(), "AGUA"), {}});
  cells.push_back({"conversations, row c3 hovered", list(conversations(), ""), [](CardHost& h) {
                     auto f = h.rt.frame_of("row.c3");
                     ASSERT_TRUE(f);
                     h.rt.pointer_move({f->x + 40, f->center().y});
                     h.settle();
                   }});

  constexpr int kColumns = 2;
  // Each cell is 636 × 280: the view with 10 points on either side, 22 above it for the caption
  // and 8 below.
  const double cell_w = kTab.width + 20, cell_h = kTab.height + 30;
  // Rounds up so that an odd last cell gets its own row: 11 cells in 2 columns give 12 / 2 = 6
  // rows.
  const int rows = int(cells.size() + kColumns - 1) / kColumns;
  auto sheet =
      ui::OffscreenImage::create({cell_w * kColumns, cell_h * rows}, 1, ui::Color::rgb(0.12, 0.12, 0.14));
  ASSERT_TRUE(sheet);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // The shots share one scheduler, whose clock moves on a second with each of them. The ages do
    // not change, because the wall clock is fixed.
    auto image = shot(sched, cells[i].view, kTab, cells[i].prepare);
    ASSERT_TRUE(image) << cells[i].caption;
    // Fills the sheet row by row: i = 3 is column 1 of row 1, so its view starts at x = 636 + 10 =
    // 646 and y = 280 + 22 = 302.
    const double x = double(i % kColumns) * cell_w + 10, y = double(i / kColumns) * cell_h + 22;
    ui::Canvas c = sheet->canvas();
    c.draw_text(cells[i].caption, ui::TextStyle{.font = ui::Font::system(11), .color = ui::Color::white(0.7)},
                {x, y - 16}, ui::UnitPoint::top_leading());
    c.draw_image(image->to_image(), ui::Rect{x, y, kTab.width, kTab.height});
  }
  const std::filesystem::path out = std::filesystem::path(QV_NOTCH_TEST_OUT) / "tabs_sheet.png";
  // The output folder may not exist yet on a fresh build, and the PNG is written straight into it.
  std::filesystem::create_directories(out.parent_path());
  EXPECT_TRUE(sheet->write_png(out.string()));
}

}  // namespace
}  // namespace qv::notch
