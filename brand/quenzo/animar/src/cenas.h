// The tool's scenes by name: each scene file registers how it renders its frames, and `--cena NAME` finds it
// here. A scene draws its frames in order on the calling thread and hands each one to `Quadros`.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quadros.h"
#include "qv/ui/canvas.h"
#include "qv/ui/color.h"

namespace qv::quenzo::animar {

struct CenaOpcoes {
  double largura = 0;  // "--largura", or the scene's default
  double fps = 30;     // positive and finite
  ui::Color fundo;     // the background behind every frame
};

// Renders all frames of a scene into `quadros`, stopping early when `add` returns false.
using CenaRender = std::function<void(const CenaOpcoes&, Quadros&)>;

// A frame's size in points (drawn at scale 1) for a "--largura".
using CenaTamanho = std::function<ui::Size(double largura)>;

struct Cena {
  std::string nome;
  double largura_padrao = 900;
  double segundos = 0;  // the scene's length, which with the frame rate gives its frame count
  CenaTamanho tamanho;
  CenaRender render;
};

// A static object of this type in a scene's source file adds the scene to the tool:
//   static const RegistroCena registro{"esqueleto", 900, CenaEsqueleto::duracao, tamanho, render_esqueleto};
struct RegistroCena {
  RegistroCena(std::string nome, double largura_padrao, double segundos, CenaTamanho tamanho,
               CenaRender render);
};

// The registered scene of that exact name, or nullptr.
const Cena* cena_registrada(std::string_view nome);

// The loop of the scenes the tool times itself: t = 0, then t += 1/fps (an accumulated sum) while
// t < segundos, as many frames as quadros_do_trecho counts (none past its limit); each frame is an image of
// `tamanho` points at scale 1 on `fundo`, drawn by `desenha(canvas, t, dt)` with dt = 1/fps and handed to
// `quadros`. Stops at the first failed frame.
void render_cronometrada(double segundos, ui::Size tamanho, const CenaOpcoes& opcoes, Quadros& quadros,
                         const std::function<void(ui::Canvas&, double t, double dt)>& desenha);

}  // namespace qv::quenzo::animar
