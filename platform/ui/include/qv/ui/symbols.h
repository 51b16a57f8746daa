// The kit's symbols: our own line drawings of the named system symbols the panel uses, drawn as paths
// at any size and weight.
#pragma once

#include <string>
#include <vector>

#include "qv/ui/canvas.h"

namespace qv::ui {

// Every symbol name the kit can draw.
const std::vector<std::string>& symbol_names();
bool has_symbol(const std::string& name);
// Width over height of the symbol's box (1 for most).
double symbol_aspect(const std::string& name);
// Draws the symbol centred in `box`, as large as its height allows, with lines as heavy as `weight`.
// An unknown name draws a hollow square, so a missing drawing shows instead of vanishing.
void draw_symbol(Canvas& canvas, const std::string& name, const Rect& box, FontWeight weight,
                 const Shading& shading);

}  // namespace qv::ui
