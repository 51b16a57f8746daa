// A prompt with one large file (a sparse file of 1 GB by default, QV_UPLOAD_BENCH_MB to change it) sent by
// the store to the fake Vesk server on loopback. Reports throughput and the process's peak resident memory
// against the idle process: the upload streams from disk, so the peak does not grow with the file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "qv/manual_scheduler.h"
#include "qv/sys/keychain.h"
#include "qv/sys/user_defaults.h"
#include "qv/sys/workspace.h"
#include "qv/testing/fake_vesk.h"
#include "vesk_store.h"

namespace {

namespace fs = std::filesystem;

// Peak resident set size of the process so far, in MiB.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Current resident set size, in MiB.
double current_rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_UploadLargeFile(benchmark::State& state) {
  const char* env = std::getenv("QV_UPLOAD_BENCH_MB");
  const std::uint64_t mib = env ? std::strtoull(env, nullptr, 10) : 1024;
  fs::path file = fs::temp_directory_path() / ("qv-upload-bench-" + std::to_string(::getpid()) + ".bin");
  {
    int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(mib * 1024 * 1024)) != 0) {
      state.SkipWithError("cannot create the sparse file");
      return;
    }
    ::close(fd);
  }

  qv::testing::FakeVesk vesk;
  vesk.peer().keep_bodies_up_to(0);  // count the bytes, keep none
  qv::ManualScheduler sched;
  auto keychain = qv::sys::make_memory_keychain();
  auto defaults = qv::sys::make_memory_defaults();
  qv::sys::RecordingWorkspace workspace;
  keychain->write("bench", qv::notch::VeskStore::kTokenAccount, "bench-token");
  defaults->set_string(qv::notch::VeskStore::kServerKey, vesk.origin());
  qv::notch::VeskStore::Options options;
  options.keychain_service = "bench";
  qv::notch::VeskStore store(sched, *keychain, *defaults, workspace, options);
  sched.run_until([&] { return sched.pending_timers() > 0; }, std::chrono::seconds(10));

  const double idle = current_rss_mib();
  for (auto _ : state) {
    std::optional<qv::notch::VeskStore::AskOutcome> outcome;
    store.ask("", true, {file}, [&](qv::notch::VeskStore::AskOutcome o) { outcome = std::move(o); });
    if (!sched.run_until([&] { return outcome.has_value(); }, std::chrono::minutes(10)) || !outcome->ok()) {
      state.SkipWithError("the upload failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib * 1024 * 1024));
  state.counters["idle_rss_MiB"] = idle;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["peak_above_idle_MiB"] = peak_rss_mib() - idle;
  fs::remove(file);
}
BENCHMARK(BM_UploadLargeFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
