// One contact sheet of every card in its states, drawn offscreen on the panel's black: the question card
// with 1, 2 and 4 options and a long question, the picture card loading and loaded (fitted and filling),
// the file and artifact cards, the code card small and big with long lines, the live detail running, done,
// with a failed step and without steps, and the progress bar at 0, 0.375, 1 and 1.5.
#include <gtest/gtest.h>

#include "card_fixture.h"
#include "card_host.h"
#include "live_detail.h"
#include "media_cards.h"
#include "panel_kit.h"
#include "question_card.h"
#include "store_fixture.h"
#include "vesk_orb_view.h"

using namespace qv::notch;
using qv::notch::card_testing::CardHost;
using qv::notch::card_testing::picture_png;
using qv::ui::View;

namespace {

// The caption sits above a box of exactly `w` by `h`, with the card pinned to its top left corner,
// so a card smaller than its box shows its own size. The padding adds 8 on each side: a 320 wide
// card makes a cell 336 wide.
View cell(const std::string& caption, View card, double w, double h) {
  return qv::ui::vstack(qv::ui::HAlign::leading, 4,
                        {qv::ui::text(caption).font(qv::ui::Font::system(10)).foreground(Ink::faint()),
                         card.frame(w, h, qv::ui::Alignment::top_leading())})
      .padding(8);
}

class CardSheet : public StoreTest {};

}  // namespace

