// Draws the mascot's artwork and writes it as the rig file. The drawing is made of simple geometric parts
// (rounded blobs, capsules, ellipses, bands) placed on the figure's fixed marks: the feet on the ground line
// y = 548 around x = 272, the ears where the hands cover them, the chin, the brow pivots and the mouth.
// Skinning weights are painted from the bones by distance. The output is deterministic; the shipped
// resources/camadas/rig.json is this program's output and a test keeps the two equal.
//
//   quenzo_rig_gen > resources/camadas/rig.json
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

struct P {
  double x;
  double y;
};
P operator+(P a, P b) {
  return {a.x + b.x, a.y + b.y};
}
P operator-(P a, P b) {
  return {a.x - b.x, a.y - b.y};
}
P operator*(double k, P a) {
  return {k * a.x, k * a.y};
}
double dot(P a, P b) {
  return a.x * b.x + a.y * b.y;
}
double len(P a) {
  return std::hypot(a.x, a.y);
}
P unit(P a) {
  return (1 / len(a)) * a;
}
P rot(P a, double radians) {
  return {a.x * std::cos(radians) - a.y * std::sin(radians),
          a.x * std::sin(radians) + a.y * std::cos(radians)};
}

// A closed sub-path in the rig's path format: start point, then cubic segments.
struct Sub {
  std::vector<P> pts;  // start, then c1, c2, end per segment
  void start(P p) { pts = {p}; }
  void cubic(P c1, P c2, P to) { pts.insert(pts.end(), {c1, c2, to}); }
  void line(P to) {
    const P from = pts.back();
    cubic(from + (1.0 / 3) * (to - from), from + (2.0 / 3) * (to - from), to);
  }
};

constexpr double kappa = 0.5522847498;

// A smooth closed blob through the points (closed Catmull-Rom as cubic segments).
Sub blob(const std::vector<P>& p) {
  Sub s;
  const std::size_t n = p.size();
  s.start(p[0]);
  for (std::size_t i = 0; i < n; ++i) {
    const P a = p[(i + n - 1) % n], b = p[i], c = p[(i + 1) % n], d = p[(i + 2) % n];
    s.cubic(b + (1.0 / 6) * (c - a), c - (1.0 / 6) * (d - b), c);
  }
  return s;
}

// An ellipse of radii rx, ry turned by `turn` radians about its centre, as four quarter arcs.
Sub ellipse(P c, double rx, double ry, double turn = 0) {
  auto at = [&](double x, double y) { return c + rot({x, y}, turn); };
  Sub s;
  s.start(at(rx, 0));
  s.cubic(at(rx, kappa * ry), at(kappa * rx, ry), at(0, ry));
  s.cubic(at(-kappa * rx, ry), at(-rx, kappa * ry), at(-rx, 0));
  s.cubic(at(-rx, -kappa * ry), at(-kappa * rx, -ry), at(0, -ry));
  s.cubic(at(kappa * rx, -ry), at(rx, -kappa * ry), at(rx, 0));
  return s;
}

// A capsule from `base` to `tip` of radius r: straight sides in two segments each (so bends stay smooth), a
// round end at the tip and a straight end at the base.
Sub capsule(P base, P tip, double r) {
  const P d = unit(tip - base);
  const P n{-d.y, d.x};
  Sub s;
  s.start(base + r * n);
  const P mid = 0.5 * (base + tip);
  s.line(mid + r * n);
  s.line(tip + r * n);
  s.cubic(tip + r * n + kappa * r * d, tip + r * d + kappa * r * n, tip + r * d);
  s.cubic(tip + r * d - kappa * r * n, tip - r * n + kappa * r * d, tip - r * n);
  s.line(mid - r * n);
  s.line(base - r * n);
  s.line(base + r * n);
  return s;
}

// A curved band (a brow): from `a` to `b`, bowed up by `bow`, `thick` wide, with rounded ends.
Sub band(P a, P b, double bow, double thick) {
  const P d = unit(b - a);
  const P up{d.y, -d.x};
  const double h = thick / 2;
  const P c1 = a + (1.0 / 3) * (b - a) + (4.0 / 3) * bow * up;
  const P c2 = a + (2.0 / 3) * (b - a) + (4.0 / 3) * bow * up;
  Sub s;
  s.start(a - h * up);
  s.cubic(c1 - h * up, c2 - h * up, b - h * up);
  s.cubic(b - h * up + 1.1 * h * d, b + h * up + 1.1 * h * d, b + h * up);
  s.cubic(c2 + h * up, c1 + h * up, a + h * up);
  s.cubic(a + h * up - 1.1 * h * d, a - h * up - 1.1 * h * d, a - h * up);
  return s;
}

double smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// A bone and the region it moves: points near the segment from the pivot towards `towards`, and past the
// pivot along it (a finger moves above its knuckle, a leg below its hip). A bone moves only the sub-paths
// that name it, so one finger never drags the side of its neighbour or the edge of the palm.
struct Bone {
  const char* name;
  P pivot;
  P towards;
  double r_in;   // full weight within this distance of the segment...
  double r_out;  // ...none beyond this one; 0: every point of an owned sub-path, however far from the segment
  double hinge0;  // distance along the bone from the pivot where the weight starts...
  double hinge1;  // ...and where it is full
};

double bone_weight(const Bone& b, P p) {
  const P axis = b.towards - b.pivot;
  const double l = len(axis);
  const P d = (1 / l) * axis;
  const double s = dot(p - b.pivot, d);
  const double hinge = smoothstep(b.hinge0, b.hinge1, s);
  if (b.r_out <= 0) return hinge;
  const double along = std::clamp(s, 0.0, l);
  const double dist = len(p - (b.pivot + along * d));
  return (1 - smoothstep(b.r_in, b.r_out, dist)) * hinge;
}

// The figure's marks.
constexpr double ground = 548;
const double finger_x[3] = {192, 276, 360};
const double finger_tip_y[3] = {76, 48, 76};
const double finger_tilt[3] = {-0.2, 0, 0.2};  // radians: the outer fingers fan out
constexpr double finger_r = 31;
constexpr double knuckle_y = 174;
const P hip_l{234, 478}, hip_r{318, 478};

// The arms grow out of the palm's sides. Their resting tips lie close to the horizontal, so the brain's
// swings read in both directions: the little finger's large clockwise turns lift it up and out (cheering,
// stretching) and the thumb's clockwise turns lower it (hanging in sorrow, asleep), and neither ever turns
// behind the palm.
P arm_tip(P shoulder, double degrees, double length) {
  const double a = degrees * std::numbers::pi / 180;
  return shoulder + length * P{std::cos(a), std::sin(a)};
}
const P shoulder_r{384, 372}, rest_r = arm_tip(shoulder_r, 12, 120);
const P shoulder_l{164, 372}, rest_l = arm_tip(shoulder_l, 176, 132);

P finger_tip(int i) {
  const P base{finger_x[i], knuckle_y};
  return base + rot({0, finger_tip_y[i] - knuckle_y}, finger_tilt[i]);
}

const char* const finger_bone[3] = {"dedo-1", "dedo-2", "dedo-3"};

std::vector<Bone> bones() {
  std::vector<Bone> out;
  for (int i = 0; i < 3; ++i) {
    // A finger turns whole above the palm's top edge and bends below it, where the palm covers the bend.
    out.push_back({finger_bone[i], {finger_x[i], knuckle_y}, finger_tip(i), 0, 0, -24, 0});
  }
  // The thumb and the little finger are the arms, drawn as tubes from the arm data; their bones move no
  // outline and only name the shoulders.
  out.push_back({"polegar", shoulder_r, rest_r, 0, 30, 120, 160});
  out.push_back({"dedinho", shoulder_l, rest_l, 0, 30, 120, 160});
  // Below the palm's bottom edge only.
  out.push_back({"perna-e", hip_l, {hip_l.x, ground}, 34, 54, 8, 26});
  out.push_back({"perna-d", hip_r, {hip_r.x, ground}, 34, 54, 8, 26});
  return out;
}

double round2(double v) {
  return std::round(v * 100) / 100;
}

// A sub-path of the body and the bones that may move it.
struct Part {
  Sub sub;
  std::vector<std::string> bones;
};

Json points_json(const Sub& s) {
  Json p = Json::array();
  for (const P& q : s.pts) {
    p.push_back(round2(q.x));
    p.push_back(round2(q.y));
  }
  return p;
}

