// Rendering the clay scenes "massinha" and "massinha-toque" into the tool's frames.
#pragma once

#include <cstdint>
#include <optional>

#include "cenas.h"
#include "quadros.h"

namespace qv::quenzo::animar {

// round(segundos * fps), halves away from zero; nothing for a count that is negative, not finite or too
// large to render.
std::optional<std::int64_t> quadros_da_massinha(double segundos, double fps);

// Renders every frame in order at opcoes.largura pixels wide (the height follows the artwork's 545 x 580)
// and hands each to `quadros`, stopping at the first that fails. The result is the scene's frame count.
std::int64_t render_cena_massinha(const CenaOpcoes& opcoes, Quadros& quadros);
std::int64_t render_cena_massinha_toque(const CenaOpcoes& opcoes, Quadros& quadros);

}  // namespace qv::quenzo::animar
