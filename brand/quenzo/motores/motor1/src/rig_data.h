// The mascot's artwork as data: the outlines of the hand, the bones that bend them, the arms, the eyes and
// the face parts, read once per process from "rig.json" in the layer folder ("camadas").
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "geometry.h"

namespace qv::quenzo {

// A bone's pose for one frame: rotation (degrees, clockwise on screen) and uniform scale about the pivot, and
// a translation that only leg bones use.
struct BonePose {
  double angle = 0;
  double scale = 1;
  double dx = 0;
  double dy = 0;
  bool operator==(const BonePose&) const = default;
  bool is_rest() const { return angle == 0 && scale == 1 && dx == 0 && dy == 0; }
};

// Bone name to pose; a bone the map does not name keeps the rest pose.
using PoseMap = std::map<std::string, BonePose, std::less<>>;

struct SkinnedShape {
  Color color;
  Path path;  // every sub-path of the shape, each closed
};

class MascotRigData {
 public:
  struct Bone {
    std::string name;
    Point pivot;
  };
  // One closed sub-path in the path format (x0, y0, then groups of six: c1x, c1y, c2x, c2y, x, y) and, for
  // each bone that moves it, one weight per point of `p` (control points included).
  struct Sub {
    struct Weights {
      int bone = 0;  // index into `bones`
      std::vector<double> w;
    };
    std::vector<double> p;
    std::vector<Weights> w;
  };
  struct Shape {
    Color color;
    std::vector<Sub> subs;
  };
  struct Arm {
    Point shoulder;
    Point rest;  // the tip at rest
    double r_base = 28;
    double r_tip = 28;
  };
  struct Eye {
    Point c;
    Size r{30, 45};
    double ang = 0;  // tilt, degrees
  };
  // Drawn unchanged, without bones.
  struct RigidPart {
    Color color;
    std::vector<std::vector<double>> subs;
  };

  std::vector<Bone> bones;  // sorted by name
  std::vector<Shape> silhouettes;
  std::vector<Shape> details;
  std::optional<Shape> body_shape;
  double seam = 9;
  std::optional<Arm> arm_r;
  std::optional<Arm> arm_l;
  double outline = 11;
  std::map<std::string, std::vector<RigidPart>, std::less<>> face;
  std::vector<RigidPart> wave;
  std::vector<Eye> eyes;  // at most two: "e", then "d"

  MascotRigData() = default;

  // The process's rig, read from dir() on first use; empty when the file is missing or unreadable.
  static const MascotRigData& shared();
  // The layer folder, resolved once (see find_layer_folder).
  static const std::filesystem::path& dir();

  // The lenient reader: every member is optional and a member of the wrong type takes its default.
  static MascotRigData from_json(const nlohmann::json& doc);
  // Text that is not one JSON object gives the empty rig.
  static MascotRigData from_text(std::string_view text);
  static MascotRigData from_file(const std::filesystem::path& file);

  // The pivot of the first bone of that exact name.
  std::optional<Point> pivot(std::string_view name) const;

  // Skins `shapes` (any of this rig's shapes) with the pose map: every point moves by the weighted sum of its
  // bones' displacements. One result per shape, in order.
  std::vector<SkinnedShape> deformed(std::span<const Shape> shapes, const PoseMap& poses) const;
  std::vector<SkinnedShape> deformed(std::initializer_list<Shape> shapes, const PoseMap& poses) const {
    return deformed(std::span(shapes.begin(), shapes.size()), poses);
  }

  // One closed sub-path from a coordinate list in the path format; fewer than two numbers give an empty path.
  static Path path(const std::vector<double>& list);
  // The same sub-path appended to `out`.
  static void add_path(Path& out, const std::vector<double>& list);
  // How many path elements that sub-path has.
  static std::size_t path_elements(const std::vector<double>& list);
};

// "#RRGGBB": the first character is dropped whatever it is; the rest is read as one hexadecimal number, and
// anything that is not a run of hexadecimal digits gives black.
Color rig_color(std::string_view text);

// The layer-folder search. For each base folder in order, "<base>/camadas" is taken when it holds "rig.json";
// when one is found and `debug_env` is set (even to ""), "Quenzo: camadas em <folder>" goes to `debug_out`.
// With none found, `fallback` is returned unchecked.
std::filesystem::path find_layer_folder(const std::vector<std::filesystem::path>& bases,
                                        const std::filesystem::path& fallback, const char* debug_env,
                                        std::ostream& debug_out);

// The base folders for a program at `exe`: inside a bundle (".../Contents/MacOS/prog") its resource folder,
// then the bundle's own folder; always the program's folder last.
std::vector<std::filesystem::path> layer_folder_bases(const std::filesystem::path& exe);

}  // namespace qv::quenzo
