// CPU and memory of the real VeskNotch, embedded, against the fake Vesk server: the share of one core the
// process uses over a measuring window in each state, and its resident memory at the end of each, side by
// side in one table; then what the resident memory is made of (from smaps), by mapping. Run it on a
// display, pinned to one core:
//   xvfb-run -a -s "-screen 0 1600x1200x24" taskset -c 3 build/notch/shell/notch_cpu_bench [seconds]
// States: the closed notch with the orb animating (signed out: the orb shows "offline"), the closed notch
// with the orb at rest (signed in, nothing running), and the open panel. Voice is never started.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qv/testing/fake_vesk.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// utime + stime of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(all.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// Resident kB by what is mapped: a file's name, or "[heap]", "[stack]", "[anon]" for the rest.
std::vector<std::pair<std::string, long>> resident_by_mapping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> kib;
  std::string current = "[anon]";
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode   name"
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode, name;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields >> std::ws, name);
      current = name.empty() ? "[anon]" : fs::path(name).filename().string();
      if (current.empty()) current = name;
    } else if (line.starts_with("Rss:")) {
      kib[current] += std::stol(line.substr(4));
    }
  }
  std::vector<std::pair<std::string, long>> out(kib.begin(), kib.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

double measure(pid_t pid, std::chrono::seconds window) {
  const long hz = ::sysconf(_SC_CLK_TCK);
  const long before = cpu_ticks(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return 100.0 * double(cpu_ticks(pid) - before) / double(hz) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds window(argc > 1 ? std::atoi(argv[1]) : 60);
  char tmpl[] = "/tmp/qv-notch-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  qv::testing::FakeVesk vesk;
  vesk.set_conversations("[]");

  int input[2];
  if (::pipe(input) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
  env.push_back("HOME=" + root.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = QV_VESK_NOTCH, flag = "--embutido";
  char* args[] = {program.data(), flag.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, args, envp.data()) != 0) return 1;
  ::close(input[0]);
  auto send = [&](const std::string& line) {
    const std::string l = line + "\n";
    if (::write(input[1], l.data(), l.size()) < 0) std::perror("write");
  };

  struct Row {
    const char* state;
    double cpu;
    double rss_mib;
  };
  std::vector<Row> rows;
  auto state = [&](const char* name) {
    const double cpu = measure(pid, window);
    rows.push_back({name, cpu, double(rss_kib(pid)) / 1024});
  };
  std::this_thread::sleep_for(3s);
  state("closed, signed out (orb \"offline\", animating)");
  send("sessao dono " + vesk.origin() + " vesk_bench_0123456789abcdef");
  std::this_thread::sleep_for(3s);
  state("closed, signed in, orb at rest");
  send("open");
  std::this_thread::sleep_for(2s);
  state("panel open");

  std::printf("%-48s %18s %14s\n", "state (voice never started)", "CPU, % of a core", "resident, MiB");
  for (const Row& r : rows) std::printf("%-48s %18.2f %14.1f\n", r.state, r.cpu, r.rss_mib);
  std::printf("\nresident memory by mapping, panel open (kB):\n");
  const auto mappings = resident_by_mapping(pid);
  long shown = 0, total = 0;
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    total += mappings[i].second;
    if (i < 16) {
      std::printf("  %8ld  %s\n", mappings[i].second, mappings[i].first.c_str());
      shown += mappings[i].second;
    }
  }
  std::printf("  %8ld  (%zu more mappings)\n  %8ld  in all\n", total - shown,
              mappings.size() > 16 ? mappings.size() - 16 : 0, total);

  ::close(input[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  vesk.stop();
  fs::remove_all(root);
  return 0;
}
