// Rebuild + layout + draw of a representative open panel, 660 × 300 points at scale 2.
#include <benchmark/benchmark.h>

#include "panel_tree.h"
#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"

using namespace qv::ui;

static void BM_PanelRebuildLayoutDraw(benchmark::State& state) {
  qv::ManualScheduler sched;
  int generation = 0;
  ViewRuntime rt(sched, [&] { return bench::panel_tree(generation); });
  rt.set_size({660, 300});
  auto img = *OffscreenImage::create({660, 300}, 2);
  for (auto _ : state) {
    ++generation;  // new values each time, as a change of the observed state would give
    rt.invalidate();
    rt.update();
    Canvas c = img.canvas();
    rt.draw(c);
    benchmark::DoNotOptimize(img);
  }
  state.counters["builds"] = rt.build_count();
}
BENCHMARK(BM_PanelRebuildLayoutDraw)->Unit(benchmark::kMillisecond);

static void BM_PanelDrawOnly(benchmark::State& state) {
  qv::ManualScheduler sched;
  ViewRuntime rt(sched, [&] { return bench::panel_tree(0); });
  rt.set_size({660, 300});
  rt.update();
  auto img = *OffscreenImage::create({660, 300}, 2);
  for (auto _ : state) {
    Canvas c = img.canvas();
    rt.draw(c);
  }
}
BENCHMARK(BM_PanelDrawOnly)->Unit(benchmark::kMillisecond);
