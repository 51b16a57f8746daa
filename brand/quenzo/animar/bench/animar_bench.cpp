// The animation tool's throughput on the "demo" script at the tool's defaults (size 512, 30 fps, default
// background, seed 42): drawing and PNG writing on one thread, then with the PNG workers, then ffmpeg's own
// time to encode the same frames to mp4, side by side. Wall-clock figures depend on what else the machine
// runs, so the CPU seconds of each part are shown beside them.
//   animar_bench [frames]   (all 1312 frames of the script by default)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "animar.h"
#include "quadros.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::quenzo;
using namespace qv::quenzo::animar;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + t.tv_nsec / 1e9;
}

double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto s = [](timeval v) { return double(v.tv_sec) + v.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

struct Run {
  double wall = 0;      // seconds, drawing and writing every frame
  double cpu = 0;       // CPU seconds of the whole process meanwhile
  double draw_cpu = 0;  // CPU seconds of the drawing thread spent drawing
  std::int64_t frames = 0;
};

Run render(const Roteiro& roteiro, std::int64_t limit, const fs::path& folder, int workers) {
  fs::create_directories(folder);
  Run run;
  MascotBrain brain(42);
  std::string error;
  const auto start = Clock::now();
  const double cpu0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  {
    Quadros quadros(folder, workers);
    play(
        roteiro, 30, 1, brain,
        [&](const Frame& f) {
          if (f.index >= limit) return false;
          const double t0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
          auto image = roteiro_frame(f, 512, *cor("#15161A"));
          run.draw_cpu += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
          return quadros.add(image);
        },
        error);
    run.frames = quadros.count();
    if (quadros.finish()) {
      std::fprintf(stderr, "a frame could not be written\n");
      std::exit(1);
    }
  }
  run.wall = seconds_since(start);
  run.cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  return run;
}

void row(const char* what, double wall, double cpu, double frames, double encode_wall) {
  std::printf("%-30s %8.2f %8.1f %10.2f %9.1f", what, wall, frames / wall, cpu, 1000 * cpu / frames);
  if (encode_wall > 0) std::printf(" %8.2f", wall / encode_wall);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  keep_frame_memory();
  std::string error;
  const auto roteiro = load_roteiro("demo", error);
  if (!roteiro) return 1;
  const std::int64_t limit = argc > 1 ? std::atoll(argv[1]) : INT64_MAX;
  const fs::path base = fs::temp_directory_path() / ("animar-bench-" + std::to_string(getpid()));
  const int workers = Quadros::default_workers();

  // A few frames first, so that both runs start with the prop images, fonts and the allocator's thresholds
  // already settled.
  render(*roteiro, 10, base / "aquecimento", 0);
  const Run one = render(*roteiro, limit, base / "sequencial", 0);
  const Run pool = render(*roteiro, limit, base / "pool", workers);

  const std::string pattern = (base / "pool" / "f%05d.png").string();
  const std::string out = (base / "demo.mp4").string();
  const std::string command = "ffmpeg -y -loglevel error -framerate 30.0 -i '" + pattern +
                              "' -vf 'pad=ceil(iw/2)*2:ceil(ih/2)*2:0:0:color=0x15161A' -c:v libx264 -crf 18 "
                              "-pix_fmt yuv420p -movflags +faststart '" +
                              out + "'";
  const double child0 = children_cpu_seconds();
  const auto t0 = Clock::now();
  const int status = std::system(command.c_str());
  const double encode = seconds_since(t0);
  const double encode_cpu = children_cpu_seconds() - child0;
  fs::remove_all(base);
  if (status != 0) {
    std::fprintf(stderr, "ffmpeg failed (%d)\n", status);
    return 1;
  }

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const double n = double(one.frames);
  std::printf("demo, %lld frames at 512 points, scale 2; load average %.1f\n",
              static_cast<long long>(one.frames), load[0]);
  std::printf("%-30s %8s %8s %10s %9s %8s\n", "", "wall s", "fps", "CPU s", "CPU ms/f", "÷ ffmpeg");
  row("one thread", one.wall, one.cpu, n, encode);
  row("  drawing", one.draw_cpu, one.draw_cpu, n, 0);
  row("  PNG encoding and writing", one.cpu - one.draw_cpu, one.cpu - one.draw_cpu, n, 0);
  char label[64];
  std::snprintf(label, sizeof label, "drawing + %d PNG workers", workers);
  row(label, pool.wall, pool.cpu, n, encode);
  row("  drawing", pool.draw_cpu, pool.draw_cpu, n, 0);
  row("ffmpeg mp4, same frames", encode, encode_cpu, n, encode);
  return 0;
}
