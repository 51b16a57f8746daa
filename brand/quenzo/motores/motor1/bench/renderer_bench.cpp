// One full mascot frame (brain step + drawing) at the still size and at the closed notch's orb size.
#include <benchmark/benchmark.h>

#include "mascot_brain.h"
#include "mascot_renderer.h"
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

}  // namespace

BENCHMARK(BM_FrameStill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameStillListening)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameOrb)->Unit(benchmark::kMicrosecond);