Json sub_json(const Part& part) {
  Json out = Json::object();
  out["p"] = points_json(part.sub);
  const std::vector<P>& pts = part.sub.pts;
  std::vector<Bone> all = bones();
  std::erase_if(all, [&](const Bone& b) {
    return std::find(part.bones.begin(), part.bones.end(), b.name) == part.bones.end();
  });
  std::vector<std::vector<double>> w(all.size(), std::vector<double>(pts.size(), 0));
  for (std::size_t k = 0; k < pts.size(); ++k) {
    double sum = 0;
    for (std::size_t b = 0; b < all.size(); ++b) sum += (w[b][k] = bone_weight(all[b], pts[k]));
    // Weights of one point sum to at most 1: overlapping regions share the point.
    if (sum > 1) {
      for (auto& wb : w) wb[k] /= sum;
    }
  }
  Json wmap = Json::object();
  for (std::size_t b = 0; b < all.size(); ++b) {
    if (std::none_of(w[b].begin(), w[b].end(), [](double v) { return std::round(v * 1000) > 0; })) continue;
    Json list = Json::array();
    // Rounded down so the sum of a point's rounded weights never exceeds 1.
    for (double v : w[b]) list.push_back(std::floor(v * 1000) / 1000);
    wmap[all[b].name] = list;
  }
  out["w"] = wmap;
  return out;
}

Json shape(const char* color, const std::vector<Part>& parts) {
  Json list = Json::array();
  for (const Part& part : parts) list.push_back(sub_json(part));
  return Json{{"cor", color}, {"sub", list}};
}

Json rigid(const char* color, const std::vector<Sub>& subs) {
  Json list = Json::array();
  for (const Sub& s : subs) list.push_back(points_json(s));
  return Json{{"cor", color}, {"sub", list}};
}

constexpr const char* green = "#43C281";
constexpr const char* ink = "#141518";
constexpr const char* white = "#FCFDFD";
constexpr const char* lilac = "#A57DFC";

Sub palm() {
  // Wider at the head; the sides pass just inside the ears at y = 250 (x = 124 and 432).
  return blob({{276, 166},
               {372, 176},
               {416, 226},
               {424, 300},
               {408, 400},
               {350, 468},
               {276, 482},
               {200, 470},
               {146, 404},
               {130, 302},
               {138, 226},
               {182, 178}});
}

Sub leg(P hip) {
  return capsule({hip.x, hip.y - 40}, {hip.x, ground - 30}, 22);
}

Sub foot(P hip, double toe) {
  return ellipse({hip.x + toe, ground - 19}, 38, 19);
}

// The waving hand. The renderer takes its drawing from around (458, 227), where the direction -1.1649 radians
// stands for the forearm's, to the thumb's tip, turned the way the tip points; so it is drawn there, whatever
// the arm's rest. The hand is bent up at the wrist, so it stands upright on an arm held out to the side.
Json waving_hand() {
  const P wrist{458, 227};
  const double forearm = -1.1649075318670834;
  const P along = rot(P{std::cos(forearm), std::sin(forearm)}, -0.7);
  const P centre = wrist + 24 * along;
  std::vector<Sub> outline, fill;
  const double spread[4] = {-0.62, -0.2, 0.2, 0.62};
  const double lengths[4] = {40, 48, 48, 40};
  for (int i = 0; i < 4; ++i) {
    const P d = rot(along, spread[i]);
    outline.push_back(capsule(centre, centre + lengths[i] * d, 15));
    fill.push_back(capsule(centre, centre + lengths[i] * d, 10));
  }
  const P thumb_dir = rot(along, 1.35);
  outline.push_back(capsule(centre, centre + 34 * thumb_dir, 15));
  fill.push_back(capsule(centre, centre + 34 * thumb_dir, 10));
  outline.push_back(ellipse(centre, 31, 31));
  fill.push_back(ellipse(centre, 26, 26));
  // Motion marks on both sides of the hand.
  std::vector<Sub> marks;
  for (double side : {-1.0, 1.0}) {
    for (int j = 0; j < 2; ++j) {
      const double r = 70 + 14 * j;
      const P a = centre + r * rot(along, side * 0.55);
      const P b = centre + r * rot(along, side * 1.0);
      marks.push_back(band(side < 0 ? a : b, side < 0 ? b : a, side * -4, 6));
    }
  }
  return Json::array({rigid(white, outline), rigid(green, fill), rigid(lilac, marks)});
}

