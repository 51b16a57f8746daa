// Drawing one mascot frame through the view kit's canvas: the ground shadow, the skinned body, the arms as
// tapered tubes, the face, the props and the small effects around the figure. Stateless apart from the
// prop image cache; every frame is drawn from scratch.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "geometry.h"
#include "mascot_rig.h"
#include "qv/ui/canvas.h"
#include "qv/ui/image.h"
#include "rig_data.h"
#include "skinning.h"

namespace qv::quenzo {

// One image attached to the mascot.
struct MascotProp {
  std::string image;  // file name under "acessorios/" without ".png"
  std::string
      bone;  // "polegar" (right hand), "dedinho" (left hand), a bone name, or anything else (the body)
  Point at;  // centre in the artwork space of the rest pose
  double width = 0;  // drawn width in artwork units; the height follows the image
  double angle = 0;  // degrees
  bool in_front = false;
  double opacity = 1;  // 0.01 or less: not drawn
  double scale = 1;    // multiplies `width`
  bool operator==(const MascotProp&) const = default;
};

// Prop images by name, decoded once. A name whose file cannot be read is not kept, so it is tried again on
// the next call. Used on the drawing thread only.
class PropImages {
 public:
  explicit PropImages(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::optional<ui::Image> image(const std::string& name);

 private:
  std::filesystem::path folder_;
  std::map<std::string, ui::Image, std::less<>> cache_;
};

namespace mascot_props {
// The prop "acessorios/<name>.png" of the layer folder, cached for the process.
std::optional<ui::Image> image(const std::string& name);
PropImages& shared();
}  // namespace mascot_props

namespace mascot_renderer {

inline constexpr Color lilac = Color::rgb8(165, 125, 252);
inline constexpr Color ink = Color::rgb8(20, 21, 24);
inline constexpr Color white = Color::rgb8(252, 253, 253);
inline constexpr Color green = Color::rgb8(67, 194, 129);

// A drawing hook: receives a copy of the body-space canvas.
using Hook = std::function<void(ui::Canvas&)>;

// Draws one frame: scales `ctx` itself by size.height / 580 (the caller keeps that scale), then draws the
// shadow, the props behind, the body, the face, `entre_corpo_e_bracos`, the arms in front, the props in
// front, `por_cima` and the extras.
void draw(ui::Canvas& ctx, const MascotRig& rig, const std::vector<MascotProp>& props, Size size,
          const Hook& entre_corpo_e_bracos = {}, const Hook& por_cima = {},
          const MascotRigData& data = MascotRigData::shared(), PropImages& images = mascot_props::shared());

// The same frame drawn the plain way, every border as a wide round-joined stroke: the reference the fast
// borders of `draw` are checked against. Not for drawing on screen.
void draw_plain(ui::Canvas& ctx, const MascotRig& rig, const std::vector<MascotProp>& props, Size size,
                const Hook& entre_corpo_e_bracos = {}, const Hook& por_cima = {},
                const MascotRigData& data = MascotRigData::shared(),
                PropImages& images = mascot_props::shared());

// `path` (closed sub-paths winding the same way) with a band of width `r` around it, as one outline to fill
// non-zero: what a round-joined stroke of width 2r and a fill of `path` cover, within `tolerance`. Empty
// when sub-paths wind both ways (holes).
std::optional<Path> grown_outline(const Path& path, double r, double tolerance);

// The ground shadow's ellipse box, in artwork units.
ui::Rect shadow_rect(const MascotRig& rig);
// Artwork space to ground space: the squash, lean, hop and walk about the feet.
ui::Transform body_transform(const MascotRig& rig);

// The arm's tube radius at curve parameter u: a linear taper and the hand's bulge.
double arm_radius(const ArmPose& arm, double u);
// The closed outline of the arm's tube between curve parameters a and b, with round end caps.
Path tube_path(const ArmPose& arm, double a, double b);
// The tapered white line along the forearm's side that faces the shoulder.
void separacao(ui::Canvas& ctx, const ArmPose& arm, double largura);

// The face in body space (shifted by the gaze by `draw`).
void draw_face(ui::Canvas& ctx, const MascotRig& rig, const MascotRigData& data = MascotRigData::shared());
// Eye openness, 0...1.
double eye_openness(const MascotRig& rig);
// The mouth's transform: squashed by its openness and widened by the smile; flipped when sad.
ui::Transform mouth_transform(const MascotRig& rig);

// The effects around the figure, in ground space.
void draw_extras(ui::Canvas& ctx, const MascotRig& rig, const MascotRigData& data = MascotRigData::shared());
// The fractional part towards zero (negative for a negative argument).
double fractional(double x);

// Where a prop sits this frame: its centre and angle in body space and its size factor.
struct PropPlacement {
  Point center;
  double angle = 0;
  double factor = 1;
};
PropPlacement place_prop(const MascotProp& prop, const PoseMap& poses, const MascotRig& rig,
                         const MascotRigData& data = MascotRigData::shared());
// Draws the props in list order into the body-space canvas.
void draw_props(ui::Canvas& ctx, const std::vector<MascotProp>& props, const PoseMap& poses,
                const MascotRig& rig, const MascotRigData& data = MascotRigData::shared(),
                PropImages& images = mascot_props::shared());

}  // namespace mascot_renderer
}  // namespace qv::quenzo
