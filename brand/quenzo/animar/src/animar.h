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
// Lower case by Unicode rules ("DANÇAR" → "dançar"), the whole text, NULs included. Text that is not UTF-8
// has only its ASCII letters lowered.
std::string lower(std::string_view text);
// Only the ASCII letters lowered; any other byte kept as it is.
std::string ascii_lower(std::string_view text);
// A name from a script as a message shows it: control characters as \u00XX, so the message stays one line.
std::string shown(std::string_view name);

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
// A script from its JSON text; nothing, and the reason in `error`, when the text is not one.
std::optional<Roteiro> parse_roteiro(std::string_view text, std::string& error);
// How many times "--loop" plays the script: its value when it is 2 or more, else 1.
std::int64_t loop_copies(std::optional<std::int64_t> loop);
double nivel_simulado(double x);

// What a run may ask for, checked before any frame is drawn:
// - at most a day of video at 60 frames per second;
inline constexpr std::int64_t max_quadros = std::int64_t{24} * 60 * 60 * 60;
// - at least a frame a minute (also what keeps a spring's substeps small: 240 per second of step);
inline constexpr double min_fps = 1.0 / 60;
// - frame sides of at least one pixel and at most H.264's largest frame (its highest levels: 8192 pixels a
//   side, 139264 macroblocks of 16 × 16 pixels, that is 8192 × 4352); cairo takes up to 32767 a side.
inline constexpr int max_lado = 8192;
inline constexpr std::int64_t max_macroblocos = 139264;
// The message that refuses "--fps" or an oversized run of frames.
inline constexpr std::string_view longo_demais =
    "vídeo longo demais: mais de 5184000 quadros (no máximo 24 horas a 60 quadros por segundo)";

// The frames of a span of `segundos` played at `fps`: t = 0, then t += 1/fps (an accumulated sum) while
// t < segundos. 0 for a span that is not positive; nothing when that is more than max_quadros.
std::optional<std::int64_t> quadros_do_trecho(double segundos, double fps);
// The refusal of a frame of `points` drawn at `scale`: `uso` when a side is under one pixel or not a
// number, a message naming the limits when it is larger than a video takes; nothing when it fits.
std::optional<std::string> recusa_quadro(ui::Size points, double scale, std::string_view uso);

struct Frame {
  MascotState state;
  MascotRig rig;
  std::int64_t index;
};
// Plays the script `copias` times through `brain`, handing every frame to `draw` (which may stop the run
// by returning false); the frame index runs on across the copies. Returns the number of frames played, or
// the message of the failure in `error`.
std::int64_t play(const Roteiro& roteiro, double fps, std::int64_t copias, MascotBrain& brain,
                  const std::function<bool(const Frame&)>& draw, std::string& error);

// What playing the script `copias` times at `fps` would give, found without a brain or a drawing: the
// frame count, or in `erro` the failure playback would meet (a name it does not know, or more frames than
// max_quadros). Every failure of `play` is found here first.
struct Plano {
  std::int64_t quadros = 0;
  std::string erro;
};
Plano plan(const Roteiro& roteiro, double fps, std::int64_t copias);

// Script mode's picture of a frame: the mascot view at `tamanho` points in that pose, padded by 0.08 ×
// tamanho on every side, on `fundo`, at scale 2.
Result<ui::OffscreenImage> roteiro_frame(const Frame& f, double tamanho, ui::Color fundo);
// Its size in points (drawn at scale 2).
ui::Size roteiro_frame_size(double tamanho);
inline constexpr double roteiro_scale = 2;

// The encoder's argument list (starting with "ffmpeg") for a format, or nothing when it is not supported.
struct Encoding {
  std::string format;
  double fps = 30;
  std::string pattern;
  std::string output;
  bool transparent = false;
  std::string pad_color;  // script mode's pad colour (pad_color_text); empty for scene mode's plain pad
  bool scene = false;
};
std::optional<std::vector<std::string>> encoder_args(const Encoding& e);
// The background the tool parsed, as the encoder's pad colour: "0xRRGGBB", or "0x00000000" when
// transparent. Never the "--fundo" text itself, which would reach the encoder's filter graph.
std::string pad_color_text(ui::Color fundo, bool transparent);
// The extension of a path, as the encoder table is looked up by it (ASCII letters lowered).
std::string extension(const std::string& path);
// Scene mode encodes H.264 whatever the extension: the extensions whose files hold it.
bool scene_format(const std::string& format);
std::string frame_name(std::int64_t index);

}  // namespace qv::quenzo::animar