Json rig() {
  Json doc = Json::object();
  Json ossos = Json::object();
  for (const Bone& b : bones()) ossos[b.name] = Json::array({b.pivot.x, b.pivot.y});
  doc["ossos"] = ossos;

  // The palm stays rigid: only the fingers and the legs bend.
  std::vector<Part> body{{palm(), {}}};
  for (int i = 0; i < 3; ++i) {
    body.push_back({capsule({finger_x[i], knuckle_y + 50}, finger_tip(i), finger_r), {finger_bone[i]}});
  }
  body.push_back({leg(hip_l), {"perna-e"}});
  body.push_back({leg(hip_r), {"perna-d"}});
  body.push_back({foot(hip_l, -10), {"perna-e"}});
  body.push_back({foot(hip_r, 10), {"perna-d"}});
  doc["silhueta"] = Json::array({shape(green, body)});

  doc["corpo"] = shape(green, {{palm(), {}}});
  doc["linha"] = 8;

  doc["bracos"] = Json{{"direito",
                        {{"ombro", {shoulder_r.x, shoulder_r.y}},
                         {"ponta", {rest_r.x, rest_r.y}},
                         {"rbase", 30},
                         {"rponta", 25}}},
                       {"esquerdo",
                        {{"ombro", {shoulder_l.x, shoulder_l.y}},
                         {"ponta", {rest_l.x, rest_l.y}},
                         {"rbase", 30},
                         {"rponta", 23}}}};

  // Nails near the finger tips, lighter soles under the feet, and the cheeks.
  std::vector<Part> nails;
  for (int i = 0; i < 3; ++i) {
    const P tip = finger_tip(i);
    const P down = unit(P{finger_x[i], knuckle_y} - tip);
    nails.push_back({ellipse(tip + 20 * down, 14, 10, finger_tilt[i]), {finger_bone[i]}});
  }
  std::vector<Part> soles{{ellipse({hip_l.x - 10, ground - 8}, 30, 6), {"perna-e"}},
                          {ellipse({hip_r.x + 10, ground - 8}, 30, 6), {"perna-d"}}};
  std::vector<Part> cheeks{{ellipse({178, 334}, 20, 11, -0.14), {}},
                           {ellipse({372, 316}, 20, 11, -0.14), {}}};
  doc["detalhes"] = Json::array({shape("#8FE0B5", nails), shape("#2E8F5E", soles), shape("#F59AB0", cheeks)});
  doc["contorno"] = 10;

  Json rosto = Json::object();
  // Brows about their pivots (206, 232.5) and (330, 208.5); the face is turned a little, so the right one
  // sits higher.
  rosto["sobrancelha-e"] = Json::array({rigid(ink, {band({182, 236.5}, {230, 228.5}, 5, 10)})});
  rosto["sobrancelha-d"] = Json::array({rigid(ink, {band({306, 212.5}, {354, 204.5}, 5, 10)})});
  const P eye_e{214, 284}, eye_d{330, 264};
  for (auto [name, c] : {std::pair{"pupila-e", eye_e}, std::pair{"pupila-d", eye_d}}) {
    rosto[name] = Json::array(
        {rigid(ink, {ellipse(c + P{0, 6}, 16, 18)}), rigid(white, {ellipse(c + P{6, -2}, 5.5, 5.5)})});
  }
  // The mouth hangs from its top edge at y = 334 (it opens downwards about that line).
  Sub mouth;
  mouth.start({262, 332});
  mouth.cubic({282, 338}, {306, 338}, {326, 330});
  mouth.cubic({328, 352}, {314, 372}, {294, 372});
  mouth.cubic({274, 372}, {260, 354}, {262, 332});
  Sub tongue;
  tongue.start({276, 362});
  tongue.cubic({284, 352}, {304, 352}, {312, 360});
  tongue.cubic({306, 370}, {282, 371}, {276, 362});
  rosto["boca"] = Json::array({rigid(ink, {mouth}), rigid("#E8677A", {tongue})});
  doc["rosto"] = rosto;

  doc["aceno"] = waving_hand();
  doc["olhos"] = Json{{"e", {{"cx", eye_e.x}, {"cy", eye_e.y}, {"rx", 27}, {"ry", 37}, {"ang", -8}}},
                      {"d", {{"cx", eye_d.x}, {"cy", eye_d.y}, {"rx", 27}, {"ry", 37}, {"ang", -8}}}};
  return doc;
}

std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

// Objects one member per line; arrays of numbers on one line, so a diff shows which part moved.
void write(std::string& out, const Json& v, int indent) {
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  if (v.is_number()) {
    out += number(v.get<double>());
  } else if (v.is_string()) {
    out += Json(v).dump();
  } else if (v.is_array()) {
    if (std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_number(); })) {
      out += "[";
      for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + number(v[i].get<double>());
      out += "]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < v.size(); ++i) {
      out += pad + "  ";
      write(out, v[i], indent + 1);
      out += i + 1 < v.size() ? ",\n" : "\n";
    }
    out += pad + "]";
  } else if (v.is_object()) {
    out += "{\n";
    std::size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
      out += pad + "  " + Json(it.key()).dump() + ": ";
      write(out, it.value(), indent + 1);
      out += i + 1 < v.size() ? ",\n" : "\n";
    }
    out += pad + "}";
  }
}

}  // namespace

int main() {
  std::string out;
  write(out, rig(), 0);
  out += "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
