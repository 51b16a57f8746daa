// The scene "esqueleto": 16 s of the mascot on its own in rig space. It waves while it talks, takes a cup
// that appears with a sparkle, drinks, puts it away, holds its hands together under a growing heart, jumps
// with its hands up, bounces and comes back to rest.
#pragma once

#include <optional>
#include <vector>

#include "cena.h"
#include "cenas/bracos.h"
#include "mascot_renderer.h"
#include "mascot_rig.h"
#include "qv/ui/canvas.h"
#include "rig_data.h"

namespace qv::quenzo::animar {

class CenaEsqueleto {
 public:
  using Pose = PoseBracos;
  struct Xicara {
    ui::Point p;     // the handle, in rig space
    double ang = 0;  // degrees
    double alpha = 0;
  };
  struct Coracao {
    double escala = 0;
    double oscila = 0;  // radians
  };
  struct Brilho {
    ui::Point p;  // rig space
    double progresso = 0;
  };
  // One frame: the pose and the three decorations.
  struct Q {
    MascotRig rig;
    std::optional<Xicara> xicara;
    std::optional<Coracao> coracao;
    std::optional<Brilho> brilho;
  };

  static constexpr double duracao = 16;
  static constexpr ui::Point rest_r{467, 432};
  static constexpr ui::Point rest_l{79, 432};

  explicit CenaEsqueleto(const MascotRigData& rig = MascotRigData::shared());

  // The frame at time t, advancing every spring by dt: call once per frame, in increasing time order.
  Q quadro(double t, double dt);

  static const std::vector<Pose>& poses();
  static Bracos braco(double t);
  static const Track& lean();
  static const Track& xicara_tilt();

  const MascotRigData& rig;
  Mola m_er[2]{{436, 0}, {388, 0}};
  Mola m_el[2]{{110, 0}, {388, 0}};
  Mola m_rx, m_ry, m_lx, m_ly;
  Mola m_lean;
  Mola m_sq{1, 0};
  Mola m_hop;
  bool iniciou = false;
};

// Draws one frame `px` wide (and px × 580 / 545 high): the mascot at 90 % with the heart between body and
// arms, the cup over the hand and the sparkle on top.
struct CenaEsqueletoView {
  CenaEsqueleto::Q q;
  double px = 900;

  static constexpr ui::Color lilas = ui::Color::rgb8(165, 125, 252);
  static constexpr ui::Color branco = ui::Color::rgb8(252, 253, 253);

  ui::Size size() const { return {px, px * 580 / 545}; }
  void paint(ui::Canvas& canvas, PropImages& images = mascot_props::shared()) const;
  // The heart at scale s, wobbling by w radians, in the mascot's body space.
  static void coracao(ui::Canvas& ctx, double s, double w);
};

}  // namespace qv::quenzo::animar
