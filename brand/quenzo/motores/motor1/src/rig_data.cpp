/*
 * Finds the layer folder, reads its "rig.json" and turns the JSON into the rig's shapes, bones,
 * arms, eyes and face parts. shared() asks dir() for the folder and passes the file through
 * from_file(), from_text() and from_json(), so a failure along the way ends in an empty or partly
 * default rig instead of an error. The small readers at the top decide how much a malformed value
 * takes with it: one number, a whole list or a whole group. Bones must be read before shapes,
 * because weights are stored as indexes into the sorted bone list. The path functions at the end
 * define the coordinate format that the skinning also uses.
 */
#include "rig_data.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unordered_map>

#include "qv/json.h"

#ifndef QV_QUENZO_BUILD_CAMADAS
#define QV_QUENZO_BUILD_CAMADAS ""
#endif

namespace qv::quenzo {
namespace {

using nlohmann::json;
using BoneIndex = std::unordered_map<std::string, int>;

// The pointer refers into `obj` and is valid only while that document lives unchanged. A key whose
// value is JSON null still gives a non-null pointer, so callers test the type as well.
const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// An array of numbers (any JSON number); anything else, or one element of another type, gives nullopt.
std::optional<std::vector<double>> number_list(const json* v) {
  // Accepts the null pointer of a missing member, so member() can be passed in directly. An empty
  // array is a valid empty list, not nullopt.
  if (v == nullptr || !v->is_array()) return std::nullopt;
  std::vector<double> out;
  out.reserve(v->size());
  for (const json& e : *v) {
    if (!e.is_number()) return std::nullopt;
    out.push_back(e.get<double>());
  }
  return out;
}

std::vector<double> number_list_or_empty(const json* v) {
  return number_list(v).value_or(std::vector<double>{});
}

double number_or(const json& obj, std::string_view key, double fallback) {
  const json* v = member(obj, key);
  return v != nullptr && v->is_number() ? v->get<double>() : fallback;
}

// The fallback covers a missing or non-string "cor" only. A string that is present but malformed
// goes to rig_color() and comes out black. get_ref avoids a temporary string, which the view would
// outlive.
Color color_or(const json& obj, std::string_view fallback) {
  const json* v = member(obj, "cor");
  return rig_color(v != nullptr && v->is_string() ? std::string_view(v->get_ref<const std::string&>())
                                                  : fallback);
}

// An array whose elements are all objects; one element of another type drops them all.
bool is_array_of_objects(const json* v) {
  return v != nullptr && v->is_array() &&
         std::all_of(v->begin(), v->end(), [](const json& e) { return e.is_object(); });
}

// `p` is read first because its length decides the padding of the weights. The weights are
// collected in a local list and moved in at the end, so each early return leaves the sub-path with
// its points but no weights, and it is then drawn unbent.
MascotRigData::Sub read_sub(const json& obj, const BoneIndex& index) {
  MascotRigData::Sub sub;
  sub.p = number_list_or_empty(member(obj, "p"));
  const json* w = member(obj, "w");
  if (w == nullptr || !w->is_object()) return sub;
  std::vector<MascotRigData::Sub::Weights> weights;
  for (auto it = w->begin(); it != w->end(); ++it) {
    auto list = number_list(&it.value());
    if (!list) return sub;  // one malformed weight list drops the whole map
    // The list is checked before the bone name is looked up, so a malformed list drops the map
    // even under an unknown name. A well-formed list for an unknown bone is just skipped.
    auto bone = index.find(it.key());
    if (bone == index.end()) continue;
    // A list shorter than the sub-path's points is padded with zeros: those points stay put for this bone.
    list->resize(std::max(list->size(), sub.p.size() / 2), 0.0);
    // With 14 numbers in `p` there are 7 points, so a list of 5 weights has grown to 7 here. A
    // longer list keeps its surplus, which deformed() ignores.
    weights.push_back({bone->second, std::move(*list)});
  }
  sub.w = std::move(weights);
  return sub;
}

MascotRigData::Shape read_shape(const json& obj, std::string_view default_color, const BoneIndex& index) {
  MascotRigData::Shape shape;
  shape.color = color_or(obj, default_color);
  const json* subs = member(obj, "sub");
  if (is_array_of_objects(subs)) {
    for (const json& s : *subs) shape.subs.push_back(read_sub(s, index));
  }
  return shape;
}

std::vector<MascotRigData::Shape> read_shapes(const json* v, const BoneIndex& index) {
  std::vector<MascotRigData::Shape> out;
  if (!is_array_of_objects(v)) return out;
  for (const json& s : *v) out.push_back(read_shape(s, "#000000", index));
  return out;
}

MascotRigData::RigidPart read_rigid(const json& obj) {
  MascotRigData::RigidPart part;
  part.color = color_or(obj, "#000000");
  const json* subs = member(obj, "sub");
  if (subs == nullptr || !subs->is_array()) return part;
  std::vector<std::vector<double>> lists;
  for (const json& s : *subs) {
    auto list = number_list(&s);
    // One bad list drops all sub-paths of the part, but the part itself stays, with its colour.
    // Returning before `lists` is moved in is what prevents a half-read part.
    if (!list) return part;
    lists.push_back(std::move(*list));
  }
  part.subs = std::move(lists);
  return part;
}

std::vector<MascotRigData::RigidPart> read_rigids(const json* v) {
  std::vector<MascotRigData::RigidPart> out;
  if (!is_array_of_objects(v)) return out;
  for (const json& p : *v) out.push_back(read_rigid(p));
  return out;
}

// A value that is not an object has no members, so it ends as nullopt too. Numbers after the first
// two of a point are ignored, and a missing radius becomes 28.
std::optional<MascotRigData::Arm> read_arm(const json* v) {
  if (v == nullptr) return std::nullopt;
  auto shoulder = number_list(member(*v, "ombro"));
  auto tip = number_list(member(*v, "ponta"));
  // Fewer than two numbers cannot name a point: no arm rather than a guessed one.
  if (!shoulder || !tip || shoulder->size() < 2 || tip->size() < 2) return std::nullopt;
  return MascotRigData::Arm{{(*shoulder)[0], (*shoulder)[1]},
                            {(*tip)[0], (*tip)[1]},
                            number_or(*v, "rbase", 28),
                            number_or(*v, "rponta", 28)};
}

MascotRigData::Eye read_eye(const json& v) {
  return {{number_or(v, "cx", 0), number_or(v, "cy", 0)},
          {number_or(v, "rx", 30), number_or(v, "ry", 45)},
          number_or(v, "ang", 0)};
}

}  // namespace

// "#43C281" gives 0x43C281, that is 67, 194, 129. Only the low 24 bits are used and short forms
// are not expanded: "#FFF" is 0x000FFF, that is 0, 15, 255.
Color rig_color(std::string_view text) {
  // Drop one whole character: a UTF-8 sequence counts as one.
  std::size_t skip = 0;
  if (!text.empty()) {
    skip = 1;
    while (skip < text.size() && (static_cast<unsigned char>(text[skip]) & 0xC0) == 0x80) ++skip;
  }
  std::string_view rest = text.substr(skip);
  std::uint64_t value = 0;
  bool valid = !rest.empty();
  for (char c : rest) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    // A number past the signed 64-bit range is no number either.
    constexpr std::uint64_t max = 0x7FFFFFFFFFFFFFFFULL;
    // Tests before multiplying, so value * 16 + digit can neither pass the limit nor wrap around.
    if (digit < 0 || value > (max - static_cast<std::uint64_t>(digit)) / 16) {
      valid = false;
      break;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  if (!valid) value = 0;
  return Color::rgb8(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                     static_cast<int>(value & 0xFF));
}

MascotRigData MascotRigData::from_json(const json& doc) {
  MascotRigData rig;
  if (!doc.is_object()) return rig;

  // Bones, sorted by name; one member that is not an array of numbers drops them all.
  if (const json* ossos = member(doc, "ossos"); ossos != nullptr && ossos->is_object()) {
    std::vector<Bone> bones;
    bool valid = true;
    for (auto it = ossos->begin(); it != ossos->end() && valid; ++it) {
      auto list = number_list(&it.value());
      if (!list) {
        valid = false;
      } else if (list->size() >= 2) {  // a pivot needs two numbers; a shorter one drops only that bone
        bones.push_back({it.key(), {(*list)[0], (*list)[1]}});
      }
    }
    if (valid) {
      std::stable_sort(bones.begin(), bones.end(),
                       [](const Bone& a, const Bone& b) { return a.name < b.name; });
      rig.bones = std::move(bones);
    }
  }
  // The indexes are positions in the sorted `bones`. Reordering or removing bones after this point
  // would attach the weights to the wrong ones.
  BoneIndex index;
  for (std::size_t i = 0; i < rig.bones.size(); ++i) index.emplace(rig.bones[i].name, static_cast<int>(i));

  rig.silhouettes = read_shapes(member(doc, "silhueta"), index);
  if (const json* corpo = member(doc, "corpo"); corpo != nullptr && corpo->is_object()) {
    rig.body_shape = read_shape(*corpo, "#43C281", index);
  }
  rig.seam = number_or(doc, "linha", 9);
  // Both arms depend on each member of "bracos" being an object; one of another type drops the
  // pair.
  if (const json* bracos = member(doc, "bracos");
      bracos != nullptr && bracos->is_object() &&
      std::all_of(bracos->begin(), bracos->end(), [](const json& e) { return e.is_object(); })) {
    rig.arm_r = read_arm(member(*bracos, "direito"));
    rig.arm_l = read_arm(member(*bracos, "esquerdo"));
  }
  rig.details = read_shapes(member(doc, "detalhes"), index);
  rig.outline = number_or(doc, "contorno", 11);
  if (const json* rosto = member(doc, "rosto"); rosto != nullptr && rosto->is_object()) {
    // A face entry that is not an array of objects still gets its key, with an empty list, so a
    // key being present does not mean there is something to draw.
    for (auto it = rosto->begin(); it != rosto->end(); ++it) rig.face[it.key()] = read_rigids(&it.value());
  }
  rig.wave = read_rigids(member(doc, "aceno"));
  if (const json* olhos = member(doc, "olhos"); olhos != nullptr && olhos->is_object()) {
    const bool valid = std::all_of(olhos->begin(), olhos->end(), [](const json& e) {
      return e.is_object() && std::all_of(e.begin(), e.end(), [](const json& n) { return n.is_number(); });
    });
    if (valid) {
      // The order is fixed here, not taken from the document. When only "d" exists it is at index
      // 0, so the index alone does not tell the side.
      for (const char* side : {"e", "d"}) {
        if (const json* eye = member(*olhos, side)) rig.eyes.push_back(read_eye(*eye));
      }
    }
  }
  return rig;
}

MascotRigData MascotRigData::from_text(std::string_view text) {
  auto doc = qv::json::parse(text);
  return doc.ok() ? from_json(*doc) : MascotRigData{};
}

MascotRigData MascotRigData::from_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  return from_text(text.str());
}

std::optional<Point> MascotRigData::pivot(std::string_view name) const {
  for (const Bone& b : bones) {
    if (b.name == name) return b.pivot;
  }
  return std::nullopt;
}

Path MascotRigData::path(const std::vector<double>& l) {
  Path out;
  add_path(out, l);
  return out;
}

void MascotRigData::add_path(Path& out, const std::vector<double>& l) {
  if (l.size() < 2) return;
  out.move_to({l[0], l[1]});
  // An incomplete last group is dropped. With 16 numbers, 2 start the path, 12 make two curves and
  // the last 2 are ignored.
  for (std::size_t i = 2; i + 5 < l.size(); i += 6) {
    out.cubic_to({l[i], l[i + 1]}, {l[i + 2], l[i + 3]}, {l[i + 4], l[i + 5]});
  }
  out.close();
}

std::size_t MascotRigData::path_elements(const std::vector<double>& l) {
  // Must agree with add_path(): one move, one curve per full group and one close. 16 numbers give
  // 14 / 6 + 2 = 4 elements.
  return l.size() < 2 ? 0 : (l.size() - 2) / 6 + 2;
}

// For "/opt/x/Contents/MacOS/prog" the order is "/opt/x/Contents/Resources", "/opt/x",
// "/opt/x/Contents/MacOS". The order matters, as the search stops at the first match.
std::vector<std::filesystem::path> layer_folder_bases(const std::filesystem::path& exe) {
  std::vector<std::filesystem::path> bases;
  const std::filesystem::path folder = exe.parent_path();
  if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
    bases.push_back(folder.parent_path() / "Resources");
    bases.push_back(folder.parent_path().parent_path());
  }
  bases.push_back(folder);
  return bases;
}

