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
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == name) return i + 1 < words.size() ? std::optional(words[i + 1]) : std::nullopt;
  return std::nullopt;
}

std::optional<double> parse_double(const std::optional<std::string>& text) {
  if (!text || text->empty() || std::isspace(static_cast<unsigned char>((*text)[0]))) return std::nullopt;
  const char* begin = text->c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  if (end != begin + text->size()) return std::nullopt;
  return v;
}

template <typename T>
static std::optional<T> parse_integer(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view s = *text;
  if (s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}
std::optional<std::int64_t> parse_int(const std::optional<std::string>& t) {
  return parse_integer<std::int64_t>(t);
}
std::optional<std::uint64_t> parse_uint(const std::optional<std::string>& t) {
  if (t && !t->empty() && (*t)[0] == '-') return std::nullopt;
  return parse_integer<std::uint64_t>(t);
}

std::optional<ui::Color> cor(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return ui::Color::rgb8((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

std::string number_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, p);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string lower(std::string_view text) {
  gchar* l = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out = l ? l : std::string(text);
  g_free(l);
  return out;
}

namespace {
Trecho trecho(std::string estado, double segundos, std::vector<Acao> acoes = {}) {
  return {std::move(estado), segundos, std::move(acoes)};
}
}  // namespace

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
  return it->second;
}

std::optional<int> acao_raw(std::string_view name) {
  static const std::map<std::string, int, std::less<>> acoes = {
      {"acenar", 0},      {"bater-pe", 1},    {"tamborilar", 1}, {"olhar", 2},    {"pular", 3},
      {"espreguicar", 4}, {"espreguiçar", 4}, {"dancar", 5},     {"dançar", 5},   {"comemorar", 6},
      {"espiar", 7},      {"sacudir", 8},     {"quicar", 9},     {"batucar", 10},
  };
  auto it = acoes.find(lower(name));
  if (it == acoes.end()) return std::nullopt;
  return it->second;
}

namespace {
using nlohmann::json;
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
Roteiro decode(const std::string& text) {
  const json doc = json::parse(text);
  if (!doc.is_array()) throw std::runtime_error("esperava uma lista de trechos");
  Roteiro out;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const std::string where = "[" + std::to_string(i) + "]";
    const json& seg = doc[i];
    if (!seg.is_object()) throw std::runtime_error(where + ": esperava um objeto");
    Trecho t{text_field(seg, "estado", where), number_field(seg, "segundos", where), {}};
    auto acoes = seg.find("acoes");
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
  if (auto p = preset(value)) return p;
  std::error_code ec;
  if (!std::filesystem::exists(value, ec)) {
    error = "roteiro não encontrado: " + value;
    return std::nullopt;
  }
  std::ifstream in(value, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    error = "roteiro inválido: não foi possível ler o arquivo";
    return std::nullopt;
  }
  try {
    return decode(text.str());
  } catch (const std::exception& e) {
    error = std::string("roteiro inválido: ") + e.what();
    return std::nullopt;
  }
}

Roteiro repeat(const Roteiro& roteiro, std::optional<std::int64_t> loop) {
  if (!loop || *loop < 2) return roteiro;
  Roteiro out;
  for (std::int64_t i = 0; i < *loop; ++i) out.insert(out.end(), roteiro.begin(), roteiro.end());
  return out;
}

double nivel_simulado(double x) {
  const double a = std::fmod(x, 3.3);
  const double env = a < 2.5 ? std::min({1.0, a / 0.15, (2.5 - a) / 0.2}) : 0.0;
  double level = (0.6 + 0.4 * std::sin(0.7 * x)) *
                 (0.45 + 0.55 * std::fabs(std::sin(4.1 * x + 1.3) * std::sin(11.3 * x))) * env;
  level = std::min(level, 1.0);
  return level >= 0 ? level : 0.0;
}

std::int64_t play(const Roteiro& roteiro, double fps, MascotBrain& brain,
                  const std::function<bool(const Frame&)>& draw, std::string& error) {
  std::int64_t i = 0;
  const double dt = 1 / fps;
  for (const Trecho& seg : roteiro) {
    const auto state = mascot_state_from_name(lower(seg.estado));
    if (!state) {
      error = "estado desconhecido: " + seg.estado;
      return i;
    }
    std::vector<Acao> pending = seg.acoes;
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Acao& a, const Acao& b) { return a.em < b.em; });
    if (!(seg.segundos > 0)) continue;
    for (double t = 0; t < seg.segundos; t += dt) {
      if (!pending.empty() && t >= pending.front().em) {
        const auto raw = acao_raw(pending.front().acao);
        if (!raw) {
          error = "ação desconhecida: " + pending.front().acao;
          return i;
        }
        if (auto kind = mascot_action_from_raw(*raw)) {
          brain.walk_target.reset();
          brain.action = MascotBrain::RunningAction{*kind, brain.t};
        }
        pending.erase(pending.begin());
      }
      const bool voice = *state == MascotState::listening || *state == MascotState::answering;
      const double level = voice ? nivel_simulado(static_cast<double>(i) * 0.013 + t) : 0.0;
      const MascotRig rig = brain.step(dt, *state, level);
      if (!draw(Frame{*state, rig, i})) return i + 1;
      ++i;
    }
  }
  return i;
}

std::string pad_color_text(const std::string& fundo, bool transparent) {
  if (transparent) return "0x00000000";
  std::string out;
  for (char c : fundo) c == '#' ? out += "0x" : out += c;
  return out;
}

Result<ui::OffscreenImage> roteiro_frame(const Frame& f, double tamanho, ui::Color fundo) {
  MascotView view(f.state, tamanho, true, 0, 60);
  view.rig = f.rig;
  const double pad = 0.08 * tamanho;
  const ui::Size size = view.frame_size();
  auto image = ui::OffscreenImage::create({size.width + 2 * pad, size.height + 2 * pad}, 2, fundo);
  if (image) {
    ui::Canvas canvas = image->canvas();
    canvas.translate(pad, pad);
    view.paint(canvas, f.rig);
  }
  return image;
}

std::optional<std::vector<std::string>> encoder_args(const Encoding& e) {
  std::vector<std::string> a = {"ffmpeg",           "-y", "-loglevel", "error", "-framerate",
                                number_text(e.fps), "-i", e.pattern};
  const std::string pad =
      e.scene ? "pad=ceil(iw/2)*2:ceil(ih/2)*2" : "pad=ceil(iw/2)*2:ceil(ih/2)*2:0:0:color=" + e.pad_color;
  const std::string format = e.scene ? "mp4" : e.format;
  if (format == "mp4") {
    a.insert(a.end(),
             {"-vf", pad, "-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
  } else if (format == "webm") {
    a.insert(a.end(), {"-vf", pad, "-c:v", "libvpx-vp9", "-pix_fmt", e.transparent ? "yuva420p" : "yuv420p",
                       "-b:v", "0", "-crf", "30"});
  } else if (format == "mov") {
    a.insert(a.end(), {"-vf", pad, "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt",
                       e.transparent ? "yuva444p10le" : "yuv422p10le"});
  } else if (format == "gif") {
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
  const std::string name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return lower(name.substr(dot + 1));
}

std::string frame_name(std::int64_t index) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "f%05lld.png", static_cast<long long>(index));
  return buf;
}

}  // namespace qv::quenzo::animar
