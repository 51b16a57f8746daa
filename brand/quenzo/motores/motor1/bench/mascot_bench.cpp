// Per-frame cost of the mascot's computing half: one brain step, and skinning every shape of the shipped rig.
#include <benchmark/benchmark.h>

#include "mascot_brain.h"
#include "skinning.h"

namespace {

using namespace qv::quenzo;

// The file is read on the first call and kept until the process ends. Both benchmarks first call
// this while building the brain, so loading stays outside their timed loops.
const MascotRigData& rig() {
  static const MascotRigData data = MascotRigData::from_file(QV_QUENZO_SHIPPED_RIG);
  return data;
}

void BM_BrainStep(benchmark::State& st) {
  MascotBrain brain(42, rig());
  const qv::MascotState states[] = {qv::MascotState::idle, qv::MascotState::answering,
                                    qv::MascotState::listening, qv::MascotState::muted};
  int frame = 0;
  for (auto _ : st) {
    // Each state lasts 600 steps, ten simulated seconds; step 600 switches to answering and step
    // 2400 returns to idle.
    const qv::MascotState s = states[(frame / 600) % 4];
    benchmark::DoNotOptimize(brain.step(1.0 / 60, s, 0.4));
    ++frame;
  }
}
BENCHMARK(BM_BrainStep);

void BM_DeformedFrame(benchmark::State& st) {
  MascotBrain brain(42, rig());
  std::vector<MascotRig> poses;
  // Poses are computed beforehand so that the loop measures bones and skinning without the brain.
  for (int i = 0; i < 600; ++i) poses.push_back(brain.step(1.0 / 60, qv::MascotState::idle, 0));
  std::size_t i = 0;
  for (auto _ : st) {
    const PoseMap map = mascot_renderer::bones(poses[i++ % poses.size()]);
    benchmark::DoNotOptimize(rig().deformed(rig().silhouettes, map));
    benchmark::DoNotOptimize(rig().deformed(rig().details, map));
    // The body is a single shape, passed as a span of one; it must be present, because it is
    // dereferenced unchecked.
    benchmark::DoNotOptimize(rig().deformed(std::span(&*rig().body_shape, 1), map));
  }
}
BENCHMARK(BM_DeformedFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
