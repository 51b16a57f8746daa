/*
 * Turns option words and a script's JSON into checked values, walks the script frame by frame, and
 * builds the pictures and the encoder's argument list. A script comes from load_roteiro, as a
 * preset or through parse_roteiro; plan measures it without drawing, and play drives a MascotBrain
 * through it. Both go through walk, so counts and failures come from the same code. The Frames
 * play hands out become images in roteiro_frame, while frame_name and encoder_args supply file
 * names and command. Failures come back as an empty result or a message; decode's exceptions end
 * in parse_roteiro.
 */
#include "animar.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "mascot_view.h"

namespace qv::quenzo::animar {

std::optional<std::string> arg(std::span<const std::string> words, std::string_view name) {
  // The first match decides, and a repeat further on is ignored. The word after it is taken as it
  // is, so "--fps --out x" gives "--out" for "--fps".
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == name) return i + 1 < words.size() ? std::optional(words[i + 1]) : std::nullopt;
  return std::nullopt;
}

std::optional<double> parse_double(const std::optional<std::string>& text) {
  // strtod would skip leading white space, so it is refused here. The cast matters: isspace is
  // undefined for a negative char, which a UTF-8 byte can be.
  if (!text || text->empty() || std::isspace(static_cast<unsigned char>((*text)[0]))) return std::nullopt;
  const char* begin = text->c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  // Refuses trailing text such as "30fps", and text with a NUL inside, where strtod stops early.
  // "inf" and "nan" do pass, so callers can receive a value that is not finite.
  if (end != begin + text->size()) return std::nullopt;
  return v;
}

