// The animation tool's pieces: options, colours, scripts and their playback, and the encoder's arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mascot_brain.h"
#include "mascot_state.h"
#include "qv/ui/color.h"
#include "qv/ui/offscreen.h"

namespace qv::quenzo::animar {

inline constexpr std::string_view uso_roteiro =
    "uso: quenzo-animar --roteiro demo|<arquivo.json> --out saida.mp4|.gif|.webm|.mov|pasta/ [--tamanho 512] "
    "[--fps 30] [--fundo \"#15161A\"|transparente] [--seed 42] [--loop N]";
inline constexpr std::string_view uso_cena =
    "uso: quenzo-animar --cena desafio|esqueleto|massinha|massinha-toque --out cena.mp4";

// The word after the first word equal to `name` (the program path included), unchanged.
std::optional<std::string> arg(std::span<const std::string> words, std::string_view name);
// Number options: a text that is not wholly a number gives nothing.
std::optional<double> parse_double(const std::optional<std::string>& text);
std::optional<std::int64_t> parse_int(const std::optional<std::string>& text);
std::optional<std::uint64_t> parse_uint(const std::optional<std::string>& text);
// "#RRGGBB" (spaces and tabs around it, the "#" optional) as an opaque colour.
std::optional<ui::Color> cor(std::string_view text);
// A number as the tool writes it: the shortest text that reads back, always with a fraction ("30.0").
std::string number_text(double value);
// Lower case by Unicode rules ("DANÇAR" → "dançar").
std::string lower(std::string_view text);

struct Acao {
  double em = 0;
  std::string acao;
};
struct Trecho {
  std::string estado;
  double segundos = 0;
  std::vector<Acao> acoes;
};
using Roteiro = std::vector<Trecho>;

std::optional<Roteiro> preset(std::string_view name);
std::optional<int> acao_raw(std::string_view name);  // the action table, by lower-cased name
// A preset by name, else the JSON file at that path. On failure `error` holds the message to print.
std::optional<Roteiro> load_roteiro(const std::string& value, std::string& error);
Roteiro repeat(const Roteiro& roteiro, std::optional<std::int64_t> loop);
double nivel_simulado(double x);

struct Frame {
  MascotState state;
  MascotRig rig;
  std::int64_t index;
};
// Plays the script through `brain`, handing every frame to `draw` (which may stop the run by returning
// false). Returns the number of frames played, or the message of the failure in `error`.
std::int64_t play(const Roteiro& roteiro, double fps, MascotBrain& brain,
                  const std::function<bool(const Frame&)>& draw, std::string& error);

// Script mode's picture of a frame: the mascot view at `tamanho` points in that pose, padded by 0.08 ×
// tamanho on every side, on `fundo`, at scale 2.
Result<ui::OffscreenImage> roteiro_frame(const Frame& f, double tamanho, ui::Color fundo);

// The encoder's argument list (starting with "ffmpeg") for a format, or nothing when it is not supported.
struct Encoding {
  std::string format;
  double fps = 30;
  std::string pattern;
  std::string output;
  bool transparent = false;
  std::string pad_color;  // script mode's "--fundo" text; empty for scene mode's plain pad
  bool scene = false;
};
std::optional<std::vector<std::string>> encoder_args(const Encoding& e);
// The "--fundo" text as the encoder's pad colour ("#" becomes "0x").
std::string pad_color_text(const std::string& fundo, bool transparent);
// The extension of a path, as the encoder table is looked up by it (lower-cased).
std::string extension(const std::string& path);
std::string frame_name(std::int64_t index);

}  // namespace qv::quenzo::animar
