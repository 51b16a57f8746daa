// The animation tool's throughput on the "demo" script at the tool's defaults (size 512, 30 fps, default
// background, seed 42): drawing and PNG writing on one thread, then with the PNG workers, then ffmpeg's own
// time to encode the same frames to mp4, side by side.
//   animar_bench [frames]   (all 1312 frames of the script by default)
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

struct Run {
  double total = 0;  // seconds, drawing and writing every frame
  double draw = 0;   // seconds spent drawing (the rest is PNG encoding and writing, or waiting for it)
  std::int64_t frames = 0;
};

Run render(const Roteiro& roteiro, std::int64_t limit, const fs::path& folder, int workers) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  Run run;
  MascotBrain brain(42);
  std::string error;
  const auto start = Clock::now();
  {
    Quadros quadros(folder, workers);
    play(
        roteiro, 30, brain,
        [&](const Frame& f) {
          if (f.index >= limit) return false;
          const auto t0 = Clock::now();
          auto image = roteiro_frame(f, 512, *cor("#15161A"));
          run.draw += seconds_since(t0);
          return quadros.add(image);
        },
        error);
    run.frames = quadros.count();
    if (quadros.finish()) {
      std::fprintf(stderr, "a frame could not be written\n");
      std::exit(1);
    }
  }
  run.total = seconds_since(start);
  return run;
}

// PNG writing alone: the same drawn frames written on one thread and with `workers`.
double write_only(const std::vector<ui::OffscreenImage>& images, const fs::path& folder, int workers) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto start = Clock::now();
  Quadros quadros(folder, workers);
  for (const auto& image : images) quadros.add(image);
  quadros.finish();
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto roteiro = load_roteiro("demo", error);
  if (!roteiro) return 1;
  const std::int64_t limit = argc > 1 ? std::atoll(argv[1]) : INT64_MAX;
  const fs::path base = fs::temp_directory_path() / ("animar-bench-" + std::to_string(getpid()));
  const int workers = Quadros::default_workers();

  const Run one = render(*roteiro, limit, base / "sequencial", 0);
  const Run pool = render(*roteiro, limit, base / "pool", workers);

  std::vector<ui::OffscreenImage> sample;
  {
    MascotBrain brain(42);
    play(
        *roteiro, 30, brain,
        [&](const Frame& f) {
          if (f.index >= 40) return false;
          sample.push_back(*roteiro_frame(f, 512, *cor("#15161A")));
          return true;
        },
        error);
  }
  const double png_one = write_only(sample, base / "png1", 0);
  const double png_pool = write_only(sample, base / "pngN", workers);

  const std::string pattern = (base / "pool" / "f%05d.png").string();
  const std::string out = (base / "demo.mp4").string();
  const std::string command = "ffmpeg -y -loglevel error -framerate 30.0 -i '" + pattern +
                              "' -vf 'pad=ceil(iw/2)*2:ceil(ih/2)*2:0:0:color=0x15161A' -c:v libx264 -crf 18 "
                              "-pix_fmt yuv420p -movflags +faststart '" +
                              out + "'";
  const auto t0 = Clock::now();
  const int status = std::system(command.c_str());
  const double encode = seconds_since(t0);
  fs::remove_all(base);
  if (status != 0) {
    std::fprintf(stderr, "ffmpeg failed (%d)\n", status);
    return 1;
  }

  const double n = double(one.frames);
  std::printf("demo, %lld frames at 512 points, scale 2\n", static_cast<long long>(one.frames));
  std::printf("%-28s %9s %9s %13s\n", "", "s", "fps", "ratio to ffmpeg");
  std::printf("%-28s %9.2f %9.1f %13.2f\n", "one thread", one.total, n / one.total, one.total / encode);
  std::printf("%-28s %9.2f %9.1f\n", "  of which drawing", one.draw, n / one.draw);
  std::printf("%-28s %9.2f %9.1f\n", "  of which PNG and writing", one.total - one.draw,
              n / (one.total - one.draw));
  char label[64];
  std::snprintf(label, sizeof label, "PNG workers (%d)", workers);
  std::printf("%-28s %9.2f %9.1f %13.2f\n", label, pool.total, n / pool.total, pool.total / encode);
  std::printf("%-28s %9.2f %9.1f\n", "ffmpeg mp4 (same frames)", encode, n / encode);
  std::printf("PNG writing alone, %zu frames: one thread %.1f fps, %d workers %.1f fps\n", sample.size(),
              sample.size() / png_one, workers, sample.size() / png_pool);
  return 0;
}
