// The scene "desafio": 17.4 s in which the mascot drinks from a mug, rides a rocket that flies in, throws the
// mug away, opens a notebook on its lap, puts headphones on and bobs to music while the rocket takes off.
// Each frame is a pose plus the commands drawn behind and in front of it on the 1000 × 800 scene canvas.
#pragma once

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "cena.h"
#include "cenas/bracos.h"
#include "mascot_rig.h"
#include "rig_data.h"

namespace qv::quenzo::animar {

class CenaDesafio {
 public:
  using PoseB = PoseBracos;
  // The thrown mug: where and when it left the hand, its velocity and angle.
  struct CanecaSolta {
    ui::Point p;
    ui::Point v;
    double ang = 0;
    double t0 = 0;
  };

  static constexpr double duracao = 17.4;
  static constexpr double S = 1.05;
  static constexpr double chao = 770;
  static constexpr ui::Point G0{470, 770};
  static constexpr double RW = 440;

  explicit CenaDesafio(const MascotRigData& rig = MascotRigData::shared());

  // The frame at time t, advancing every spring by dt: call once per frame, in increasing time order.
  Quadro quadro(double t, double dt);

  static const std::vector<PoseB>& poses_b();
  static Bracos bracos(double t);
  // The rocket's centre in scene coordinates.
  static ui::Point foguete(double t);
  // The feet's point and whether the mascot rides the rocket.
  static std::pair<ui::Point, bool> pes(double t);
  // The rocket's tilt in degrees.
  static double inclinacao_foguete(double t);

  const MascotRigData& rig;
  Mola m_lean;
  Mola m_look_x;
  Mola m_look_y;
  std::array<Mola, 3> dedos{};
  std::array<Mola, 4> m_h{Mola{467, 0}, Mola{432, 0}, Mola{79, 0}, Mola{432, 0}};
  std::array<Mola, 4> m_e{Mola{436, 0}, Mola{388, 0}, Mola{110, 0}, Mola{388, 0}};
  std::optional<CanecaSolta> caneca_solta;

  static const Track& lean();
  static const Track& squash();
  static const Track& look_x();
  static const Track& look_y();
  static const Track& mouth();
  static const Track& happy();
  static const Track& brow();
};

}  // namespace qv::quenzo::animar
