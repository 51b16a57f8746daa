// Draws the rig in a grid of poses (rest, each finger bent, thumb and little finger swung, each leg lifted,
// the waving hand, the steered hands of listening, muted and thinking, and the big poses) so the artwork can
// be looked at before the mascot renderer exists. A plain sketch of the renderer: arms as tubes, white
// outline, body seam, details, eyes, pupils, brows and mouth.
//
//   quenzo_contact_sheet rig.json sheet.png
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "mascot_brain.h"
#include "rig_data.h"
#include "skinning.h"

namespace {

using namespace qv::quenzo;
namespace mr = qv::quenzo::mascot_renderer;

// Only the three colour channels are taken from the colour; opacity comes from the separate
// argument.
void set(cairo_t* cr, Color c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, alpha);
}

// Appends to cairo's current path and doesn't clear it, so several outlines can share one fill.
// Callers begin with cairo_new_path, or the previous outline would be painted again.
void add(cairo_t* cr, const Path& p) {
  for (const PathElement& e : p.elements()) {
    switch (e.kind) {
      case PathElement::Kind::move:
        cairo_move_to(cr, e.p[0].x, e.p[0].y);
        break;
      case PathElement::Kind::line:
        cairo_line_to(cr, e.p[0].x, e.p[0].y);
        break;
      case PathElement::Kind::quad: {
        double x = 0, y = 0;
        // Cairo has no quadratic curve, so it is raised to a cubic whose control points lie two
        // thirds of the way from each end to c. From (0, 0) through (3, 3) to (6, 0) they are (2,
        // 2) and (4, 2).
        cairo_get_current_point(cr, &x, &y);
        const Point c = e.p[0], end = e.p[1];
        cairo_curve_to(cr, x + 2.0 / 3 * (c.x - x), y + 2.0 / 3 * (c.y - y), end.x + 2.0 / 3 * (c.x - end.x),
                       end.y + 2.0 / 3 * (c.y - end.y), end.x, end.y);
        break;
      }
      case PathElement::Kind::cubic:
        cairo_curve_to(cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
        break;
      case PathElement::Kind::close:
        cairo_close_path(cr);
        break;
    }
  }
}

const Color white{252 / 255.0, 253 / 255.0, 253 / 255.0, 1};
// The arms are filled with this fixed green, not with a colour read from the rig.
const Color green{67 / 255.0, 194 / 255.0, 129 / 255.0, 1};
const Color ink{20 / 255.0, 21 / 255.0, 24 / 255.0, 1};

// The arm's tube between curve parameters a and b as a polygon.
void tube(cairo_t* cr, const mr::ArmPose& arm, double a, double b) {
  // The edges are sampled at 45 curve parameters, offset by the radius to both sides of the centre
  // line. The finished polygon stays as the current path, and the caller decides whether to stroke
  // or fill it.
  std::vector<Point> left, right;
  for (int i = 0; i <= 44; ++i) {
    const double u = a + i * (b - a) / 44;
    const double v = 1 - u;
    const Point d =
        3 * v * v * (arm.c1 - arm.s) + 6 * v * u * (arm.c2 - arm.c1) + 3 * u * u * (arm.t - arm.c2);
    // The lower bound avoids a division by zero where control points coincide. The normal then
    // shrinks to almost nothing and the two edges meet on the curve.
    const Point tau = d / std::max(length(d), 0.0001);
    const Point n{-tau.y, tau.x};
    const double g = std::clamp((u - 0.72) / 0.28, 0.0, 1.0);
    // The radius runs linearly from r0 to r1, and past u = 0.72 a smooth step swells the hand by
    // up to 7 percent of r1. With radii 30 and 20 the tip is 20 + 1.4 = 21.4.
    const double r = arm.r0 + (arm.r1 - arm.r0) * u + 0.07 * arm.r1 * g * g * (3 - 2 * g);
    const Point p = mr::arm_point(arm, u);
    left.push_back(p + r * n);
    right.push_back(p - r * n);
  }
  cairo_new_path(cr);
  cairo_move_to(cr, left[0].x, left[0].y);
  for (const Point& p : left) cairo_line_to(cr, p.x, p.y);
  // The second edge is walked backwards, so the polygon goes round the arm instead of crossing
  // itself.
  for (auto it = right.rbegin(); it != right.rend(); ++it) cairo_line_to(cr, it->x, it->y);
  cairo_close_path(cr);
}

void fill_parts(cairo_t* cr, const std::vector<MascotRigData::RigidPart>& parts) {
  for (const auto& part : parts) {
    cairo_new_path(cr);
    for (const auto& sub : part.subs) add(cr, MascotRigData::path(sub));
    set(cr, part.color);
    // All sub-paths of a part are filled together, and the even-odd rule turns one lying inside
    // another into a hole. The winding rule is put back afterwards because the fill rule outlives
    // this call.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  }
}

void face(cairo_t* cr, const MascotRigData& rig, const MascotRig& pose) {
  // A part the rig doesn't have is skipped silently, so an incomplete face still draws.
  auto part = [&](const char* name) {
    auto it = rig.face.find(name);
    if (it != rig.face.end()) fill_parts(cr, it->second);
  };
  const struct {
    const char* name;
    Point pivot;
    double sign;
  } brows[] = {{"sobrancelha-e", {206, 232.5}, -1}, {"sobrancelha-d", {330, 208.5}, 1}};
  // Cairo applies the last transform first: the brow turns about its own pivot and is then raised.
  // The opposite signs mirror the tilt, so a tilt of 10 turns one brow by -14 degrees and the
  // other by 14.
  for (const auto& b : brows) {
    cairo_save(cr);
    cairo_translate(cr, 0, -1.6 * pose.brow_raise);
    cairo_translate(cr, b.pivot.x, b.pivot.y);
    cairo_rotate(cr, 1.4 * b.sign * pose.brow_tilt * std::numbers::pi / 180);
    cairo_translate(cr, -b.pivot.x, -b.pivot.y);
    part(b.name);
    cairo_restore(cr);
  }
  const double open = std::clamp((1 - pose.blink) * pose.eye_open, 0.0, 1.0);
  for (std::size_t i = 0; i < rig.eyes.size(); ++i) {
    const auto& e = rig.eyes[i];
    // A nearly closed or happy eye is a single stroked arc without white or pupil. The vertical
    // axis points down, so the factor -0.75 arches the stroke upwards for happy eyes, and 0.6 lets
    // it sag like a closed lid.
    if (open < 0.16 || pose.happy_eyes > 0.5) {
      const double up = pose.happy_eyes > 0.5 ? -0.75 : 0.6;
      const double wide = pose.happy_eyes > 0.5 ? 0.85 : 0.8;
      const double ends = pose.happy_eyes > 0.5 ? 0.12 : 0.2;
      cairo_new_path(cr);
      cairo_move_to(cr, e.c.x - wide * e.r.width, e.c.y + ends * e.r.height);
      cairo_curve_to(cr, e.c.x, e.c.y + up * e.r.height, e.c.x, e.c.y + up * e.r.height,
                     e.c.x + wide * e.r.width, e.c.y + ends * e.r.height);
      set(cr, ink);
      cairo_set_line_width(cr, 10);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_stroke(cr);
      continue;
    }
    // Clips can only shrink, so this save is what lets the restore after the pupil remove both the
    // lid clip and the eye clip before the next eye.
    cairo_save(cr);
    // The upper lid's height: fully open it lies 1.05 radii above the centre, out of the eye's
    // way; at 0.5 it is 0.05 above, covering about half. The clip keeps what is below it.
    const double y0 = e.c.y - 1.05 * e.r.height + 2 * e.r.height * (1 - open);
    cairo_new_path(cr);
    cairo_move_to(cr, e.c.x - 1.4 * e.r.width, y0 + 0.12 * e.r.height);
    cairo_curve_to(cr, e.c.x, y0 - 0.18 * e.r.height, e.c.x, y0 - 0.18 * e.r.height, e.c.x + 1.4 * e.r.width,
                   y0 + 0.12 * e.r.height);
    cairo_line_to(cr, e.c.x + 1.4 * e.r.width, e.c.y + 1.6 * e.r.height);
    cairo_line_to(cr, e.c.x - 1.4 * e.r.width, e.c.y + 1.6 * e.r.height);
    cairo_close_path(cr);
    cairo_clip(cr);
    // The unit circle becomes an ellipse through this temporary transform. Restoring before the
    // fill is fine because cairo's path is not part of the saved state.
    cairo_save(cr);
    cairo_translate(cr, e.c.x, e.c.y);
    cairo_rotate(cr, e.ang * std::numbers::pi / 180);
    cairo_scale(cr, e.r.width, e.r.height);
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_restore(cr);
    set(cr, white);
    // The ellipse is kept after filling so it can serve as the clip that holds the pupil inside
    // the white.
    cairo_fill_preserve(cr);
    cairo_clip(cr);
    // The pupil travels in proportion to the eye: with a half width of 26, looking fully sideways
    // moves it by 8.84.
    cairo_translate(cr, e.r.width * pose.look_x * 0.34, e.r.height * pose.look_y * 0.24);
    part(i == 0 ? "pupila-e" : "pupila-d");
    cairo_restore(cr);
  }
  // A closed mouth still gets 0.3 of its drawn height, and opening stops at 1.4. The lower bound
  // also keeps the scale away from zero, which cairo would reject as a matrix that can't be
  // inverted.
  const double a = std::clamp(pose.mouth_open * 1.27 + 0.3, 0.22, 1.4);
  const double w = 1 + 0.12 * (pose.smile - 0.6);
  cairo_save(cr);
  const bool sad = pose.smile < -0.2;
  const Point about = sad ? Point{294, 360} : Point{294, 334};
  cairo_translate(cr, about.x, about.y);
  // A sad mouth is the same artwork flipped by a negative vertical scale and made smaller, about a
  // lower centre than the usual one.
  cairo_scale(cr, sad ? 0.8 * w : w, sad ? -0.6 * a : a);
  cairo_translate(cr, -about.x, -about.y);
  part("boca");
  cairo_restore(cr);
}

// Paints from back to front: white outlines, arms, silhouettes, body, details, wave marks, face,
// and finally the forearms that belong in front. Moving a step changes what covers what.
void draw(cairo_t* cr, const MascotRigData& rig, const MascotRig& pose) {
  cairo_save(cr);
  // The point (272, 548) of the artwork is the anchor for lean and scale, so the mascot tilts and
  // squashes about it instead of drifting. Hop is subtracted because up is negative.
  cairo_translate(cr, pose.walk_x + 272, 548 - pose.hop);
  cairo_rotate(cr, pose.lean * 0.8 * std::numbers::pi / 180);
  // Width grows as height shrinks: squash 0.8 gives 0.672 high and 1.05 wide. The bound of 0.6
  // applies only to the divisor, to limit how wide a flat pose gets.
  cairo_scale(cr, 0.84 / std::max(pose.squash, 0.6), 0.84 * pose.squash);
  cairo_translate(cr, -272, -548);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);

  // Silhouettes, body and details share this one map, so they move together.
  const PoseMap map = mr::bones(pose);
  const auto silhouettes = rig.deformed(rig.silhouettes, map);
  const auto body =
      rig.body_shape ? rig.deformed(std::span(&*rig.body_shape, 1), map) : std::vector<SkinnedShape>{};
  std::vector<mr::ArmPose> arms;
  // The right arm is solved first, and the wave marks below count on finding it at the front of
  // the list.
  for (bool right : {true, false}) {
    if (auto arm = mr::arm_pose(pose, right, rig)) arms.push_back(*arm);
  }
  auto outline = [&](auto&& build) {
    build();
    set(cr, white);
    // Half of a stroke falls inside the shape and is painted over, so the width is doubled to
    // leave the full outline showing: 22 for an outline of 11.
    cairo_set_line_width(cr, 2 * rig.outline);
    cairo_stroke_preserve(cr);
    cairo_fill(cr);
  };
  // Every outline is drawn before any colour. Drawing each part complete in turn would leave white
  // lines where arms, fingers and body overlap.
  for (const auto& arm : arms) outline([&] { tube(cr, arm, 0, 1); });
  for (const auto& s : silhouettes) outline([&] { cairo_new_path(cr), add(cr, s.path); });
  for (const auto& s : body) outline([&] { cairo_new_path(cr), add(cr, s.path); });
  for (const auto& arm : arms) {
    tube(cr, arm, 0, 1);
    set(cr, green);
    cairo_fill(cr);
  }
  for (const auto& s : silhouettes) {
    cairo_new_path(cr);
    add(cr, s.path);
    set(cr, s.color);
    cairo_fill(cr);
  }
  for (const auto& s : body) {
    cairo_new_path(cr);
    add(cr, s.path);
    set(cr, white);
    // The seam is stroked before the fill, which covers its inner half, so a seam of 9 shows 4.5
    // around the body.
    cairo_set_line_width(cr, rig.seam);
    cairo_stroke_preserve(cr);
    set(cr, s.color);
    cairo_fill(cr);
  }
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  for (const auto& s : rig.deformed(rig.details, map)) {
    cairo_new_path(cr);
    add(cr, s.path);
    set(cr, s.color);
    cairo_fill(cr);
  }
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  // Checking arm_r ensures that the first arm is the right one; without it the marks could attach
  // to the left hand.
  if (pose.wave_marks > 0.02 && !arms.empty() && rig.arm_r) {
    const auto& arm = arms.front();
    cairo_save(cr);
    // The marks are painted opaque into a group and faded once as a whole. Fading each one
    // separately would show darker patches where they overlap.
    cairo_push_group(cr);
    cairo_translate(cr, arm.t.x, arm.t.y);
    // The marks turn with the hand, following the direction from the last control point to the
    // tip. The point (458, 227) of their artwork lands on the tip.
    cairo_rotate(cr, std::atan2(arm.t.y - arm.c2.y, arm.t.x - arm.c2.x) + 1.1649075318670834);
    cairo_translate(cr, -458, -227);
    for (const auto& part : rig.wave) {
      for (const auto& sub : part.subs) {
        cairo_new_path(cr);
        add(cr, MascotRigData::path(sub));
        set(cr, part.color);
        cairo_fill(cr);
      }
    }
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, std::min(pose.wave_marks, 1.0));
    cairo_restore(cr);
  }
  cairo_save(cr);
  // The whole face slides a little with the gaze, on top of the pupils' own movement inside the
  // eyes.
  cairo_translate(cr, pose.look_x * 7, pose.look_y * 5);
  face(cr, rig, pose);
  cairo_restore(cr);
  for (const auto& arm : arms) {
    if (!arm.front) continue;
    // The renderer separates the forearm from the body with a tapered white line; a plain edge does here.
    tube(cr, arm, 0.5, 1);
    set(cr, green);
    cairo_fill_preserve(cr);
    set(cr, white);
    cairo_set_line_width(cr, rig.seam * 0.6);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: %s rig.json folha.png\n", argv[0]);
    return 2;
  }
  const MascotRigData rig = MascotRigData::from_file(argv[1]);
  // Loading reports no error of its own: a missing or unreadable file gives an empty rig, so a rig
  // without silhouettes is treated as a failed read.
  if (rig.silhouettes.empty()) {
    std::fprintf(stderr, "quenzo: rig vazio ou ilegível: %s\n", argv[1]);
    return 1;
  }
  struct Cell {
    const char* label;
    MascotRig pose;
  };
  std::vector<Cell> cells;
  // Starts from the default pose and applies the change, so each cell lists just the fields that
  // differ.
  auto with = [](auto change) {
    MascotRig p;
    change(p);
    return p;
  };
  cells.push_back({"repouso", MascotRig{}});
  cells.push_back({"dedo-1 -30", with([](MascotRig& p) { p.fingers[0] = -30; })});
  cells.push_back({"dedo-2 +30", with([](MascotRig& p) { p.fingers[1] = 30; })});
  cells.push_back({"dedo-3 +30", with([](MascotRig& p) { p.fingers[2] = 30; })});
  cells.push_back({"polegar -40, reach 1", with([](MascotRig& p) { p.thumb = -40, p.reach = 1; })});
  cells.push_back({"dedinho +55 (done)", with([](MascotRig& p) { p.nub = 55, p.thumb = -14; })});
  cells.push_back({"perna-e erguida", with([](MascotRig& p) { p.lift_l = 22, p.leg_l = -6; })});
  cells.push_back({"perna-d erguida", with([](MascotRig& p) { p.lift_r = 22, p.leg_r = 6; })});
  cells.push_back({"aceno", with([](MascotRig& p) { p.wave_marks = 1, p.thumb = 8; })});
  cells.push_back({"escutando", MascotBrain::rest(qv::MascotState::listening)});
  cells.push_back({"mutado", MascotBrain::rest(qv::MascotState::muted)});
  cells.push_back({"pensando (mão no queixo)", with([](MascotRig& p) {
                     // The assignment replaces the whole pose, so it has to come before the hand
                     // and elbow are set.
                     p = MascotBrain::rest(qv::MascotState::thinking);
                     p.hand_l = Point{286, 398};
                     p.elbow_pos_l = Point{150, 510};
                     p.arm_l_front = true;
                   })});
  cells.push_back({"batucando", with([](MascotRig& p) {
                     p.hand_r = Point{332, 442}, p.elbow_pos_r = Point{444, 474}, p.arm_r_front = true;
                     p.hand_l = Point{214, 440}, p.elbow_pos_l = Point{104, 472}, p.arm_l_front = true;
                   })});
  cells.push_back({"triste", MascotBrain::rest(qv::MascotState::error)});
  cells.push_back({"comemorando", with([](MascotRig& p) {
                     p = MascotBrain::rest(qv::MascotState::done);
                     p.reach = 1;
                   })});
  cells.push_back({"dormindo", MascotBrain::rest(qv::MascotState::offline)});
  // Neighbouring fingers swung towards each other, as in the cheer's and the dizzy spell's worst frames.
  cells.push_back({"dedos +10 -10 +10", with([](MascotRig& p) { p.fingers = {10, -10, 10}; })});
  cells.push_back({"espreguiçando", with([](MascotRig& p) {
                     p.nub = 50, p.thumb = -14, p.reach = 1;
                     p.fingers = {-8, 0, 8};
                   })});

  const int cols = 4;
  const double scale = 0.5;
  // Each cell is 272 by 314 pixels: half of the 545 by 580 drawing area, rounded down, plus 24 for
  // the label.
  const int cw = static_cast<int>(545 * scale), ch = static_cast<int>(580 * scale) + 24;
  // Rounds up so a partly filled last row gets its space: 18 cells in 4 columns need 5 rows.
  const int rows = static_cast<int>((cells.size() + cols - 1) / cols);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cw * cols, ch * rows);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.16, 0.17, 0.2);
  cairo_paint(cr);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const double x = static_cast<double>(i % cols) * cw;
    const double y = static_cast<double>(i / cols) * ch;
    // Each cell starts again from the sheet's own coordinates; without the pair of save and
    // restore, the offsets and scales would add up from cell to cell.
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    cairo_move_to(cr, 8, 17);
    cairo_show_text(cr, cells[i].label);
    // Moves below the label strip before scaling, so the strip keeps its full 24 pixels.
    cairo_translate(cr, 0, 24);
    cairo_scale(cr, scale, scale);
    draw(cr, rig, cells[i].pose);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  const cairo_status_t status = cairo_surface_write_to_png(surface, argv[2]);
  cairo_surface_destroy(surface);
  // A surface that could not be created also ends up here, because cairo keeps the error in the
  // surface and the write returns it.
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "quenzo: não consegui gravar %s: %s\n", argv[2], cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