std::filesystem::path find_layer_folder(const std::vector<std::filesystem::path>& bases,
                                        const std::filesystem::path& fallback, const char* debug_env,
                                        std::ostream& debug_out) {
  for (const auto& base : bases) {
    const auto candidate = base / "camadas";
    // With the error code, a folder that cannot be examined counts as not found and the search
    // goes on, where the other overload would throw.
    std::error_code ec;
    if (std::filesystem::exists(candidate / "rig.json", ec)) {
      // Standard output of the notch app carries only its line protocol, so this goes to standard error.
      if (debug_env != nullptr)
        debug_out << "Quenzo: camadas em " << candidate.string() << "\n" << std::flush;
      return candidate;
    }
  }
  return fallback;
}

// The static initializer runs once, even with several threads, so later changes to the environment
// or the folders have no effect. If the link cannot be read, the base list is empty and the
// build-time folder is returned.
const std::filesystem::path& MascotRigData::dir() {
  static const std::filesystem::path folder = [] {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return find_layer_folder(ec ? std::vector<std::filesystem::path>{} : layer_folder_bases(exe),
                             std::filesystem::path(QV_QUENZO_BUILD_CAMADAS), std::getenv("QUENZO_DEBUG"),
                             std::cerr);
  }();
  return folder;
}

const MascotRigData& MascotRigData::shared() {
  static const MascotRigData rig = from_file(dir() / "rig.json");
  return rig;
}

}  // namespace qv::quenzo
