// The clay scenes "massinha" and "massinha-toque": the mascot behaves like modelling clay. A finger's
// shadow grows over it, it is pressed into a puddle, struggles with a microphone arm raised out of the
// clay, and springs back when released (8.6 s); or it is only touched, squashed for an instant (0.6 s).
// This is the scene's logic: springs advanced once per frame and one frame description per call. Frames
// must be asked for in increasing time order; the drawing is CenaMassinhaView.
#pragma once

#include "cena.h"
#include "mascot_rig.h"

namespace qv::quenzo::animar {

class CenaMassinha {
 public:
  // One frame. Coordinates are artwork units.
  struct Q {
    MascotRig rig;
    double c = 0;          // how far the clay is pressed: 0 the mascot, 1 a flat puddle (briefly above 1)
    double arm = 0;        // how far the microphone arm is raised, >= 0
    double dent = 0;       // the dent spring as it is
    double sombra = 0;     // strength of the finger's shadow, >= 0
    bool esforco = false;  // the effort face
    double espiral = 0;    // the dizzy spiral face, 0...1
    double impacto = 0;    // the impact burst, 0...1
    Point tremor;          // trembling offset of the body
    double tau = 0;        // phase time: t - 3.3 ("massinha"), -10 (the touch)
  };

  // Advances the springs by dt and gives the frame of "massinha" at time t.
  Q quadro(double t, double dt);
  // The same for "massinha-toque".
  Q quadro_toque(double t, double dt);

  Mola m_hop;
  Mola m_c;
  Mola m_sq{1, 0};
  Mola m_lean;
  Mola m_arm;
  Mola m_dent;
  Mola m_sombra;
};

// Scene lengths, seconds.
inline constexpr double kMassinhaSegundos = 8.6;
inline constexpr double kMassinhaToqueSegundos = 0.6;

}  // namespace qv::quenzo::animar
