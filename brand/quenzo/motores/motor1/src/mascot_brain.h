// The mascot's procedural animator: one clock, a seeded generator, three noise tracks and about forty springs
// turn (frame time, wanted state, voice level) into one pose per frame. Everything follows from the seed and
// the sequence of calls, so a scripted clip renders the same every time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "geometry.h"
#include "mascot_action.h"
#include "mascot_rig.h"
#include "mascot_state.h"
#include "motion.h"
#include "rig_data.h"

namespace qv::quenzo {

class MascotBrain {
 public:
  // The rig only gives the arms' rest places; it must outlive the brain.
  explicit MascotBrain(std::uint64_t seed, const MascotRigData& rig = MascotRigData::shared());

  // Advances one frame: dt (seconds) is limited to 0...0.05; a voice level outside 0...1 (NaN included) is
  // limited to it first.
  MascotRig step(double dt, MascotState state, double level);

  // The fixed pose of a state for still pictures.
  static MascotRig rest(MascotState state);

  // A running idle gesture and the brain time it started.
  struct RunningAction {
    MascotAction kind;
    double start;
    bool operator==(const RunningAction&) const = default;
  };
  // What a behaviour asks of one hand: nothing (free), or a hand and an elbow point.
  struct HandRequest {
    bool steered = false;
    Point hand;
    Point elbow;
    bool front = false;
  };
  // The targets one frame's behaviour hands to the spring bank.
  struct Targets {
    double lean = 0, squash = 0, hop = 0, thumb = 0, nub = 0, leg_l = 0, leg_r = 0, lift_l = 0, lift_r = 0;
    double look_x = 0, look_y = 0, eye_open = 0, happy = 0, brow_raise = 0, brow_tilt = 0, mouth = 0,
           smile = 0;
    double gray = 0, dots = 0, sparkle = 0, dizzy = 0, wave_marks = 0, reach = 0, mute_icon = 0,
           listen_fx = 0;
    std::array<double, 3> F{0, 0, 0};
    HandRequest right, left;
  };
  // The per-frame terms the behaviours build on.
  struct FrameTerms {
    double age = 0;
    double breath = 0;
    double sway = 0;
    std::array<double, 3> fn{0, 0, 0};
    double nC = 0;
    double level = 0;
  };

  // The brain's state. The animation tool reads `t` and may set `walk_target` and `action`; tests read the
  // rest.
  SeededRNG rng;
  Noise n1, n2, n3;
  double t = 0;
  MascotState state = MascotState::idle;
  double state_since = 0;
  Spring lean, squash{1, 0}, hop, thumb, nub, leg_l, leg_r, lift_l, lift_r;
  std::array<Spring, 3> fingers{};
  Spring look_x, look_y, eye_open{1, 0}, happy, brow_raise, brow_tilt, mouth{0.55, 0}, smile{0.6, 0};
  Spring gray, dots, sparkle, zzz, dizzy, wave_marks, reach;
  double next_blink = 1.5;
  double blink_start = -10;
  bool double_blink = false;
  double next_saccade = 0.5;
  Point look_target;
  double next_syllable = 0;
  double syllable_target = 0.3;
  double next_gesture = 0;
  double gesture_target = 0;
  double pos_x = 0;
  std::optional<double> walk_target;
  double step_phase = 0;
  Spring walk_blend;
  std::optional<RunningAction> action;
  std::optional<MascotAction> last_action;
  double next_activity = 0.8;
  bool last_was_walk = false;
  Spring ik_blend_r, ik_blend_l;
  std::array<Spring, 2> h_r{}, h_l{}, e_r{}, e_l{};
  bool ik_init = false;
  bool front_r = false;
  bool front_l = false;
  Spring mute_icon, notes, listen_fx;

  // Steps of `step`, reachable for tests.
  void enter(MascotState next);
  Point pick_look();
  double saccade_interval();
  double blink_interval();
  // Draws in [-range, range) until one lies more than range/2 from pos_x, at most six; the sixth is kept.
  double pick_walk_target(double range);

  // The current state's behaviour: fills in one frame's targets on top of the base targets in `T`.
  void behave(const FrameTerms& f, bool standing, Targets& T);

 private:
  void idle_life(const FrameTerms& f, bool standing, Targets& T);
  void thinking_life(const FrameTerms& f, bool standing, Targets& T);
  void answering_life(const FrameTerms& f, bool standing, Targets& T);
  void done_life(const FrameTerms& f, Targets& T);
  void error_life(const FrameTerms& f, Targets& T);
  void offline_life(Targets& T);
  void dizzy_life(const FrameTerms& f, Targets& T);
  void listening_life(const FrameTerms& f, Targets& T);
  void muted_life(Targets& T);
  // Ends the running gesture once its age passes `duration`; true while it still runs.
  bool gesture_continues(double a, double duration);

  const MascotRigData* rig_;
};

}  // namespace qv::quenzo
