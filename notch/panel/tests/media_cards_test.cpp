// The media cards: the code card's copy button on the manual clock, its code area, the artifact and file
// cards' addresses, and AuthImage against the fake Vesk server (a picture, an error, an oversized picture,
// names that try to leave the media path, a new name while a picture shows).
#include "media_cards.h"

#include <gtest/gtest.h>

#include "card_fixture.h"
#include "card_host.h"
#include "store_fixture.h"

using namespace qv::notch;
using namespace std::chrono_literals;
using qv::notch::card_testing::CardHost;
using qv::notch::card_testing::CardTest;
using qv::notch::card_testing::png_bytes;

namespace {

class MediaCards : public CardTest {};

}  // namespace

TEST_F(MediaCards, CopyShowsCopiadoUntilTheFirstPressHasWaitedItsOwn) {
  CardHost h(sched, [&] { return CodeCard(services(), "", "SELECT 1;", false); }, {300, 140});
  EXPECT_TRUE(h.shows("código"));
  EXPECT_TRUE(h.shows("Copiar"));
  ASSERT_TRUE(h.click("copy"));
  EXPECT_EQ(clipboard.sets, std::vector<std::string>{"SELECT 1;"});
  EXPECT_TRUE(h.shows("Copiado"));
  advance(1s);
  h.settle();
  ASSERT_TRUE(h.click("copy"));
  EXPECT_EQ(clipboard.sets.size(), 2u);
  advance(499ms);
  h.settle();
  EXPECT_TRUE(h.shows("Copiado")) << "1.499 s after the first press";
  advance(1ms);
  h.settle();
  EXPECT_TRUE(h.shows("Copiar")) << "the first press's wait ended, 0.5 s after the second press";
  advance(1s);
  h.settle();
  EXPECT_TRUE(h.shows("Copiar")) << "the second press's end changes nothing";
}

TEST_F(MediaCards, CodeAreaIsAtMostEightyPointsUnlessBigAndNeverWraps) {
  std::string code;
  for (int i = 1; i <= 40; ++i) code += "linha " + std::to_string(i) + " " + std::string(120, 'x') + "\n";
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big" : "compact");
    // Offered 240 points, as the voice tab's focus view may be: the code is several times that.
    CardHost h(sched, [&] { return CodeCard(services(), "sql", code, big).frame(std::nullopt, 240); },
               {320, 240});
    EXPECT_TRUE(h.shows("sql"));
    const auto area = h.rt.frame_of("code").value();
    if (big)
      EXPECT_NEAR(area.max_y(), 240 - 10, 1) << "the area takes the card's height, down to its padding";
    else
      EXPECT_EQ(area.height, 80);
    EXPECT_LE(area.width, 300) << "long lines scroll sideways instead of widening the card";
    const auto lines = h.find(code, "text").value();
    h.rt.scroll(area.center(), 0, 300);
    h.settle();
    EXPECT_LT(h.find(code, "text").value().frame.y, lines.frame.y) << "the lines scroll inside the area";
    h.rt.scroll(area.center(), 0, -300);
    h.settle();
    // Dragging over the code selects it: it is selectable text.
    const qv::ui::Point from{area.x + 2, area.y + 6};
    h.rt.pointer_down(from);
    h.rt.pointer_move({from.x + 40, from.y});
    h.rt.pointer_up({from.x + 40, from.y});
    EXPECT_EQ(h.rt.selected_text().rfind("linha", 0), 0u) << h.rt.selected_text();
  }
}

TEST_F(MediaCards, ArtifactOpensThePublishedPageInTheBrowserForEveryRole) {
  struct Row {
    std::string server, id;
    std::optional<std::string> want;
  } rows[] = {
      {"https://vesk.example", "r1", "https://vesk.example/a/r1/"},
      {"https://vesk.example", "um id/com barra", "https://vesk.example/a/um%20id%2Fcom%20barra/"},
      {"https://vesk.example", "..", std::nullopt},
      {"https://vesk.example", "", std::nullopt},
      {"https://vesk.example", "?x#y", "https://vesk.example/a/%3Fx%23y/"},
  };
  for (const auto& r : rows) EXPECT_EQ(artifact_address(r.server, r.id), r.want) << r.id;

  for (bool embedded_mode : {true, false}) {
    for (std::string role : {"dono", "pessoa"}) {
      store.reset();
      seed_session(role);
      embedded = embedded_mode;
      make_store();
      ASSERT_TRUE(until_round_done());
      workspace.opened.clear();
      lines.clear();
      CardHost h(sched, [&] { return ArtifactCard(services(), "r9", std::nullopt); }, {300, 160});
      EXPECT_TRUE(h.shows("Artefato"));
      ASSERT_TRUE(h.click("open"));
      EXPECT_EQ(workspace.opened, std::vector<std::string>{vesk.origin() + "/a/r9/"}) << role;
      EXPECT_TRUE(lines.empty()) << "never through the desktop app";
    }
  }
}

