// quenzo-animar: renders the mascot acting out a script into PNG frames and, through ffmpeg, a video or GIF.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>

#include "animar.h"
#include "cenas.h"
#include "quadros.h"
#include "saida.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace qv::quenzo;
using namespace qv::quenzo::animar;

namespace {

[[noreturn]] void falha(std::string_view message) {
  std::cout.flush();
  std::cerr << message << '\n';
  std::cerr.flush();
  std::exit(1);
}

int rodar(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string env = "/usr/bin/env";
  argv.push_back(env.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::cout.flush();
  pid_t pid = 0;
  if (posix_spawn(&pid, "/usr/bin/env", nullptr, nullptr, argv.data(), environ) != 0) return 127;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 127;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 1;
}

std::string uuid_text() {
  std::random_device rd;
  std::uniform_int_distribution<int> hex(0, 15);
  std::string s;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
    int v = hex(rd);
    if (i == 12) v = 4;
    if (i == 16) v = 8 | (v & 3);
    s += "0123456789ABCDEF"[v];
  }
  return s;
}

fs::path temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? fs::path(t) : fs::path("/tmp");
}

bool ends_with_slash(const std::string& s) {
  return !s.empty() && s.back() == '/';
}

// "--fps" (default 30). Time advances by 1/fps: a rate that is not a positive finite number never gives a
// usable frame loop, so it gets the usage text.
double read_fps(const std::vector<std::string>& words, std::string_view usage) {
  const double fps = parse_double(arg(words, "--fps")).value_or(30);
  if (!(fps > 0) || !std::isfinite(fps)) falha(usage);
  return fps;
}

qv::ui::Color read_fundo(const std::string& text) {
  if (text == "transparente") return qv::ui::Color::clear();
  return cor(text).value_or(qv::ui::Color::rgb(0.08, 0.09, 0.10));
}

// A gap in the frames would make the encoder stop there and cut the video short without a word.
[[noreturn]] void missing_frame(std::int64_t index, const fs::path& pasta) {
  falha("não foi possível gravar o quadro " + frame_name(index) + " em " + pasta.string());
}

[[noreturn]] void script_mode(const std::vector<std::string>& words) {
  const auto roteiro_name = arg(words, "--roteiro");
  const auto out = arg(words, "--out");
  if (!roteiro_name || !out) falha(uso_roteiro);
  std::string error;
  auto roteiro = load_roteiro(*roteiro_name, error);
  if (!roteiro) falha(error);
  const Roteiro script = repeat(*roteiro, parse_int(arg(words, "--loop")));

  const double tamanho = parse_double(arg(words, "--tamanho")).value_or(512);
  const double fps = read_fps(words, uso_roteiro);
  const std::string fundo_text = arg(words, "--fundo").value_or("#15161A");
  const bool transparent = fundo_text == "transparente";
  const qv::ui::Color fundo = read_fundo(fundo_text);
  const std::uint64_t seed = parse_uint(arg(words, "--seed")).value_or(42);
  MascotBrain brain(seed);

  const fs::path temp = temp_dir() / ("quenzo-" + uuid_text());
  const bool to_folder = ends_with_slash(*out);
  const fs::path frames = to_folder ? fs::path(*out) : temp;
  std::error_code ec;
  fs::create_directories(frames, ec);

  Quadros quadros(frames, Quadros::default_workers());
  const std::int64_t n = play(
      script, fps, brain, [&](const Frame& f) { return quadros.add(roteiro_frame(f, tamanho, fundo)); },
      error);
  if (const auto missing = quadros.finish()) {
    if (!to_folder) fs::remove_all(temp, ec);
    missing_frame(*missing, frames);
  }
  if (!error.empty()) falha(error);

  if (to_folder) {
    std::cout << "QUADROS: " << n << " em " << *out << std::endl;
    std::exit(0);
  }
  const std::string ext = extension(*out);
  const auto args = encoder_args({ext, fps, (temp / "f%05d.png").string(), *out, transparent,
                                  pad_color_text(fundo_text, transparent), false});
  if (!args) falha("formato não suportado: ." + ext + " (use mp4, gif, webm, mov ou uma pasta/)");
  const int status = rodar(*args);
  fs::remove_all(temp, ec);
  if (status != 0)
    falha("ffmpeg falhou (" + std::to_string(status) +
          "). Precisa do ffmpeg instalado: sudo apt install ffmpeg");
  char duration[64];
  std::snprintf(duration, sizeof duration, "%.1f", static_cast<double>(n) / fps);
  std::cout << "VIDEO: " << *out << " (" << n << " quadros, " << duration << " s)" << std::endl;
  std::exit(0);
}

[[noreturn]] void scene_mode(const std::vector<std::string>& words, const std::string& nome) {
  const auto out = arg(words, "--out");
  static const std::string scenes[] = {"desafio", "esqueleto", "massinha", "massinha-toque"};
  if (std::find(std::begin(scenes), std::end(scenes), nome) == std::end(scenes) || !out) falha(uso_cena);
  const double fps = read_fps(words, uso_cena);
  const bool to_folder = ends_with_slash(*out);
  // The folder output replaces what stands at the path: never a folder holding anything but frames.
  if (to_folder)
    if (auto refusal = refuse_output_folder(*out)) falha(*refusal);
  const Cena* cena = cena_registrada(nome);
  if (!cena) falha("a cena \"" + nome + "\" ainda não está disponível nesta versão do quenzo-animar");

  const fs::path temp = temp_dir() / ("cena-" + uuid_text());
  std::error_code ec;
  fs::create_directories(temp, ec);
  const CenaOpcoes opcoes{.largura = parse_double(arg(words, "--largura")).value_or(cena->largura_padrao),
                          .fps = fps,
                          .fundo = read_fundo(arg(words, "--fundo").value_or("#15161A"))};
  std::int64_t n = 0;
  {
    Quadros quadros(temp, Quadros::default_workers());
    cena->render(opcoes, quadros);
    n = quadros.count();
    if (const auto missing = quadros.finish()) {
      fs::remove_all(temp, ec);
      missing_frame(*missing, temp);
    }
  }

  if (to_folder) {
    if (auto failure = place_frames(temp, *out)) falha(*failure);
    std::cout << "QUADROS: " << n << " em " << *out << std::endl;
    std::exit(0);
  }
  const auto args =
      encoder_args({extension(*out), fps, (temp / "f%05d.png").string(), *out, false, "", true});
  const int status = rodar(*args);
  fs::remove_all(temp, ec);
  if (status != 0) falha("ffmpeg falhou");
  std::cout << "VIDEO: " << *out << " (" << n << " quadros)" << std::endl;
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv, argv + argc);
  keep_frame_memory();
  if (auto cena = arg(words, "--cena")) scene_mode(words, *cena);
  script_mode(words);
}