// The checks cover only that the pictures arrive and that the sheet is drawn and written. Nothing
// compares it with a reference image, so a wrong colour or layout shows only to someone who looks
// at the PNG.
TEST_F(CardSheet, EveryCardStateOnOneSheet) {
  // The session is seeded before the store is made, so that the store starts signed in.
  seed_session("dono");
  embedded = false;
  make_store();
  ASSERT_TRUE(until_round_done());
  // Only this picture is given to the server; "falta.png" is not, so the loading cell has none to
  // show. At 3:1 it differs from its 150 × 100 frames: fitted it is 150 × 50, filling it is 300 ×
  // 100 and cut to the frame. The ellipse covers the centre in both.
  vesk.set_media("c1", "grafico.png", picture_png(300, 100));
  qv::sys::RecordingClipboard clipboard;
  qv::ui::ImageDecoder decoder(sched);
  const CardServices services{sched, *store, workspace, clipboard, decoder};

  const VoiceQuestion q1{"a", {{"Limpar a pasta?", {"Sim, limpa agora"}, false}}};
  const VoiceQuestion q2{"b",
                         {{"Qual formato?", {"PDF", "Planilha com as colunas de custo e prazo"}, false}}};
  const VoiceQuestion q4{
      "c",
      {{"Quais arquivos entram no relatório?", {"vendas.csv", "metas.xlsx", "notas.md", "fotos"}, true}}};
  const VoiceQuestion qlong{"d",
                            {{"Antes de eu continuar com a migração do banco de dados de produção, você quer "
                              "que eu faça um backup completo "
                              "agora, mesmo que isso leve uns vinte minutos?",
                              {"Sim", "Não"},
                              false},
                             {"E depois?", {"Avisar no chat"}, true}}};
  // Twelve lines of 91 or 92 characters, far too long for a card 320 wide; the number at the end
  // tells them apart.
  std::string long_code;
  for (int i = 1; i <= 12; ++i)
    long_code +=
        "SELECT id, nome, email, criado_em FROM clientes WHERE regiao = 'sul' AND ativo = true; -- " +
        std::to_string(i) + "\n";
  // The second step is not done. The finished detail below uses this same list, so it also shows
  // how an open step looks once the turn is over.
  std::vector<Step> steps{{"1", "Busca na web", true, false}, {"2", "Github · List issues", false, false}};
  std::vector<Step> failed{{"1", "Busca na web", true, false}, {"2", "Planilha", true, true}};
  std::string answer =
      "**Resumo**: encontrei `3` problemas no deploy.\n\n1. O *cache* não expira\n2. Veja "
      "[o painel](https://vesk.example/painel)\n\n```sql\nSELECT 1;\n```\n";
  // Steps and text are taken by value and then moved: two cells share `steps` and `answer`, and
  // each rebuild needs them intact.
  auto live = [](qv::MascotState orb, std::string title, bool running, std::vector<Step> s,
                 std::string text) {
    return LiveDetail(LiveDetailValue{orb, std::move(title), running, std::move(s), std::move(text)}, {});
  };

  // The host calls this again on each rebuild, so both lists are built anew and can be moved into
  // the grids. It captures by reference, which holds because everything it uses is declared before
  // the host and outlives it.
  auto root = [&] {
    std::vector<View> cards{
        cell("pergunta, 1 opção", QuestionCard(q1, {}), 320, 130),
        cell("pergunta, 2 opções", QuestionCard(q2, {}), 320, 130),
        cell("pergunta, 4 opções (múltipla)", QuestionCard(q4, {}), 320, 200),
        cell("pergunta longa, 2 itens", QuestionCard(qlong, {}), 320, 240),
        cell("imagem carregando", AuthImage(services, "c1", "falta.png", true).frame(150, 100), 320, 100),
        cell("imagem, fit", AuthImage(services, "c1", "grafico.png", true).frame(150, 100).id("fit"), 320,
             100),
        cell("imagem, fill",
             AuthImage(services, "c1", "grafico.png", false).frame(150, 100).clipped().id("fill"), 320, 100),
        cell("arquivo", FileCard(services, "relatorio-trimestral-final.pdf", "c1").frame(200, 150), 320, 150),
        cell("artefato sem título", ArtifactCard(services, "r1", std::nullopt).frame(260, 120), 320, 120),
        cell("artefato, título longo",
             ArtifactCard(
                 services, "r2",
                 std::string("Painel de vendas do trimestre com metas, custos, prazos e um título que "
                             "não cabe em duas linhas de jeito nenhum"))
                 .frame(260, 130),
             320, 130),
        cell("código pequeno, linhas longas", CodeCard(services, "sql", long_code, false), 320, 130),
        cell("código grande", CodeCard(services, "", long_code, true).fixed_size(false, true), 320, 260),
        cell("barra 0 / 0.375 / 1 / 1.5",
             qv::ui::vstack(qv::ui::HAlign::leading, 10,
                            {ProgressBar(0, VeskOrbView::green()).frame(280, std::nullopt),
                             ProgressBar(0.375, VeskOrbView::green()).frame(280, std::nullopt),
                             ProgressBar(1, VeskOrbView::green()).frame(280, std::nullopt),
                             ProgressBar(1.5, VeskOrbView::green()).frame(280, std::nullopt)}),
             320, 60),
    };
    std::vector<View> wide{
        cell("ao vivo: rodando", live(qv::MascotState::thinking, "", true, steps, answer), 660, 220),
        cell("ao vivo: pronto", live(qv::MascotState::done, "Deploy de sexta", false, steps, answer), 660,
             220),
        cell("ao vivo: passo com erro",
             live(qv::MascotState::error, "Planilhas", false, failed, "Não consegui."), 660, 220),
        cell("ao vivo: sem passos", live(qv::MascotState::answering, "", true, {}, ""), 660, 220),
    };
    return qv::ui::vstack(qv::ui::HAlign::leading, 0,
                          {qv::ui::vgrid(3, 0, 0, std::move(cards)), qv::ui::vgrid(2, 0, 0, std::move(wide))})
        .background(qv::ui::color(qv::ui::Color::black()));
  };
  // Three cells of 336 need 1008 and two of 676 need 1352, so 1380 holds both grids. Wider cells
  // or more rows need a larger size here.
  CardHost h(sched, root, {1380, 1900});
  // Drawn at scale 1, a point is a pixel. The ellipse has red 1 and blue 0.2, the rest of the
  // picture red 0.2 and blue 0.9, and the background is black, so only the loaded picture's middle
  // passes.
  auto yellow_at = [&](const std::string& id) {
    const auto c = render(h.rt, 1, qv::ui::Color::black())
                       ->pixel(int(h.rt.frame_of(id)->mid_x()), int(h.rt.frame_of(id)->mid_y()));
    return c.red > 0.9 && c.blue < 0.4;
  };
  ASSERT_TRUE(run_until([&] {
    h.rt.update();
    return yellow_at("fit") && yellow_at("fill");
  })) << "both pictures arrive";
  // The fixture settles first, then the host runs what is ready and updates, so the final drawing
  // includes those changes.
  settle();
  h.settle();
  auto img = render(h.rt, 1, qv::ui::Color::black());
  ASSERT_TRUE(img);
  ASSERT_TRUE(img->write_png(QV_NOTCH_TEST_OUT "/cards_sheet.png"));
}
