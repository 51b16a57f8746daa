// The scenes "desafio" and "esqueleto" as the tool runs them: frame counts at 30 frames per second, frame
// sizes from the width option, and a contact sheet of every 30th frame written into the build tree
// (test_out/contact_sheet_<scene>.png) for a look after a change.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "cenas.h"
#include "cenas/desafio.h"
#include "cenas/esqueleto.h"
#include "quadros.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/text.h"

namespace {

using namespace qv::quenzo;
using namespace qv::quenzo::animar;
namespace fs = std::filesystem;

const qv::ui::Color kFundo = qv::ui::Color::rgb8(0x15, 0x16, 0x1A);

fs::path pasta_limpa(const std::string& nome) {
  const fs::path p = fs::path(QV_ANIMAR_TEST_OUT) / nome;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

TEST(CenasDesafioEsqueleto, FrameCountsAndSizesFromTheWidth) {
  struct Case {
    const char* cena;
    double largura_padrao;
    double fps;
    double largura;
    std::int64_t quadros;
    int w, h;
  };
  const Case cases[] = {
      {"desafio", 1120, 30, 100, 522, 100, 80},
      {"esqueleto", 900, 30, 90, 481, 90, 96},  // 90 × 580 / 545 = 95.8, rounded up
      // 0.1 added 174 times falls just short of 17.4: the accumulated time gives one frame more than 17.4
      // × 10.
      {"desafio", 1120, 10, 55, 175, 55, 44},
      {"esqueleto", 900, 12, 200, 192, 200, 213},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cena) + " " + std::to_string(c.fps));
    const Cena* cena = cena_registrada(c.cena);
    ASSERT_NE(cena, nullptr);
    EXPECT_EQ(cena->largura_padrao, c.largura_padrao);
    const fs::path pasta = pasta_limpa(std::string("quadros_") + c.cena);
    std::int64_t n = 0;
    {
      Quadros quadros(pasta, 2);
      cena->render({c.largura, c.fps, kFundo}, quadros);
      EXPECT_FALSE(quadros.finish());
      n = quadros.count();
    }
    EXPECT_EQ(n, c.quadros);
    char last[32];
    std::snprintf(last, sizeof last, "f%05lld.png", static_cast<long long>(c.quadros - 1));
    EXPECT_TRUE(fs::exists(pasta / last));
    auto first = qv::ui::Image::from_file((pasta / "f00000.png").string());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixel_width(), c.w);
    EXPECT_EQ(first->pixel_height(), c.h);
    fs::remove_all(pasta);
  }
}

// Every 30th frame of a scene at `fps` in a grid of `cols` columns, each cell `cell` points, labelled with
// its time. `desenha(canvas, t, dt)` computes the frame (every frame, in order) and draws it when asked.
void contact_sheet(const std::string& nome, double segundos, qv::ui::Size cell,
                   const std::function<void(qv::ui::Canvas*, double, double)>& quadro) {
  const double fps = 30;
  int total = 0;
  for (double t = 0; t < segundos; t += 1 / fps) ++total;
  const int shown = (total + 29) / 30;
  const int cols = 6;
  const int rows = (shown + cols - 1) / cols;
  auto sheet = qv::ui::OffscreenImage::create({cols * cell.width, rows * cell.height}, 1, kFundo);
  ASSERT_TRUE(sheet);
  int i = 0;
  for (double t = 0; t < segundos; t += 1 / fps, ++i) {
    if (i % 30 != 0) {
      quadro(nullptr, t, 1 / fps);
      continue;
    }
    const int k = i / 30;
    qv::ui::Canvas c = sheet->canvas();
    c.translate((k % cols) * cell.width, (k / cols) * cell.height);
    c.clip(qv::ui::Path::rect({0, 0, cell.width, cell.height}));
    quadro(&c, t, 1 / fps);
    char label[32];
    std::snprintf(label, sizeof label, "%.1f s", t);
    qv::ui::TextStyle style;
    style.color = qv::ui::Color::white(0.7);
    c.draw_text(qv::ui::AttributedString(label), style, {6, 4}, qv::ui::UnitPoint::top_leading());
    c.stroke(qv::ui::Path::rect({0, 0, cell.width, cell.height}), qv::ui::Color::white(0.15), 1);
  }
  const fs::path out = fs::path(QV_ANIMAR_TEST_OUT) / ("contact_sheet_" + nome + ".png");
  ASSERT_TRUE(sheet->write_png(out));
  EXPECT_EQ(i, total);
}

TEST(CenasDesafioEsqueleto, ContactSheets) {
  {
    CenaDesafio cena;
    const double escala = 0.32;
    contact_sheet("desafio", CenaDesafio::duracao, {320, 256}, [&](qv::ui::Canvas* c, double t, double dt) {
      const Quadro q = cena.quadro(t, dt);
      if (c) CenaView{q, escala}.paint(*c);
    });
  }
  {
    CenaEsqueleto cena;
    contact_sheet("esqueleto", CenaEsqueleto::duracao, {240, 256},
                  [&](qv::ui::Canvas* c, double t, double dt) {
                    const auto q = cena.quadro(t, dt);
                    if (c) CenaEsqueletoView{q, 240}.paint(*c);
                  });
  }
}

}  // namespace
