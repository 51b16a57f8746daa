// One full mascot frame (brain step + drawing) at the still size and at the closed notch's orb size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "mascot_brain.h"
#include "mascot_renderer.h"
#include "mascot_view.h"
#include "qv/ui/offscreen.h"

namespace {

using namespace qv::quenzo;

const MascotRigData& shipped() {
  static const MascotRigData rig = MascotRigData::from_file(QV_QUENZO_SHIPPED_RIG);
  return rig;
}

void frame_at(benchmark::State& st, qv::ui::Size size, double scale, qv::MascotState state) {
  auto image = qv::ui::OffscreenImage::create(size, scale);
  MascotBrain brain(7, shipped());
  for (auto _ : st) {
    const MascotRig rig = brain.step(1.0 / 60, state, 0.4);
    qv::ui::Canvas c = image->canvas();
    mascot_renderer::draw(c, rig, {}, size, {}, {}, shipped());
  }
}

void BM_FrameStill(benchmark::State& st) {
  frame_at(st, {545, 580}, 1, qv::MascotState::idle);
}
void BM_FrameStillListening(benchmark::State& st) {
  frame_at(st, {545, 580}, 1, qv::MascotState::listening);
}
void BM_FrameOrb(benchmark::State& st) {
  frame_at(st, {22 * 545.0 / 580, 22}, 2, qv::MascotState::idle);
}

// Ten seconds of a mascot view at 60 frames per second, drawn offscreen as a host would: each timeline
// update steps the brain and paints the frame. The counter is the CPU share of one core those 10 s take.
// Paced, the frames are drawn a sixtieth of a second apart, as on screen: the process sleeps between them
// and each frame starts with cold caches, which on some machines costs as much again as the drawing.
void view_ten_seconds(benchmark::State& st, double size, double scale,
                      qv::MascotState state = qv::MascotState::idle, bool paced = false) {
  const MascotView view(state, size, true, 0, 60);
  auto image = qv::ui::OffscreenImage::create(view.frame_size(), scale);
  double cpu = 0;
  for (auto _ : st) {
    MascotViewState state;
    timespec a{}, b{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    for (int frame = 0; frame < 600; ++frame) {
      const MascotRig pose = view.frame(state, frame / 60.0);
      qv::ui::Canvas c = image->canvas();
      view.paint(c, pose);
      if (paced) std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    cpu += double(b.tv_sec - a.tv_sec) + 1e-9 * double(b.tv_nsec - a.tv_nsec);
  }
  st.counters["cpu_share_of_10s"] = cpu / st.iterations() / 10;
}
void BM_ViewTenSecondsOrb(benchmark::State& st) {
  view_ten_seconds(st, 22, 2);
}
// The closed notch's orb while signed out: "offline", greyed, 18 points on a display of scale 1.
void BM_ViewTenSecondsClosedNotchOffline(benchmark::State& st) {
  view_ten_seconds(st, 18, 1, qv::MascotState::offline);
}
void BM_ViewTenSecondsClosedNotchOfflinePaced(benchmark::State& st) {
  view_ten_seconds(st, 18, 1, qv::MascotState::offline, true);
}
void BM_ViewTenSecondsStill(benchmark::State& st) {
  view_ten_seconds(st, 580, 1);
}

}  // namespace

BENCHMARK(BM_ViewTenSecondsOrb)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ViewTenSecondsClosedNotchOffline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ViewTenSecondsClosedNotchOfflinePaced)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ViewTenSecondsStill)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FrameStill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameStillListening)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameOrb)->Unit(benchmark::kMicrosecond);
