// Frames of the scenes "desafio" and "esqueleto" at the tool's defaults held to stored pictures of the same
// frames (referencias/), drawn before the frames were made cheaper to draw: a change of how a frame reaches
// the pixels may move an antialiased edge or resample the soft shadow by a fraction of a pixel, never more.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "../../motores/motor1/tests/image_difference.h"
#include "cenas.h"
#include "cenas/desafio.h"
#include "cenas/esqueleto.h"
#include "qv/ui/offscreen.h"

namespace {

using namespace qv::quenzo::animar;
namespace fs = std::filesystem;

const fs::path references = QV_REFERENCES_DIR;

// Frame `index` of a scene at 30 frames per second: every frame before it is computed, in order, as the
// scenes' springs need, and `desenha(canvas, t, dt)` draws it when the canvas is given.
std::vector<std::uint32_t> frame(const char* nome, std::int64_t index,
                                 const std::function<void(qv::ui::Canvas*, double, double)>& quadro) {
  const Cena* cena = cena_registrada(nome);
  EXPECT_NE(cena, nullptr);
  if (!cena) return {};
  auto image = qv::ui::OffscreenImage::create(cena->tamanho(cena->largura_padrao), 1,
                                              qv::ui::Color::rgb8(0x15, 0x16, 0x1A));
  EXPECT_TRUE(image.ok());
  if (!image.ok()) return {};
  const double dt = 1.0 / 30;
  double t = 0;
  for (std::int64_t i = 0; i < index; ++i, t += dt) quadro(nullptr, t, dt);
  qv::ui::Canvas canvas = image->canvas();
  quadro(&canvas, t, dt);
  return image->argb();
}

TEST(CenaReferencias, FramesStayWithinAnEdgesAntialiasingOfTheStoredOnes) {
  // No channel (of 255) further than kFar, and at most a thousandth of the picture's drawn pixels further
  // than kNear.
  constexpr int kNear = 8;
  constexpr int kFar = 24;
  struct Case {
    const char* cena;
    std::int64_t index;
  };
  // Riding the rocket with both shadows; the headphones coming; the heart with both arms in front.
  const Case cases[] = {{"desafio", 300}, {"desafio", 380}, {"esqueleto", 300}};
  for (const Case& c : cases) {
    char name[64];
    std::snprintf(name, sizeof name, "%s-f%05lld.png", c.cena, static_cast<long long>(c.index));
    SCOPED_TRACE(name);
    std::vector<std::uint32_t> drawn;
    if (std::string(c.cena) == "desafio") {
      CenaDesafio cena;
      drawn = frame(c.cena, c.index, [&](qv::ui::Canvas* canvas, double t, double dt) {
        const Quadro q = cena.quadro(t, dt);
        if (canvas) CenaView{q, cena_registrada("desafio")->largura_padrao / 1000}.paint(*canvas);
      });
    } else {
      CenaEsqueleto cena;
      drawn = frame(c.cena, c.index, [&](qv::ui::Canvas* canvas, double t, double dt) {
        const CenaEsqueleto::Q q = cena.quadro(t, dt);
        if (canvas) CenaEsqueletoView{q, cena_registrada("esqueleto")->largura_padrao}.paint(*canvas);
      });
    }
    const auto stored = qv::quenzo::testing::stored_pixels(references / name);
    ASSERT_FALSE(stored.empty());
    const auto d = qv::quenzo::testing::image_difference(drawn, stored, kNear);
    EXPECT_LE(d.largest, kFar);
    EXPECT_LE(double(d.over), 0.001 * double(d.figure) + 1) << d.over << " of " << d.figure;
    EXPECT_GT(d.figure, stored.size() / 10) << "the frame is missing";
  }
}

}  // namespace
