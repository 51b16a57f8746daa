// The pieces the scripted scenes are made of: easing curves, keyframe tracks, damped springs, and the frame
// of a scene drawn as commands around the mascot by `CenaView`, on a 1000 × 800 scene canvas (y downwards,
// angles in degrees, positive clockwise on screen).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mascot_rig.h"
#include "qv/ui/canvas.h"
#include "qv/ui/color.h"
#include "qv/ui/geometry.h"
#include "qv/ui/view.h"

namespace qv::quenzo::animar {

using ui::Color;
using ui::Point;
using ui::Rect;
using ui::Size;
using ui::Transform;

enum class Ease { io, out, back, inQ, lin };

// The curve at t, with t clamped to 0…1 first.
double ease(Ease e, double t);

struct Key {
  double time = 0;
  double value = 0;
  Ease ease = Ease::io;  // how the value approaches this key from the previous one
};

// Keyframes sorted by time. Before the first key the first value holds, after the last the last value.
struct Track {
  std::vector<Key> k;
  double at(double t) const;
};

// A damped spring's state. The scene gives the target, stiffness and damping at every step.
struct Mola {
  double x = 0;
  double v = 0;

  // Sub-steps for a frame step: max(2, ceil(240·dt)), at most max_substeps (an hour's step; the tool never
  // steps more than a minute). Springs stepped with the same dt share it.
  static constexpr std::int64_t max_substeps = 240 * 3600;
  static std::int64_t substeps(double dt);
  // Advances towards `target` by dt in substeps(dt) steps of dt / n: v += ((target − x)·k − v·c)·h, then
  // x += v·h. Returns the new x.
  double step(double target, double k, double c, double dt);
};

// Drawings in the mascot's body space (545 × 580 rig units), placed by the enclosing `cmd::NoCorpo`.
namespace corpo {
struct Img {
  std::string name;
  Point center;
  double width = 0;
  double angle = 0;
};
struct ImgF {
  std::string name;
  Point center;
  double width = 0;
  double angle = 0;
  bool flip = false;
};
// The band and far ear cup of a pair of headphones, then the near ear cup; fixed shapes moved by `t`.
struct FoneAtras {
  Transform t;
};
struct FoneFrente {
  Transform t;
};
}  // namespace corpo
using NoCorpo = std::variant<corpo::Img, corpo::ImgF, corpo::FoneAtras, corpo::FoneFrente>;

// Scene drawing commands, in scene coordinates.
namespace cmd {
// A prop image with opacity and a vertical squash (the horizontal scale is 1 / max(squash, 0.6)).
struct Img {
  std::string name;
  Point center;
  double width = 0;
  double angle = 0;
  double opacity = 1;
  double squash = 1;
};
// A prop image, optionally mirrored.
struct ImgMundo {
  std::string name;
  Point center;
  double width = 0;
  double angle = 0;
  bool flip = false;
};
// A prop image drawn only inside `clip` (scene space).
struct ImgRecorte {
  std::string name;
  Point center;
  double width = 0;
  double angle = 0;
  Rect clip;
};
// A soft black oval (blur radius 14).
struct Sombra {
  Rect oval;
  double opacity = 0;
  std::optional<Rect> clip;
};
// Three rising wisps of steam.
struct Fumaca {
  Point base;
  double time = 0;
  double strength = 0;
};
// A sparkle burst; progress 0…1 (nothing at 0 or 1).
struct Brilho {
  Point center;
  double progress = 0;
};
// Four speed lines.
struct Vento {
  Point origin;
  double strength = 0;
};
// Three rising music notes.
struct Notas {
  Point origin;
  double time = 0;
  double strength = 0;
};
// A body-space drawing; `t` takes body space to scene space.
struct NoCorpo {
  Transform t;
  animar::NoCorpo part;
};
}  // namespace cmd
using Cmd = std::variant<cmd::Img, cmd::ImgMundo, cmd::ImgRecorte, cmd::Sombra, cmd::Fumaca, cmd::Brilho,
                         cmd::Vento, cmd::Notas, cmd::NoCorpo>;

// One frame of a scene drawn by `CenaView`.
struct Quadro {
  MascotRig rig;
  Point origem;             // the mascot's drawing origin in scene coordinates
  std::vector<Cmd> atras;   // drawn before the mascot, in order
  std::vector<Cmd> frente;  // drawn after it, in order
};

// Draws a `Quadro` on a 1000 × 800 scene canvas times `escala` points.
struct CenaView {
  Quadro q;
  double escala = 1;

  static constexpr Color lilas = Color::rgb8(165, 125, 252);
  static constexpr Color branco = Color::rgb8(252, 253, 253);
  static constexpr Color lilas_esc = Color::rgb8(110, 68, 216);
  // The mascot's height in points on the scene canvas: the renderer's 580 times 1.05.
  static constexpr double mascot_size = 609;

  Size size() const { return {1000 * escala, 800 * escala}; }
  // Draws the frame with the scene canvas's top-left corner at the canvas's origin.
  void paint(ui::Canvas& canvas) const;
  // The view: size() points, content centred.
  ui::View view() const;

  // One command, on its own copy of the canvas (scene space).
  static void desenha(ui::Canvas ctx, const Cmd& c);
  // One body-space part, into a canvas already placed in body space.
  static void desenha_no_corpo(ui::Canvas ctx, const NoCorpo& part);
};

}  // namespace qv::quenzo::animar
