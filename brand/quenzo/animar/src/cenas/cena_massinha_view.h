// Drawing one frame of the clay scenes. The mascot is rebuilt from the engine's pieces (skinned shapes, arm
// tubes, the face) so that every outline point can be bent towards a rounded clay blob as the press grows;
// around it the clay's own elements: the puddle, white outlines, a glossy sheen, impact rays, flying
// drops, the finger's shadow, the microphone arm with its sound waves and the two clay faces.
// Everything is in artwork units (545 x 580, y downwards).
#pragma once

#include <optional>

#include "cenas/cena_massinha.h"
#include "mascot_renderer.h"
#include "qv/ui/canvas.h"
#include "rig_data.h"
#include "skinning.h"

namespace qv::quenzo::animar {

struct CenaMassinhaView {
  static constexpr Color lilas = mascot_renderer::lilac;
  static constexpr Color branco = mascot_renderer::white;
  static constexpr Color tinta = mascot_renderer::ink;
  static constexpr Color verde = mascot_renderer::green;

  CenaMassinha::Q q;
  double px = 900;  // frame width in pixels
  const MascotRigData* data = &MascotRigData::shared();

  // px wide, px * 580 / 545 high.
  Size frame_size() const { return {px, px * 580 / 545}; }
  // Draws the frame into a canvas of frame_size() at its origin: the artwork space at 64 %, with room
  // around it for the puddle, the raised microphone and the rays.
  void paint(ui::Canvas& canvas) const;
  // Draws the frame in artwork space.
  void desenhar(ui::Canvas& ctx) const;

  // The wobble of the clay outline at angle theta; it runs with tau and stands still when tau does.
  double wobble(double theta) const;
  // The blob morph of one point and of every point of a path.
  Point esmagar(Point p) const;
  Path mapear(const Path& path) const;
  // The puddle's outline.
  Path poca_path() const;

  void gel(ui::Canvas& ctx) const;
  void splat(ui::Canvas& ctx) const;
  void gotas(ui::Canvas& ctx) const;
  void sombra_do_dedo(ui::Canvas& ctx) const;

  // The microphone arm: the right arm bent by the morph, or rising to the upper right with the
  // microphone; nothing when the rig has no right arm.
  std::optional<mascot_renderer::ArmPose> braco_microfone() const;
  // The microphone's handle (cabo) or its head at the arm's hand.
  void microfone(ui::Canvas& ctx, const mascot_renderer::ArmPose& arm, bool cabo) const;
  void ondas(ui::Canvas& ctx, const mascot_renderer::ArmPose& arm) const;
  void rosto_splat(ui::Canvas& ctx) const;
  void rosto_esforco(ui::Canvas& ctx) const;
};

}  // namespace qv::quenzo::animar
