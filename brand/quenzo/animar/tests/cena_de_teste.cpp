// A small scene under the name "desafio" for the tool's end-to-end tests of scene mode, linked into a test
// build of the tool that carries no other scene: 0.5 s of a sparkle crossing the scene canvas.
#include "cena.h"
#include "cenas.h"

namespace qv::quenzo::animar {

static const RegistroCena registro{
    "desafio", 100, 0.5,
    [](double largura) {
      return ui::Size{largura, 0.8 * largura};
    },
    [](const CenaOpcoes& o, Quadros& q) {
      const double escala = o.largura / 1000;
      render_cronometrada(0.5, {o.largura, 0.8 * o.largura}, o, q, [&](ui::Canvas& canvas, double t, double) {
        Quadro quadro;
        quadro.origem = {200, 100};
        quadro.frente.push_back(cmd::Brilho{{100 + 1000 * t, 300}, 0.5});
        CenaView{quadro, escala}.paint(canvas);
      });
    }};

}  // namespace qv::quenzo::animar
