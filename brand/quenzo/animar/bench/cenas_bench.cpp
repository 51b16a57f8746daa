// Every registered scene at the tool's defaults (its default width, 30 frames per second): all frames
// computed, drawn and written as PNG the way `--cena` does it, then encoded once by ffmpeg with the scene's
// H.264 arguments. Counters: frames per second of the rendering, the encoder's seconds, and the rendering's
// time over the encoder's.
//   animar_cenas_bench [--benchmark_filter=desafio]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "animar.h"
#include "cenas.h"
#include "quadros.h"

extern char** environ;

namespace {

using namespace qv::quenzo::animar;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ffmpeg's exit status, or -1 when it could not be started.
int encode(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void scene(benchmark::State& st, const char* nome) {
  const Cena* cena = cena_registrada(nome);
  const fs::path pasta = fs::temp_directory_path() / ("cenas-bench-" + std::to_string(getpid()));
  const double fps = 30;
  double render_s = 0;
  double encode_s = 0;
  std::int64_t frames = 0;
  for (auto _ : st) {
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    const auto a = Clock::now();
    {
      Quadros quadros(pasta, Quadros::default_workers());
      cena->render({cena->largura_padrao, fps, qv::ui::Color::rgb8(0x15, 0x16, 0x1A)}, quadros);
      if (quadros.finish()) st.SkipWithError("a frame was not written");
      frames = quadros.count();
    }
    const auto b = Clock::now();
    Encoding e;
    e.format = "mp4";
    e.fps = fps;
    e.pattern = (pasta / "f%05d.png").string();
    e.output = (pasta / "cena.mp4").string();
    e.scene = true;
    const auto args = encoder_args(e);
    if (!args || encode(*args) != 0) st.SkipWithError("ffmpeg failed");
    const auto c = Clock::now();
    render_s += std::chrono::duration<double>(b - a).count();
    encode_s += std::chrono::duration<double>(c - b).count();
  }
  fs::remove_all(pasta);
  const double n = double(st.iterations());
  st.counters["frames"] = double(frames);
  st.counters["render_fps"] = double(frames) * n / render_s;
  st.counters["encoder_s"] = encode_s / n;
  st.counters["render_over_encoder"] = render_s / encode_s;
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* nome : {"desafio", "esqueleto", "massinha", "massinha-toque"})
    if (cena_registrada(nome))
      benchmark::RegisterBenchmark(nome, scene, nome)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
