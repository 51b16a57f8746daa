// quenzo-animar: renders the mascot acting out a script into PNG frames and, through ffmpeg, a video or GIF.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Whether "ffmpeg" is a program that env would find in the search path.
bool has_ffmpeg() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/bin:/usr/bin";
  std::size_t start = 0;
  while (true) {
    const std::size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    const fs::path program = fs::path(dir) / "ffmpeg";
    std::error_code ec;
    if (fs::is_regular_file(program, ec) && ::access(program.c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

struct Rodada {
  int status = 0;
  std::string last_error;  // the encoder's last non-empty line on standard error
};

// The encoder's messages are kept for the failure line instead of reaching the terminal: every failure of
// the tool is one line.
Rodada rodar(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string env = "/usr/bin/env";
  argv.push_back(env.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::cout.flush();
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {127, std::strerror(errno)};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/usr/bin/env", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return {127, std::strerror(spawned)};
  }
  Rodada r;
  std::string line, tail;
  char buf[4096];
  while (true) {
    const ssize_t got = ::read(pipe_fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    tail.append(buf, static_cast<std::size_t>(got));
    std::size_t nl;
    while ((nl = tail.find_first_of("\r\n")) != std::string::npos) {
      line = tail.substr(0, nl);
      if (!line.empty()) r.last_error = line;
      tail.erase(0, nl + 1);
    }
    if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);  // a line that never ends: keep its end
  }
  if (!tail.empty()) r.last_error = tail;
  ::close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return {127, r.last_error};
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : 1;
  return r;
}

const char* const ffmpeg_ausente =
    "ffmpeg não encontrado. Precisa do ffmpeg instalado: sudo apt install ffmpeg";

[[noreturn]] void ffmpeg_falhou(const Rodada& r) {
  std::string message = "ffmpeg falhou (" + std::to_string(r.status) + ")";
  if (!r.last_error.empty()) message += ": " + r.last_error;
  falha(message);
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

// "--fps" (default 30). Time advances by 1/fps: a rate that is not a finite number of at least a frame a
// minute never gives a usable frame loop, so it gets the usage text.
double read_fps(const std::vector<std::string>& words, std::string_view usage) {
  const double fps = parse_double(arg(words, "--fps")).value_or(30);
  if (!(fps >= min_fps) || !std::isfinite(fps)) falha(usage);
  return fps;
}

// Removes the run's temporary folder, then fails: nothing of a failed run stays behind.
[[noreturn]] void falha_limpando(std::string_view message, const fs::path& temp) {
  std::error_code ec;
  fs::remove_all(temp, ec);
  falha(message);
}

qv::ui::Color read_fundo(const std::string& text) {
  if (text == "transparente") return qv::ui::Color::clear();
  return cor(text).value_or(qv::ui::Color::rgb(0.08, 0.09, 0.10));
}

[[noreturn]] void script_mode(const std::vector<std::string>& words) {
  const auto roteiro_name = arg(words, "--roteiro");
  const auto out = arg(words, "--out");
  if (!roteiro_name || !out) falha(uso_roteiro);
  std::string error;
  auto roteiro = load_roteiro(*roteiro_name, error);
  if (!roteiro) falha(error);
  const std::int64_t copias = loop_copies(parse_int(arg(words, "--loop")));

  const double tamanho = parse_double(arg(words, "--tamanho")).value_or(512);
  const double fps = read_fps(words, uso_roteiro);
  const std::string fundo_text = arg(words, "--fundo").value_or("#15161A");
  const bool transparent = fundo_text == "transparente";
  const qv::ui::Color fundo = read_fundo(fundo_text);
  const std::uint64_t seed = parse_uint(arg(words, "--seed")).value_or(42);

  // Everything that would fail after the frames is checked before the first one.
  if (!(tamanho > 0)) falha(uso_roteiro);
  if (auto refusal = recusa_quadro(roteiro_frame_size(tamanho), roteiro_scale, uso_roteiro)) falha(*refusal);
  const Plano plano = plan(*roteiro, fps, copias);
  if (!plano.erro.empty()) falha(plano.erro);
  const bool to_folder = ends_with_slash(*out);
  std::optional<std::vector<std::string>> args;
  const fs::path temp = temp_dir() / ("quenzo-" + uuid_text());
  if (to_folder) {
    if (auto refusal = refuse_frame_folder(*out)) falha(*refusal);
  } else {
    if (auto refusal = refuse_output_file(*out)) falha(*refusal);
    const std::string ext = extension(*out);
    args = encoder_args({ext, fps, (temp / "f%05d.png").string(), *out, transparent,
                         pad_color_text(fundo, transparent), false});
    if (!args) falha("formato não suportado: ." + ext + " (use mp4, gif, webm, mov ou uma pasta/)");
    if (plano.quadros == 0) falha("roteiro sem quadros: nada para gravar em " + *out);
    if (!has_ffmpeg()) falha(ffmpeg_ausente);
  }

  MascotBrain brain(seed);
  const fs::path frames = to_folder ? fs::path(*out) : temp;
  std::error_code ec;
  fs::create_directories(frames, ec);
  if (!fs::is_directory(frames, ec)) falha_limpando("não é possível criar a pasta " + frames.string(), temp);

  Quadros quadros(frames, Quadros::default_workers());
  const std::int64_t n = play(
      *roteiro, fps, copias, brain,
      [&](const Frame& f) { return quadros.add(roteiro_frame(f, tamanho, fundo)); }, error);
  // A gap in the frames would make the encoder stop there and cut the video short without a word.
  if (const auto missing = quadros.finish())
    falha_limpando("não foi possível gravar o quadro " + frame_name(*missing) + " em " + frames.string(),
                   temp);
  if (!error.empty()) falha_limpando(error, temp);

  if (to_folder) {
    std::cout << "QUADROS: " << n << " em " << *out << std::endl;
    std::exit(0);
  }
  const Rodada r = rodar(*args);
  fs::remove_all(temp, ec);
  if (r.status != 0) ffmpeg_falhou(r);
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
  const Cena* cena = cena_registrada(nome);
  if (!cena) falha("a cena \"" + nome + "\" ainda não está disponível nesta versão do quenzo-animar");
  const CenaOpcoes opcoes{.largura = parse_double(arg(words, "--largura")).value_or(cena->largura_padrao),
                          .fps = fps,
                          .fundo = read_fundo(arg(words, "--fundo").value_or("#15161A"))};

  // Everything that would fail after the frames is checked before the first one.
  if (!(opcoes.largura > 0)) falha(uso_cena);
  if (auto refusal = recusa_quadro(cena->tamanho(opcoes.largura), 1, uso_cena)) falha(*refusal);
  if (!quadros_do_trecho(cena->segundos, fps)) falha(longo_demais);
  const bool to_folder = ends_with_slash(*out);
  if (to_folder) {
    // The folder output replaces what stands at the path: never a folder holding anything but frames.
    if (auto refusal = refuse_output_folder(*out)) falha(*refusal);
    if (auto refusal = refuse_frame_folder(*out)) falha(*refusal);
  } else {
    if (auto refusal = refuse_output_file(*out)) falha(*refusal);
    // Scene mode always encodes H.264; a file that cannot hold it would be left empty by the encoder.
    const std::string ext = extension(*out);
    if (!scene_format(ext))
      falha("formato não suportado: ." + ext + " (nas cenas, use mp4, mov ou uma pasta/)");
    if (!has_ffmpeg()) falha(ffmpeg_ausente);
  }

  const fs::path temp = temp_dir() / ("cena-" + uuid_text());
  std::error_code ec;
  fs::create_directories(temp, ec);
  std::int64_t n = 0;
  {
    Quadros quadros(temp, Quadros::default_workers());
    cena->render(opcoes, quadros);
    n = quadros.count();
    // A gap in the frames would make the encoder stop there and cut the video short without a word.
    if (const auto missing = quadros.finish())
      falha_limpando("não foi possível gravar o quadro " + frame_name(*missing) + " em " + temp.string(),
                     temp);
  }

  if (to_folder) {
    if (auto failure = place_frames(temp, *out)) falha(*failure);
    std::cout << "QUADROS: " << n << " em " << *out << std::endl;
    std::exit(0);
  }
  const auto args =
      encoder_args({extension(*out), fps, (temp / "f%05d.png").string(), *out, false, "", true});
  const Rodada r = rodar(*args);
  fs::remove_all(temp, ec);
  if (r.status != 0) ffmpeg_falhou(r);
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
