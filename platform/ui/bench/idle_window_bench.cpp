// Idle cost of a hosted window: shows a panel, lets it settle, then runs the main loop for 10 seconds
// and reports the CPU time used and the frames drawn in that time. Run under a display (xvfb-run -a).
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "panel_tree.h"
#include "qv/ui/gtk_host.h"

namespace {
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
void run_for(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
}
}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "ui: no display\n");
    return 1;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  auto sched = qv::make_glib_scheduler();
  qv::ui::GtkViewWindow win(*sched, [] { return qv::ui::bench::panel_tree(0); },
                            {.title = "idle", .size = {720, 380}, .decorated = false});
  win.show();
  // A timer keeps the loop turning so the measurement ends on time even when nothing happens.
  g_timeout_add(
      500, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  run_for(1.0);
  const int frames = win.frames_drawn();
  const double cpu = cpu_seconds();
  run_for(seconds);
  const double used = cpu_seconds() - cpu;
  std::printf("idle window: %.3f s CPU over %.0f s (%.2f %%), %d frames drawn while idle\n", used, seconds,
              100 * used / seconds, win.frames_drawn() - frames);
  return win.frames_drawn() == frames ? 0 : 1;
}
