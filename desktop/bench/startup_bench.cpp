// Start-up benchmark: qel-vesk-desktop against a minimal WebKitGTK window of our own (minimal_webview)
// showing the same start page, run after run, side by side. For each run it measures, from the moment
// the process is started:
//   - window: until a window of the page's size is mapped on the display;
//   - painted: until the start page shows on the screen (its background and its green "Conectar" button,
//     read back from the X server's own pixels, so both programs are judged by the same eyes);
// and, after `idle` seconds of nothing, the resident memory of the process and of every process it
// started (the web engine's processes), from /proc.
//
// Run under a display and a session bus of its own (scripts/bench-startup.sh does both):
//   desktop_startup_bench [--runs N] [--idle seconds]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The start page's background and its button's colour (ui/index.html, light scheme).
constexpr unsigned long kPageBackground = 0xf6f5f4;
constexpr unsigned long kButton = 0x1f8f55;
constexpr int kWidth = 1180, kHeight = 800;

struct Sample {
  double window_ms = 0;
  double painted_ms = 0;
  long rss_kb = 0;       // the program's own process
  long tree_rss_kb = 0;  // the program and every process it started
};

struct Program {
  std::string name;
  std::vector<std::string> argv;
  bool desktop = false;  // needs the app's configuration folder
};

Display* g_display = nullptr;

// Windows come and go while the benchmark looks at them; a request about one that has just gone is no
// reason to stop.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

bool window_mapped() {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(g_display, DefaultRootWindow(g_display), &root_return, &parent, &children, &n))
    return false;
  bool found = false;
  for (unsigned int i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(g_display, children[i], &a) && a.map_state == IsViewable &&
        a.width >= kWidth / 2 && a.height >= kHeight / 2)
      found = true;
  }
  if (children) XFree(children);
  return found;
}

// The page shows: most of a page-sized area in its background colour, and its button drawn.
bool page_painted() {
  const int w = DisplayWidth(g_display, DefaultScreen(g_display));
  const int h = DisplayHeight(g_display, DefaultScreen(g_display));
  XImage* image = XGetImage(g_display, DefaultRootWindow(g_display), 0, 0, w, h, AllPlanes, ZPixmap);
  if (!image) return false;
  long background = 0, button = 0;
  for (int y = 0; y < h; y += 2) {
    for (int x = 0; x < w; x += 2) {
      const unsigned long p = XGetPixel(image, x, y) & 0xffffff;
      background += p == kPageBackground;
      button += p == kButton;
    }
  }
  XDestroyImage(image);
  return background * 4 >= static_cast<long>(kWidth) * kHeight * 4 / 10 && button >= 200;
}

long status_kb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return 0;
}

// The process and its descendants, from the parent links in /proc.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent_of;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent_of[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> tree = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent_of) {
      if (std::find(tree.begin(), tree.end(), ppid) != tree.end() &&
          std::find(tree.begin(), tree.end(), pid) == tree.end()) {
        tree.push_back(pid);
        grew = true;
      }
    }
  }
  return tree;
}

