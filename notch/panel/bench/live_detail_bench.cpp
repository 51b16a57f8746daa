// The open panel's live answer detail, 660 × 300 points at scale 2: rebuild + layout + draw with a
// 4,000-character markdown answer and 20 tool steps. "Rebuilt" rebuilds the same values (what any change of
// the observed state costs); "Streaming" adds text every frame, as the answer arriving does, so the answer
// is shaped again each time.
#include <benchmark/benchmark.h>

#include "live_detail.h"
#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"

using namespace qv::notch;

namespace {

LiveDetailValue sample() {
  LiveDetailValue v;
  v.orb = qv::MascotState::answering;
  v.title = "Análise do deploy de sexta";
  v.running = true;
  for (int i = 0; i < 20; ++i)
    v.steps.push_back(
        {"s" + std::to_string(i), "Ferramenta · passo " + std::to_string(i + 1), i < 17, i == 5});
  const std::string piece =
      "**Resumo**: o *cache* de sessões não expira e o `worker` reinicia a cada 40 s. Veja [o painel]"
      "(https://vesk.example/painel) e ~~a nota antiga~~.\n";
  while (v.text.size() < 4000) v.text += piece;
  v.text.resize(4000);
  return v;
}

void run(benchmark::State& state, bool streaming) {
  qv::ManualScheduler sched;
  LiveDetailValue v = sample();
  qv::ui::ViewRuntime rt(sched, [&] { return LiveDetail(v, {}).padding(10); });
  rt.set_size({660, 300});
  auto img = *qv::ui::OffscreenImage::create({660, 300}, 2);
  for (auto _ : state) {
    if (streaming) v.text += "x";
    rt.invalidate();
    rt.update();
    qv::ui::Canvas c = img.canvas();
    rt.draw(c);
    benchmark::DoNotOptimize(img);
  }
}

}  // namespace

static void BM_LiveDetailRebuilt(benchmark::State& state) {
  run(state, false);
}
BENCHMARK(BM_LiveDetailRebuilt)->Unit(benchmark::kMillisecond);

static void BM_LiveDetailStreaming(benchmark::State& state) {
  run(state, true);
}
BENCHMARK(BM_LiveDetailStreaming)->Unit(benchmark::kMillisecond);
