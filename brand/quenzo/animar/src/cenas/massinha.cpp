// The clay scenes render their frames themselves: frame i shows time i / fps, a count fixed up front.
#include "cenas/massinha.h"

#include <cmath>

#include "animar.h"
#include "cenas.h"
#include "cenas/cena_massinha_view.h"

namespace qv::quenzo::animar {

// The limits are tested before the cast, since converting a double that int64 cannot hold is
// undefined. NaN would pass both comparisons, hence isfinite.
std::optional<std::int64_t> quadros_da_massinha(double segundos, double fps) {
  const double exact = segundos * fps;
  // Past the tool's limit of frames such a rate is no real request.
  if (!std::isfinite(exact) || exact < 0 || exact > static_cast<double>(max_quadros)) return std::nullopt;
  return static_cast<std::int64_t>(std::round(exact));  // halves away from zero
}

namespace {

std::int64_t render_massinha(bool toque, const CenaOpcoes& o, Quadros& quadros) {
  const std::optional<std::int64_t> n =
      quadros_da_massinha(toque ? kMassinhaToqueSegundos : kMassinhaSegundos, o.fps);
  // Returns before adding any frame.
  if (!n) return 0;
  const double h = 1 / o.fps;
  CenaMassinha cena;
  for (std::int64_t i = 0; i < *n; ++i) {
    // Computed from the index rather than summed, so rounding errors do not build up over the
    // scene.
    const double t = static_cast<double>(i) * h;
    const CenaMassinhaView view{toque ? cena.quadro_toque(t, h) : cena.quadro(t, h), o.largura};
    Result<ui::OffscreenImage> image = ui::OffscreenImage::create(view.frame_size(), 1, o.fundo);
    if (image.ok()) {
      ui::Canvas canvas = image->canvas();
      view.paint(canvas);
    }
    // An image that could not be created is still handed over: add records the gap at its index
    // and returns false, which ends the loop.
    if (!quadros.add(image)) break;
  }
  // This is the planned count, even when the loop stopped early.
  return *n;
}

}  // namespace

std::int64_t render_cena_massinha(const CenaOpcoes& opcoes, Quadros& quadros) {
  return render_massinha(false, opcoes, quadros);
}

std::int64_t render_cena_massinha_toque(const CenaOpcoes& opcoes, Quadros& quadros) {
  return render_massinha(true, opcoes, quadros);
}

static ui::Size tamanho_massinha(double largura) {
  return CenaMassinhaView{{}, largura}.frame_size();
}

// The lambda drops the returned count; main takes quadros.count() instead.
static const RegistroCena registro_massinha{
    "massinha", 900, kMassinhaSegundos, tamanho_massinha,
    [](const CenaOpcoes& o, Quadros& q) { render_cena_massinha(o, q); }};
static const RegistroCena registro_massinha_toque{
    "massinha-toque", 900, kMassinhaToqueSegundos, tamanho_massinha,
    [](const CenaOpcoes& o, Quadros& q) { render_cena_massinha_toque(o, q); }};

}  // namespace qv::quenzo::animar