TEST_F(MediaCards, FileCardOpensItsConversation) {
  CardHost h(sched, [&] { return FileCard(services(), "relatorio.pdf", "c 1"); }, {200, 160});
  EXPECT_TRUE(h.shows("relatorio.pdf"));
  ASSERT_TRUE(h.click("open"));
  EXPECT_EQ(workspace.opened, std::vector<std::string>{vesk.origin() + "/admin/chat/c%201"});
}

TEST_F(MediaCards, AuthImageLoadsThroughTheStoreAndRefusesWhatItShould) {
  const std::string blue = png_bytes(60, 30, qv::ui::Color::rgb(0, 0, 1));
  vesk.set_media("c1", "foto.png", blue);
  vesk.set_media("c1", "pasta/outra.png", png_bytes(20, 20, qv::ui::Color::rgb(1, 0, 0)));
  vesk.set_media("c1", "enorme.png", png_bytes(9000, 2, qv::ui::Color::rgb(0, 1, 0)));
  vesk.set_media("c1", "texto.png", "isto não é uma imagem");
  vesk.script("/conversations/c1/media/quebrada.png", {.status = 500, .body = "erro"});
  std::string name = "foto.png";
  CardHost h(sched, [&] { return AuthImage(services(), "c1", name, true).frame(120, 80).id("img"); },
             {120, 80});
  auto centre = [&] { return render(h.rt, 1, qv::ui::Color::black())->pixel(60, 40); };
  ASSERT_TRUE(run_until([&] {
    h.rt.update();
    return centre().blue > 0.9;
  })) << "the picture arrives";
  EXPECT_LT(centre().red, 0.1);
  // Fitted: a wide picture leaves the backdrop above and below.
  EXPECT_LT(render(h.rt, 1, qv::ui::Color::black())->pixel(60, 3).blue, 0.5);

  // A new name keeps the old picture until the new one is in.
  name = "pasta/outra.png";
  h.refresh();
  EXPECT_GT(centre().blue, 0.9) << "old picture while the new one loads";
  ASSERT_TRUE(run_until([&] {
    h.rt.update();
    return centre().red > 0.9;
  }));

  // An error reply leaves the picture as it was.
  const auto before = vesk.request_count();
  name = "quebrada.png";
  h.refresh();
  ASSERT_TRUE(run_until([&] { return vesk.request_count() > before; }));
  settle();
  h.rt.update();
  EXPECT_GT(centre().red, 0.9);

  // Too large (over 8192 pixels a side) or no picture: refused, the spinner shows.
  for (std::string refused : {"enorme.png", "texto.png"}) {
    name = "pasta/outra.png";
    h.refresh();
    ASSERT_TRUE(run_until([&] {
      h.rt.update();
      return centre().red > 0.9;
    }));
    name = refused;
    h.refresh();
    ASSERT_TRUE(run_until([&] {
      h.rt.update();
      return centre().red < 0.5;
    })) << refused;
  }

  // Names that climb out of the conversation never reach the server; "/" stays inside the media path.
  const auto sent = vesk.request_count();
  for (std::string bad : {"../../ui-prefs", "pasta/../../../x", ".."}) {
    name = bad;
    h.refresh();
  }
  settle();
  EXPECT_EQ(vesk.request_count(), sent);
  for (const auto& r : vesk.requests()) {
    if (r.path.find("/media/") == std::string::npos) continue;
    EXPECT_EQ(r.path.rfind("/admin/api/conversations/c1/media/", 0), 0u) << r.path;
    EXPECT_EQ(r.path.find(".."), std::string::npos) << r.path;
  }
  EXPECT_FALSE(vesk.requests_to("/admin/api/conversations/c1/media/pasta/outra.png").empty());

  // A double click opens the conversation; a single click does nothing.
  workspace.opened.clear();
  h.click(qv::ui::Point{60, 40});
  EXPECT_TRUE(workspace.opened.empty());
  h.click(qv::ui::Point{60, 40});
  EXPECT_EQ(workspace.opened, std::vector<std::string>{vesk.origin() + "/admin/chat/c1"});
  EXPECT_EQ(h.rt.tooltip_at({60, 40}), "Dois cliques: abrir a conversa no painel");
}
