// Uploading a large sparse file (1 GiB unless a size in MiB is given) from the drop tab to the fake Vesk
// server on loopback while the open panel's drop tab is laid out and drawn at 60 frames a second (620 × 230
// points at scale 2, as the panel's content area). Prints the frame times during the upload and the
// process's resident memory: idle (the tab drawn, nothing sent), the peak during the upload, and the
// difference, which must stay within 64 MiB since the body is streamed from disk.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "drop_tab.h"
#include "qv/manual_scheduler.h"
#include "qv/sys/keychain.h"
#include "qv/sys/user_defaults.h"
#include "qv/sys/workspace.h"
#include "qv/testing/fake_vesk.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kService[] = "com.example.notch.bench";

// Resident memory of this process in KiB (VmRSS, or VmHWM for the peak the kernel saw).
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  using namespace qv::notch;
  const std::uintmax_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("qv-drop-bench-" + std::to_string(::getpid()) + ".bin");
  { std::ofstream(file).put('\0'); }
  fs::resize_file(file, mib * 1024 * 1024);  // sparse: no disk is used

  ManualScheduler sched;
  testing::FakeVesk vesk;
  vesk.peer().keep_bodies_up_to(0);
  auto keychain = sys::make_memory_keychain();
  auto defaults = sys::make_memory_defaults();
  sys::RecordingWorkspace workspace;
  keychain->write(kService, VeskStore::kTokenAccount, "vsk_bench_0123456789abcdef");
  defaults->set_string(VeskStore::kServerKey, vesk.origin());
  defaults->set_string(VeskStore::kRoleKey, "dono");
  VeskStore::Options options;
  options.keychain_service = kService;
  options.default_server = "https://default.invalid";
  options.embedded = false;
  VeskStore store(sched, *keychain, *defaults, workspace, options);
  if (!sched.run_until([&] { return store.logged_in(); }, std::chrono::seconds(10))) {
    std::fprintf(stderr, "drop_upload_bench: no session with the fake server\n");
    return 1;
  }
  NotchModel model(sched, *defaults);
  DropTab tab(model, store, DropTabServices{sched, nullptr, nullptr, nullptr});
  ui::ViewRuntime rt(sched, [&] { return tab.body(); });
  rt.set_size({620, 230});
  store.set_dropped_files({file});

  const auto frame_interval = std::chrono::microseconds(16667);
  auto next_frame = Clock::now();
  // One frame: what the network posted, the clock moved by a frame, the tab laid out and drawn.
  auto frame = [&]() {
    std::this_thread::sleep_until(next_frame);
    next_frame += frame_interval;
    const auto start = Clock::now();
    sched.run_ready();
    sched.advance(std::chrono::duration_cast<Duration>(frame_interval));
    rt.update();
    auto image = ui::render(rt, 2);
    const auto end = Clock::now();
    if (!image) std::fprintf(stderr, "drop_upload_bench: a frame failed to draw\n");
    return std::chrono::duration<double, std::milli>(end - start).count();
  };

  long idle_kib = 0;
  for (int i = 0; i < 60; ++i) {
    frame();
    idle_kib = std::max(idle_kib, status_kib("VmRSS"));
  }

  auto question = ui::State<std::string>::detached("");
  auto sent = ui::State<std::vector<std::string>>::detached({});
  const auto began = Clock::now();
  tab.send("Resuma este conteúdo em poucos tópicos.", question, sent);
  std::vector<double> frames;
  long peak_kib = idle_kib;
  bool saw_progress = false;
  while (sent.get().empty() && !store.last_error()) {
    frames.push_back(frame());
    peak_kib = std::max(peak_kib, status_kib("VmRSS"));
    saw_progress = saw_progress || store.upload_progress().value_or(0) > 0;
    if (Clock::now() - began > std::chrono::minutes(5)) break;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  fs::remove(file);
  if (sent.get().empty()) {
    std::fprintf(stderr, "drop_upload_bench: the upload did not go through: %s\n",
                 store.last_error().value_or("timed out").c_str());
    return 1;
  }

  const double budget = 1000.0 / 60;
  const auto late = std::count_if(frames.begin(), frames.end(), [&](double ms) { return ms > budget; });
  std::printf("upload: %ju MiB in %.2f s (%.0f MiB/s), progress shown: %s\n", mib, seconds,
              static_cast<double>(mib) / seconds, saw_progress ? "yes" : "no");
  std::printf("frames during the upload: %zu; ms p50 %.2f, p95 %.2f, p99 %.2f, max %.2f; over 16.7 ms: %zd\n",
              frames.size(), percentile(frames, 0.5), percentile(frames, 0.95), percentile(frames, 0.99),
              frames.empty() ? 0.0 : *std::max_element(frames.begin(), frames.end()), late);
  std::printf(
      "resident memory: idle %.1f MiB, peak during the upload %.1f MiB, difference %.1f MiB (limit 64)\n",
      idle_kib / 1024.0, peak_kib / 1024.0, (peak_kib - idle_kib) / 1024.0);
  return peak_kib - idle_kib <= 64 * 1024 ? 0 : 2;
}