template <typename T>
static std::optional<T> parse_integer(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view s = *text;
  // from_chars reads a minus sign but no plus, so one leading plus is taken off: "+42" gives 42.
  if (s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // An out-of-range value shows in ec, and leftover text such as the "x" of "12x" in p; neither
  // yields a partial number.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}
std::optional<std::int64_t> parse_int(const std::optional<std::string>& t) {
  return parse_integer<std::int64_t>(t);
}
std::optional<std::uint64_t> parse_uint(const std::optional<std::string>& t) {
  // Refuses the sign even on zero: "-0" gives nothing here, while parse_int reads it as 0.
  if (t && !t->empty() && (*t)[0] == '-') return std::nullopt;
  return parse_integer<std::uint64_t>(t);
}

std::optional<ui::Color> cor(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // Counted in bytes after the trimming and the "#", so the short form "#FFF" is refused.
  if (text.size() != 6) return std::nullopt;
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  // One byte for each channel: "#15161A" gives v = 0x15161A, hence 21, 22 and 26.
  return ui::Color::rgb8((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

std::string number_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  // Independent of the locale, so the decimal mark is a point. The shortest form of a double takes
  // at most 24 characters, so buf is large enough and ec needs no check.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, p);
  // 30 comes out as "30" and becomes "30.0". 100000 comes out as "1e+05" and stays so, since ".0"
  // after an exponent would spoil the number.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // The bytes of multi-byte UTF-8 characters lie outside A to Z and pass unchanged, whatever the
  // locale.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string lower(std::string_view text) {
  // GLib stops at the first NUL, and reads invalid UTF-8 past the end of its input: lowered piece by piece
  // between NULs, and a piece that is not UTF-8 only in its ASCII letters.
  std::string out;
  while (true) {
    const std::size_t nul = text.find('\0');
    const std::string_view piece = text.substr(0, nul);
    if (g_utf8_validate_len(piece.data(), piece.size(), nullptr)) {
      // The lowered text can differ in length from the piece, so it is appended instead of written
      // in place. GLib allocates it; it is copied into `out` before g_free releases it.
      gchar* l = g_utf8_strdown(piece.data(), static_cast<gssize>(piece.size()));
      out += l ? std::string_view(l) : piece;
      g_free(l);
    } else {
      out += ascii_lower(piece);
    }
    if (nul == std::string_view::npos) return out;
    out += '\0';
    // A NUL at the very end leaves an empty text, which takes one more round and returns, so the
    // final NUL is kept.
    text.remove_prefix(nul + 1);
  }
}

std::string shown(std::string_view name) {
  std::string out;
  for (char c : name) {
    // Where char is signed, a UTF-8 byte would be negative and pass for a control character below
    // 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {
Trecho trecho(std::string estado, double segundos, std::vector<Acao> acoes = {}) {
  return {std::move(estado), segundos, std::move(acoes)};
}
}  // namespace

// Case counts here, unlike in acao_raw: "Demo" is no preset, and load_roteiro then takes it for a
// path.
std::optional<Roteiro> preset(std::string_view name) {
  static const std::map<std::string, Roteiro, std::less<>> presets = {
      {"demo",
       {trecho("parado", 14), trecho("pensando", 5), trecho("falando", 5), trecho("pronto", 3.5),
        trecho("parado", 6), trecho("erro", 2.5), trecho("sem-conexao", 3.5), trecho("parado", 4)}},
      {"vivo", {trecho("parado", 20)}},
      {"acenando", {trecho("parado", 3, {{0.3, "acenar"}})}},
      {"pensando", {trecho("pensando", 5)}},
      {"falando", {trecho("falando", 5)}},
      {"comemorando", {trecho("pronto", 3.5)}},
      {"dormindo", {trecho("sem-conexao", 5)}},
      {"tonto", {trecho("tonto", 3)}},
      {"parado", {trecho("parado", 10, {{1.0, "olhar"}, {5.0, "tamborilar"}})}},
      {"voz-pode-falar", {trecho("pode-falar", 12, {{4.5, "batucar"}})}},
      {"voz-escutando", {trecho("escutando", 10)}},
      {"voz-pensando", {trecho("pensando", 10)}},
      {"voz-falando", {trecho("falando", 10)}},
      {"voz-mutado", {trecho("mutado", 10)}},
      {"voz-transicoes",
       {trecho("pode-falar", 4), trecho("escutando", 5), trecho("pensando", 4), trecho("falando", 5),
        trecho("pode-falar", 3), trecho("mutado", 4), trecho("pode-falar", 3)}},
  };
  auto it = presets.find(name);
  if (it == presets.end()) return std::nullopt;
  // A copy, so a caller can change its script without touching the shared table.
  return it->second;
}

// These numbers are what play hands to mascot_action_from_raw, so they must agree with it. Several
// names may share one, as "bater-pe" and "tamborilar" do.
std::optional<int> acao_raw(std::string_view name) {
  static const std::map<std::string, int, std::less<>> acoes = {
      {"acenar", 0},      {"bater-pe", 1},    {"tamborilar", 1}, {"olhar", 2},    {"pular", 3},
      {"espreguicar", 4}, {"espreguiçar", 4}, {"dancar", 5},     {"dançar", 5},   {"comemorar", 6},
      {"espiar", 7},      {"sacudir", 8},     {"quicar", 9},     {"batucar", 10},
  };
  // Unicode lowering is needed for the accented names: ascii_lower would leave the "Ç" of "DANÇAR"
  // as it is and miss the entry.
  auto it = acoes.find(lower(name));
  if (it == acoes.end()) return std::nullopt;
  return it->second;
}

namespace {
using nlohmann::json;
// The reference points into `obj`, which must outlive it. `where` is the path shown in the
// message, such as "[2].acoes[0]".
const json& field(const json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end()) throw std::runtime_error(where + ": falta a chave \"" + key + "\"");
  return *it;
}
std::string text_field(const json& obj, const char* key, const std::string& where) {
  const json& v = field(obj, key, where);
  if (!v.is_string()) throw std::runtime_error(where + ".\"" + key + "\": esperava um texto");
  return v.get<std::string>();
}
double number_field(const json& obj, const char* key, const std::string& where) {
  const json& v = field(obj, key, where);
  if (!v.is_number()) throw std::runtime_error(where + ".\"" + key + "\": esperava um número");
  return v.get<double>();
}
// Checks shape and types alone, and throws at the first mismatch. State and action names are not
// looked up here; walk does that.
Roteiro decode(std::string_view text) {
  const json doc = json::parse(text);
  if (!doc.is_array()) throw std::runtime_error("esperava uma lista de trechos");
  Roteiro out;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const std::string where = "[" + std::to_string(i) + "]";
    const json& seg = doc[i];
    if (!seg.is_object()) throw std::runtime_error(where + ": esperava um objeto");
    Trecho t{text_field(seg, "estado", where), number_field(seg, "segundos", where), {}};
    auto acoes = seg.find("acoes");
    // A missing "acoes" and an explicit null both mean no actions.
    if (acoes != seg.end() && !acoes->is_null()) {
      if (!acoes->is_array()) throw std::runtime_error(where + ".\"acoes\": esperava uma lista");
      for (std::size_t j = 0; j < acoes->size(); ++j) {
        const std::string w = where + ".acoes[" + std::to_string(j) + "]";
        const json& a = (*acoes)[j];
        if (!a.is_object()) throw std::runtime_error(w + ": esperava um objeto");
        t.acoes.push_back({number_field(a, "em", w), text_field(a, "acao", w)});
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}
}  // namespace

std::optional<Roteiro> load_roteiro(const std::string& value, std::string& error) {
  // A preset wins over a file of the same name; "./demo" still reaches the file.
  if (auto p = preset(value)) return p;
  std::error_code ec;
  std::ifstream in;
  // A folder, or a file that cannot be opened, is no readable script file.
  if (std::filesystem::is_regular_file(value, ec)) in.open(value, std::ios::binary);
  if (!in.is_open()) {
    error = "roteiro não encontrado: " + value;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    error = "roteiro inválido: não foi possível ler o arquivo";
    return std::nullopt;
  }
  return parse_roteiro(text.str(), error);
}

std::optional<Roteiro> parse_roteiro(std::string_view text, std::string& error) {
  try {
    return decode(text);
  } catch (const std::exception& e) {
    error = std::string("roteiro inválido: ") + e.what();
    return std::nullopt;
  }
}

std::int64_t loop_copies(std::optional<std::int64_t> loop) {
  return loop && *loop >= 2 ? *loop : 1;
}

std::optional<std::int64_t> quadros_do_trecho(double segundos, double fps) {
  // Written as a negation so that a span that is not a number also gives 0.
  if (!(segundos > 0)) return 0;
  // Checked before counting: far enough past the limit, t += dt no longer changes t and the count never
  // ends. Within it, dt is many orders of magnitude above t's rounding, so every step advances.
  if (!(segundos * fps <= static_cast<double>(max_quadros) + 1)) return std::nullopt;
  const double dt = 1 / fps;
  std::int64_t n = 0;
  // Uses the same running sum as walk's t, because segundos × fps can differ from it by a frame
  // through rounding. At 4 frames per second, 1 second gives t = 0, 0.25, 0.5 and 0.75, so 4
  // frames; 1.1 seconds also reaches t = 1, so 5.
  for (double t = 0; t < segundos; t += dt)
    if (++n > max_quadros) return std::nullopt;
  return n;
}

std::optional<std::string> recusa_quadro(ui::Size points, double scale, std::string_view uso) {
  const double w = points.width * scale, h = points.height * scale;
  // The negated comparisons also catch a side that is not a number.
  if (!(w >= 1) || !(h >= 1) || !std::isfinite(w) || !std::isfinite(h)) return std::string(uso);
  // Rounded up as the frame's image is.
  const double pw = std::ceil(w - 1e-9), ph = std::ceil(h - 1e-9);
  // Both limits are needed, as 8192 × 8192 passes the first. Partial macroblocks count whole: 8192
  // × 4352 is 512 × 272 = 139264 and fits, while one more row of pixels makes 273 rows and is
  // refused.
  if (pw <= max_lado && ph <= max_lado &&
      std::ceil(pw / 16) * std::ceil(ph / 16) <= static_cast<double>(max_macroblocos))
    return std::nullopt;
  char buf[160];
  // The cap at 1e15 keeps each side to 16 digits; a huge double could print over 300 and cut the
  // message short.
  std::snprintf(buf, sizeof buf,
                "quadro grande demais: %.0f × %.0f pixels (no máximo %d de cada lado e 8192 × 4352 no total, "
                "o maior quadro do H.264)",
                std::min(pw, 1e15), std::min(ph, 1e15), max_lado);
  return std::string(buf);
}

double nivel_simulado(double x) {
  // A cycle of 3.3 with 2.5 of sound and 0.8 of silence. The envelope rises over 0.15 and falls
  // over 0.2: it is 0.5 at x = 0.075 and again at x = 2.4, and 0 at x = 3.
  const double a = std::fmod(x, 3.3);
  const double env = a < 2.5 ? std::min({1.0, a / 0.15, (2.5 - a) / 0.2}) : 0.0;
  double level = (0.6 + 0.4 * std::sin(0.7 * x)) *
                 (0.45 + 0.55 * std::fabs(std::sin(4.1 * x + 1.3) * std::sin(11.3 * x))) * env;
  level = std::min(level, 1.0);
  // A negative x makes the envelope negative, and an x that is not a number fails the comparison;
  // both give 0.
  return level >= 0 ? level : 0.0;
}

namespace {

// Walks the frames of `copias` plays of the script: fires each due action through `fire`, then hands the
// frame's state, segment time and global index to `frame` (which may stop the walk by returning false).
// Returns the number of frames walked; a failure leaves its message in `error`.
std::int64_t walk(const Roteiro& roteiro, double fps, std::int64_t copias,
                  const std::function<void(int raw)>& fire,
                  const std::function<bool(MascotState, double t, std::int64_t i)>& frame,
                  std::string& error) {
  std::int64_t i = 0;
  const double dt = 1 / fps;
  for (std::int64_t copia = 0; copia < copias; ++copia) {
    for (const Trecho& seg : roteiro) {
      // Names are looked up when their segment is reached, so frames of earlier segments have
      // already been handed out when this fails. Running plan first avoids that.
      const auto state = mascot_state_from_name(lower(seg.estado));
      if (!state) {
        error = "estado desconhecido: " + shown(seg.estado);
        return i;
      }
      // A copy, because firing removes entries and the next play of the script needs them all
      // again.
      std::vector<Acao> pending = seg.acoes;
      // Stable, so actions set for the same time fire in the order the script lists them.
      std::stable_sort(pending.begin(), pending.end(),
                       [](const Acao& a, const Acao& b) { return a.em < b.em; });
      const std::optional<std::int64_t> n = quadros_do_trecho(seg.segundos, fps);
      if (!n) {
        error = longo_demais;
        return i;
      }
      double t = 0;
      for (std::int64_t k = 0; k < *n; ++k, t += dt) {
        // At most one action fires per frame, before that frame is handed out; a second one due at
        // the same time waits for the next. At 4 frames per second an action at 0.3 fires at t =
        // 0.5. One set after the last frame never fires, and its name is not checked.
        if (!pending.empty() && t >= pending.front().em) {
          const auto raw = acao_raw(pending.front().acao);
          if (!raw) {
            error = "ação desconhecida: " + shown(pending.front().acao);
            return i;
          }
          fire(*raw);
          pending.erase(pending.begin());
        }
        // The frame that stops the walk counts as walked, hence i + 1.
        if (!frame(*state, t, i)) return i + 1;
        ++i;
      }
    }
  }
  return i;
}

}  // namespace

std::int64_t play(const Roteiro& roteiro, double fps, std::int64_t copias, MascotBrain& brain,
                  const std::function<bool(const Frame&)>& draw, std::string& error) {
  const double dt = 1 / fps;
  return walk(
      roteiro, fps, copias,
      [&](int raw) {
        // A number without an action is passed over. Otherwise the new action replaces the running
        // one and starts at the brain's own clock, which runs on across segments, unlike the
        // segment time t.
        if (auto kind = mascot_action_from_raw(raw)) {
          brain.walk_target.reset();
          brain.action = MascotBrain::RunningAction{*kind, brain.t};
        }
      },
      [&](MascotState state, double t, std::int64_t i) {
        // The other states get level 0. The frame index shifts the simulated voice, so segments do
        // not all open alike: one that starts at frame 300 begins at x = 3.9.
        const bool voice = state == MascotState::listening || state == MascotState::answering;
        const double level = voice ? nivel_simulado(static_cast<double>(i) * 0.013 + t) : 0.0;
        return draw(Frame{state, brain.step(dt, state, level), i});
      },
      error);
}

Plano plan(const Roteiro& roteiro, double fps, std::int64_t copias) {
  Plano p;
  // Bounded first, so that walking one copy below is bounded too.
  double estimate = 0;
  for (const Trecho& seg : roteiro)
    if (seg.segundos > 0) estimate += seg.segundos * fps;
  // Each segment's count can round up past its estimate, hence the allowance of one frame per
  // segment. The negation also refuses a sum that is not a number.
  if (!(estimate <= static_cast<double>(max_quadros) + static_cast<double>(roteiro.size()))) {
    p.erro = longo_demais;
    return p;
  }
  // Every copy plays alike: one copy meets every failure, and gives the count of each.
  const std::int64_t one = walk(
      roteiro, fps, 1, [](int) {}, [](MascotState, double, std::int64_t) { return true; }, p.erro);
  if (!p.erro.empty()) return p;
  // Dividing avoids overflow in one × copias. With 1312 frames, 5184000 / 1312 gives 3951, so 3951
  // copies pass and 3952 do not. This is where the total is limited; walk limits single segments.
  if (one > 0 && copias > max_quadros / one) {
    p.erro = longo_demais;
    return p;
  }
  p.quadros = one * copias;
  return p;
}

std::string pad_color_text(ui::Color fundo, bool transparent) {
  if (transparent) return "0x00000000";
  // Rounded, because a channel stored as 21/255 may come back slightly under 21. The clamp keeps
  // each channel to two hex digits.
  auto byte = [](double v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X%02X%02X", byte(fundo.red), byte(fundo.green), byte(fundo.blue));
  return buf;
}

ui::Size roteiro_frame_size(double tamanho) {
  // Must build the view with the same arguments as roteiro_frame, or the image and the mascot in
  // it would not match. At tamanho 512 the padding adds 40.96 points on each side.
  const ui::Size size = MascotView(MascotState::idle, tamanho, true, 0, 60).frame_size();
  const double pad = 0.08 * tamanho;
  return {size.width + 2 * pad, size.height + 2 * pad};
}

Result<ui::OffscreenImage> roteiro_frame(const Frame& f, double tamanho, ui::Color fundo) {
  MascotView view(f.state, tamanho, true, 0, 60);
  view.rig = f.rig;
  const double pad = 0.08 * tamanho;
  auto image = ui::OffscreenImage::create(roteiro_frame_size(tamanho), roteiro_scale, fundo);
  if (image) {
    // The shift by `pad` centres the view in the padded image. When the image could not be created
    // this is skipped and the failure is returned.
    ui::Canvas canvas = image->canvas();
    canvas.translate(pad, pad);
    view.paint(canvas, f.rig);
  }
  return image;
}

std::optional<std::vector<std::string>> encoder_args(const Encoding& e) {
  std::vector<std::string> a = {"ffmpeg",           "-y", "-loglevel", "error", "-framerate",
                                number_text(e.fps), "-i", e.pattern};
  // The 4:2:0 pixel formats need even sides, so an odd one grows by a pixel: 593 becomes 594.
  const std::string pad =
      e.scene ? "pad=ceil(iw/2)*2:ceil(ih/2)*2" : "pad=ceil(iw/2)*2:ceil(ih/2)*2:0:0:color=" + e.pad_color;
  const std::string format = e.scene ? "mp4" : e.format;
  if (format == "mp4") {
    a.insert(a.end(),
             {"-vf", pad, "-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
  } else if (format == "webm") {
    // For VP9, a bit rate of 0 makes -crf a constant quality instead of a cap. The "yuva" format
    // carries the alpha plane.
    a.insert(a.end(), {"-vf", pad, "-c:v", "libvpx-vp9", "-pix_fmt", e.transparent ? "yuva420p" : "yuv420p",
                       "-b:v", "0", "-crf", "30"});
  } else if (format == "mov") {
    a.insert(a.end(), {"-vf", pad, "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt",
                       e.transparent ? "yuva444p10le" : "yuv422p10le"});
  } else if (format == "gif") {
    // One copy of the frames yields the palette and the other is drawn with it. The rate is held
    // to 25 at most, and "-loop 0" repeats the animation endlessly.
    a.insert(a.end(), {"-vf",
                       "fps=" + number_text(std::min(e.fps, 25.0)) +
                           ",split[a][b];[a]palettegen=reserve_transparent=" + (e.transparent ? "1" : "0") +
                           "[p];[b][p]paletteuse=dither=bayer:bayer_scale=4",
                       "-loop", "0"});
  } else {
    return std::nullopt;
  }
  // An output path that begins with "-" would be read by the encoder as an option.
  a.push_back(!e.output.empty() && e.output[0] == '-' ? "./" + e.output : e.output);
  return a;
}

std::string extension(const std::string& path) {
  // Taking the file name first keeps a dot in a folder's name out: "out.d/video" has no extension.
  const std::string name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, so ".mp4" has no extension either.
  if (dot == std::string::npos || dot == 0) return "";
  return ascii_lower(name.substr(dot + 1));
}

bool scene_format(const std::string& format) {
  return format == "mp4" || format == "mov";
}

std::string frame_name(std::int64_t index) {
  char buf[32];
  // Must match the "f%05d.png" pattern given to ffmpeg. Five digits is a minimum width: frame
  // 100000 becomes "f100000.png", which the pattern still finds, though names no longer sort in
  // frame order.
  std::snprintf(buf, sizeof buf, "f%05lld.png", static_cast<long long>(index));
  return buf;
}

}  // namespace qv::quenzo::animar