void stop(pid_t pid) {
  const std::vector<pid_t> tree = process_tree(pid);
  for (pid_t p : tree) kill(p, SIGTERM);
  for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (pid_t p : tree) kill(p, SIGKILL);
  waitpid(pid, nullptr, WNOHANG);
  // The next run starts on an empty screen.
  for (int i = 0; i < 250 && window_mapped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Each run gets configuration, data and runtime folders of its own (a first run of the app); the cache
// folder is shared and warmed by an uncounted run of each program first, as a user's is: with an empty one,
// the engine's media framework rebuilds its plug-in registry on every start, which would drown the rest.
std::optional<Sample> run_once(const Program& program, const std::string& bundle_id, int idle_s,
                               const fs::path& cache) {
  char tmpl[] = "/tmp/qv-startup-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return std::nullopt;
  const fs::path root = tmpl;
  for (const char* d : {"config", "data", "run"}) fs::create_directories(root / d);
  fs::permissions(root / "run", fs::perms::owner_all);
  if (program.desktop) {
    // No server yet (the start page), and no notch app: the yardstick has none either.
    fs::create_directories(root / "config" / bundle_id);
    std::ofstream(root / "config" / bundle_id / "settings.json") << R"({"notch_off": true})";
  }
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("XDG_CONFIG_HOME=", 0) && v.rfind("XDG_CACHE_HOME=", 0) && v.rfind("XDG_DATA_HOME=", 0) &&
        v.rfind("XDG_RUNTIME_DIR=", 0))
      env_text.push_back(v);
  }
  env_text.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
  env_text.push_back("XDG_CACHE_HOME=" + cache.string());
  env_text.push_back("XDG_DATA_HOME=" + (root / "data").string());
  env_text.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
  std::vector<char*> envp, argv;
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = program.argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (root / "stderr.txt").c_str(), O_WRONLY | O_CREAT,
                                   0600);
  pid_t pid = -1;
  const auto t0 = Clock::now();
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "startup_bench: não consegui iniciar %s: %s\n", argv[0], std::strerror(rc));
    return std::nullopt;
  }
  auto ms_since = [&](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - t0).count();
  };

  Sample s;
  bool mapped = false, painted = false;
  const auto deadline = t0 + std::chrono::seconds(30);
  while (Clock::now() < deadline && !painted) {
    if (!mapped && window_mapped()) {
      mapped = true;
      s.window_ms = ms_since(Clock::now());
    }
    if (mapped && page_painted()) {
      painted = true;
      s.painted_ms = ms_since(Clock::now());
    }
    if (!painted) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (painted) {
    std::this_thread::sleep_for(std::chrono::seconds(idle_s));
    s.rss_kb = status_kb(pid, "VmRSS:");
    for (pid_t p : process_tree(pid)) s.tree_rss_kb += status_kb(p, "VmRSS:");
  } else {
    std::ifstream err(root / "stderr.txt");
    std::fprintf(stderr, "startup_bench: %s não mostrou a página em 30 s; saída de erro:\n%s\n",
                 program.name.c_str(), std::string(std::istreambuf_iterator<char>(err), {}).c_str());
  }
  stop(pid);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (!painted) return std::nullopt;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7, idle_s = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--runs")
      runs = std::max(1, std::atoi(argv[i + 1]));
    else if (opt == "--idle")
      idle_s = std::max(0, std::atoi(argv[i + 1]));
  }
  g_display = XOpenDisplay(nullptr);
  if (!g_display) {
    std::fprintf(stderr, "startup_bench: sem tela; rode com xvfb-run (scripts/bench-startup.sh)\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_error);
  const std::vector<Program> programs = {
      {"qel-vesk-desktop", {QV_DESKTOP_PROGRAM}, true},
      {"minimal_webview", {QV_MINIMAL_WEBVIEW, QV_PAGES_DIR}, false},
  };
  char cache_tmpl[] = "/tmp/qv-startup-bench-cache-XXXXXX";
  if (!mkdtemp(cache_tmpl)) return 1;
  const fs::path cache = cache_tmpl;
  for (const Program& p : programs) {
    if (!run_once(p, QV_DESKTOP_BUNDLE_ID, 0, cache)) return 1;
  }
  std::map<std::string, std::vector<Sample>> samples;
  for (int r = 0; r < runs; ++r) {
    // Alternating who goes first, so neither always meets the file cache the other has just warmed.
    for (std::size_t k = 0; k < programs.size(); ++k) {
      const Program& p = programs[(k + r) % programs.size()];
      auto s = run_once(p, QV_DESKTOP_BUNDLE_ID, idle_s, cache);
      if (!s) return 1;
      std::printf("run %d %-17s window %7.1f ms  painted %7.1f ms  rss %7.1f MiB  with children %7.1f MiB\n",
                  r + 1, p.name.c_str(), s->window_ms, s->painted_ms, s->rss_kb / 1024.0,
                  s->tree_rss_kb / 1024.0);
      std::fflush(stdout);
      samples[p.name].push_back(*s);
    }
  }
  auto med = [&](const std::string& name, double Sample::*field) {
    std::vector<double> v;
    for (const Sample& s : samples[name]) v.push_back(s.*field);
    return median(v);
  };
  auto med_kb = [&](const std::string& name, long Sample::*field) {
    std::vector<double> v;
    for (const Sample& s : samples[name]) v.push_back(static_cast<double>(s.*field));
    return median(v);
  };
  const std::string a = "qel-vesk-desktop", b = "minimal_webview";
  std::printf("\nmedians over %d runs      %18s %18s    ratio\n", runs, a.c_str(), b.c_str());
  std::printf("window mapped (ms)         %18.1f %18.1f %8.3f\n", med(a, &Sample::window_ms),
              med(b, &Sample::window_ms), med(a, &Sample::window_ms) / med(b, &Sample::window_ms));
  std::printf("first page painted (ms)    %18.1f %18.1f %8.3f\n", med(a, &Sample::painted_ms),
              med(b, &Sample::painted_ms), med(a, &Sample::painted_ms) / med(b, &Sample::painted_ms));
  std::printf("rss after %2d s idle (MiB)  %18.1f %18.1f %8.3f\n", idle_s, med_kb(a, &Sample::rss_kb) / 1024,
              med_kb(b, &Sample::rss_kb) / 1024, med_kb(a, &Sample::rss_kb) / med_kb(b, &Sample::rss_kb));
  std::printf("  with children (MiB)      %18.1f %18.1f %8.3f\n", med_kb(a, &Sample::tree_rss_kb) / 1024,
              med_kb(b, &Sample::tree_rss_kb) / 1024,
              med_kb(a, &Sample::tree_rss_kb) / med_kb(b, &Sample::tree_rss_kb));
  XCloseDisplay(g_display);
  std::error_code ignored;
  fs::remove_all(cache, ignored);
  return 0;
}
