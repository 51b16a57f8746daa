// CPU and memory of the real VeskNotch, embedded, against the fake Vesk server: the share of one core the
// process uses over a measuring window in three states, and its resident memory. Run it on a display:
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/notch/shell/notch_cpu_bench [seconds]
// States: the closed notch with the orb at rest (signed in, nothing running), the closed notch with the orb
// animating (signed out: the orb shows "offline"), and the open panel.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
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

  std::this_thread::sleep_for(3s);
  std::printf("closed, signed out (orb \"offline\", animating): %.2f %% of one core\n", measure(pid, window));
  send("sessao dono " + vesk.origin() + " vesk_bench_0123456789abcdef");
  std::this_thread::sleep_for(3s);
  std::printf("closed, signed in, orb at rest:                  %.2f %% of one core\n", measure(pid, window));
  send("open");
  std::this_thread::sleep_for(2s);
  std::printf("panel open:                                      %.2f %% of one core\n", measure(pid, window));
  std::printf("resident memory:                                 %.1f MiB\n", double(rss_kib(pid)) / 1024);

  ::close(input[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  vesk.stop();
  fs::remove_all(root);
  return 0;
}
