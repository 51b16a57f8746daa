/*
 * Keeps one process-wide list of scenes, which registration appends to and lookup searches by
 * name, and runs the frame loop that draws each frame into a fresh image.
 */
#include "cenas.h"

#include <algorithm>
#include <memory>

#include "animar.h"

namespace qv::quenzo::animar {

namespace {
// Filled by the scenes' static registrations before main runs; read-only afterwards.
std::vector<Cena>& registro() {
  // A function-local static is built on first use, so a registration in another source file can
  // run before any other initialisation here.
  static std::vector<Cena> cenas;
  return cenas;
}
}  // namespace

RegistroCena::RegistroCena(std::string nome, double largura_padrao, double segundos, CenaTamanho tamanho,
                           CenaRender render) {
  registro().push_back({std::move(nome), largura_padrao, segundos, std::move(tamanho), std::move(render)});
}

const Cena* cena_registrada(std::string_view nome) {
  const auto& cenas = registro();
  const auto it = std::find_if(cenas.begin(), cenas.end(), [&](const Cena& c) { return c.nome == nome; });
  // Points into the vector, so it stays valid only while no further scene is added.
  return it == cenas.end() ? nullptr : &*it;
}

void render_cronometrada(double segundos, ui::Size tamanho, const CenaOpcoes& opcoes, Quadros& quadros,
                         const std::function<void(ui::Canvas&, double t, double dt)>& desenha) {
  const double dt = 1 / opcoes.fps;
  const std::int64_t n = quadros_do_trecho(segundos, opcoes.fps).value_or(0);
  double t = 0;
  for (std::int64_t i = 0; i < n; ++i, t += dt) {
    auto image = ui::OffscreenImage::create(tamanho, 1, opcoes.fundo);
    if (image) {
      ui::Canvas canvas = image->canvas();
      desenha(canvas, t, dt);
    }
    // Reached for a failed image too, so the empty result is handed over and the answer decides
    // whether to go on.
    if (!quadros.add(image)) return;
  }
}

}  // namespace qv::quenzo::animar
