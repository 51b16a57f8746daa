// The brain's animation is fixed by its seed: any change in the order of operations, of random draws or of a
// constant moves the digest of a one-minute scripted trace.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "mascot_brain.h"
#include "test_rig.h"

namespace qv::quenzo {
namespace {

using S = MascotState;

const MascotRigData& test_rig() {
  return testing::small_rig();
}

// FNV-1a over the bit patterns of every field of every pose.
struct Digest {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  void add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 0x100000001b3ULL;
    }
  }
  void add(double d) { add(std::bit_cast<std::uint64_t>(d)); }
  void add(bool b) { add(static_cast<std::uint64_t>(b)); }
  void add(const std::optional<Point>& p) {
    add(p.has_value());
    if (p) {
      add(p->x);
      add(p->y);
    }
  }
  void add(const MascotRig& r) {
    for (double d : {r.lean,       r.squash,     r.hop,        r.walk_x,     r.thumb,    r.nub,
                     r.fingers[0], r.fingers[1], r.fingers[2], r.leg_l,      r.leg_r,    r.lift_l,
                     r.lift_r,     r.look_x,     r.look_y,     r.blink,      r.eye_open, r.happy_eyes,
                     r.brow_raise, r.brow_tilt,  r.mouth_open, r.smile,      r.gray,     r.dots,
                     r.sparkle,    r.zzz,        r.dizzy,      r.wave_marks, r.reach}) {
      add(d);
    }
    add(r.hand_r);
    add(r.hand_l);
    add(r.elbow_r);
    add(r.elbow_l);
    add(r.elbow_pos_r);
    add(r.elbow_pos_l);
    add(r.arm_r_front);
    add(r.arm_l_front);
    add(r.mute_icon);
    add(r.notes);
    add(r.listen);
    add(r.time);
  }
};

struct Frame {
  double dt;
  S state;
  double level;
};

// One minute at 60 frames per second through every state, with voice levels where they matter and a few
// irregular frame times (a stall, a zero frame).
std::vector<Frame> script() {
  struct Segment {
    double until;
    S state;
  };
  const Segment segments[] = {
      {14, S::idle},    {20, S::thinking}, {28, S::answering}, {32, S::done},
      {38, S::idle},    {41, S::error},    {47, S::listening}, {51, S::muted},
      {55, S::offline}, {58, S::dizzy},    {60, S::idle},
  };
  std::vector<Frame> frames;
  for (int i = 0; i < 3600; ++i) {
    const double at = i / 60.0;
    S state = S::idle;
    for (const Segment& s : segments) {
      if (at < s.until) {
        state = s.state;
        break;
      }
    }
    double level = 0;
    // Speaking: half with a voice level, half in syllables; listening: a rising voice.
    if (state == S::answering && at >= 24) level = 0.5 + 0.5 * std::sin(3 * at);
    if (state == S::listening) level = (at - 41) / 6;
    double dt = 1.0 / 60;
    if (i == 1000) dt = 0.4;
    if (i == 2000) dt = 0;
    frames.push_back({dt, state, level});
  }
  return frames;
}

std::uint64_t trace_digest(std::uint64_t seed, const std::vector<Frame>& frames,
                           std::vector<MascotRig>* poses) {
  MascotBrain brain(seed, test_rig());
  Digest d;
  for (const Frame& f : frames) {
    const MascotRig pose = brain.step(f.dt, f.state, f.level);
    d.add(pose);
    if (poses != nullptr) poses->push_back(pose);
  }
  return d.h;
}

TEST(MascotBrainTrace, OneMinuteWithSeed42MatchesTheRecordedDigest) {
  std::vector<MascotRig> poses;
  const std::uint64_t digest = trace_digest(42, script(), &poses);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(digest));
  EXPECT_EQ(digest, 0x32fd156a0017e387ULL) << "digest " << hex;

  // The trace is an animation, not a still: it walks, blinks, waves its hands and ends where it started.
  double max_walk = 0;
  bool blinked = false;
  bool steered = false;
  for (const MascotRig& p : poses) {
    max_walk = std::max(max_walk, std::fabs(p.walk_x));
    blinked = blinked || p.blink > 0.99;
    steered = steered || p.hand_l.has_value();
    for (double v : {p.lean, p.squash, p.thumb, p.nub, p.mouth_open, p.look_x}) ASSERT_TRUE(std::isfinite(v));
  }
  EXPECT_GT(max_walk, 5);
  EXPECT_TRUE(blinked);
  EXPECT_TRUE(steered);
  EXPECT_NEAR(poses.back().time, 3598 / 60.0 + 0.05, 1e-9);
}

TEST(MascotBrainTrace, SameSeedSameTraceOtherSeedOtherTrace) {
  const auto frames = script();
  std::vector<MascotRig> a;
  std::vector<MascotRig> b;
  const std::uint64_t da = trace_digest(7, frames, &a);
  const std::uint64_t db = trace_digest(7, frames, &b);
  EXPECT_EQ(da, db);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "frame " << i;
  EXPECT_NE(trace_digest(8, frames, nullptr), da);
}

TEST(MascotBrainTrace, VoiceLevelsOutsideTheRangeAreLimitedFirst) {
  auto frames = script();
  auto wild = frames;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Out-of-range levels and their limited equivalents.
  const double pairs[][2] = {{nan, 0}, {inf, 1}, {-inf, 0}, {-3, 0}, {7, 1}};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& p = pairs[i % 5];
    wild[i].level = p[0];
    frames[i].level = p[1];
  }
  std::vector<MascotRig> poses;
  EXPECT_EQ(trace_digest(3, wild, &poses), trace_digest(3, frames, nullptr));
  for (const MascotRig& p : poses) {
    ASSERT_TRUE(std::isfinite(p.mouth_open));
    ASSERT_TRUE(std::isfinite(p.lean));
  }
}

}  // namespace
}  // namespace qv::quenzo
