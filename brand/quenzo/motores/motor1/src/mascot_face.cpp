// The face, the effects around the figure and the props.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "mascot_renderer.h"
#include "qv/ui/text.h"

namespace qv::quenzo {

std::optional<ui::Image> PropImages::image(const std::string& name) {
  if (auto it = cache_.find(name); it != cache_.end()) return it->second;
  auto loaded = ui::Image::from_file((folder_ / (name + ".png")).string());
  // A failed load isn't remembered, so a missing picture is looked for again on each call, while a
  // loaded one stays in the cache.
  if (!loaded) return std::nullopt;
  cache_.emplace(name, *loaded);
  return *loaded;
}

namespace mascot_props {
PropImages& shared() {
  // Built on first use and kept for the rest of the process, so all callers share one cache.
  static PropImages images(MascotRigData::dir() / "acessorios");
  return images;
}
std::optional<ui::Image> image(const std::string& name) {
  return shared().image(name);
}
}  // namespace mascot_props

namespace mascot_renderer {
namespace {

using ui::Canvas;
using ui::FillRule;
using ui::LineCap;
using ui::LineJoin;
using ui::StrokeStyle;
using ui::Transform;

constexpr double pi = std::numbers::pi;

struct BrowRow {
  std::string_view name;
  Point pivot;
  // Opposite signs make one tilt value turn the two brows as mirror images.
  double sign;
};
constexpr BrowRow kBrows[] = {{"sobrancelha-e", {206, 232.5}, -1}, {"sobrancelha-d", {330, 208.5}, +1}};

// Every rigid face part under `name`, its sub-paths collected into one even-odd path.
void fill_part(Canvas& ctx, const MascotRigData& data, std::string_view name) {
  auto it = data.face.find(name);
  // A name the rig doesn't have draws nothing.
  if (it == data.face.end()) return;
  for (const MascotRigData::RigidPart& part : it->second) {
    Path path;
    std::size_t elements = 0;
    // Counts the elements first so that the path can reserve its room once.
    for (const std::vector<double>& sub : part.subs) elements += MascotRigData::path_elements(sub);
    path.reserve(elements);
    for (const std::vector<double>& sub : part.subs) MascotRigData::add_path(path, sub);
    // The sub-paths must share one path for the even-odd rule to cut holes: a contour inside
    // another leaves a gap, where separate fills would cover it.
    ctx.fill(path, part.color, FillRule::even_odd);
  }
}

// The happy arc (control point above) and the closed eye (below) share one shape.
void eye_arc(Canvas& ctx, Point c, Size r, double width, double ends, double control) {
  // The end points and the control point are given as fractions of the eye's height radius,
  // negative meaning up. The curve's middle lies halfway between them: the happy arc peaks at
  // (0.12 - 0.75) / 2 = -0.315 and the closed eye dips to (0.2 + 0.6) / 2 = 0.4.
  Path arc;
  arc.move_to({c.x - width * r.width, c.y + ends * r.height})
      .quad_to({c.x, c.y + control * r.height}, {c.x + width * r.width, c.y + ends * r.height});
  ctx.stroke(arc, ink,
             StrokeStyle{.width = 10, .cap = LineCap::round, .join = LineJoin::miter, .miter_limit = 10});
}

Transform about(Point p, const Transform& t) {
  // Moves p to the origin, applies t and moves back, so a rotation or scaling leaves p where it
  // was.
  return Transform::translation(-p.x, -p.y).then(t).then(Transform::translation(p.x, p.y));
}

Path star(double x, double y, double s) {
  Path p;
  // Each of the four curves has the centre as its control point, which pulls the sides inwards and
  // leaves sharp tips at distance s.
  p.move_to({x, y - s})
      .quad_to({x, y}, {x + s, y})
      .quad_to({x, y}, {x, y + s})
      .quad_to({x, y}, {x - s, y})
      .quad_to({x, y}, {x, y - s})
      .close();
  return p;
}

// The few glyphs drawn around the figure ("z", notes), laid out once per thread and kept by what they are
// made of: a frame draws them again at new places and opacities, never with a new look.
const ui::TextLayout& glyph_layout(std::string_view glyph, double size, ui::FontWeight weight, Color color) {
  struct Kept {
    std::string glyph;
    double size;
    ui::FontWeight weight;
    Color color;
    ui::TextLayout layout;
  };
  // Separate lists per thread mean the search and the growth below need no lock.
  thread_local std::vector<Kept> kept;
  for (const Kept& k : kept)
    if (k.glyph == glyph && k.size == size && k.weight == weight && k.color == color) return k.layout;
  ui::TextStyle style;
  style.font = ui::Font::system(size, weight);
  style.color = color;
  // Callers draw a handful of looks; a bound keeps a caller with ever new ones from growing the list.
  if (kept.size() >= 16) kept.clear();
  kept.push_back({std::string(glyph), size, weight, color,
                  ui::TextLayout(ui::AttributedString(std::string(glyph)), style)});
  // The reference holds only until a later call adds a look, since that may clear or move the
  // list; text_at draws with it at once.
  return kept.back().layout;
}

void text_at(Canvas& ctx, const char* glyph, double size, ui::FontWeight weight, Color color, Point at) {
  // The point is the glyph's centre, so callers can place glyphs of different sizes without
  // correcting for their extent.
  ctx.draw_text(glyph_layout(glyph, size, weight, color), at, ui::UnitPoint::center());
}

// Takes its own copy of the canvas, so the bobbing, tilt and opacity don't carry over to what the
// caller draws next.
void draw_mute_icon(Canvas ctx, const MascotRig& rig) {
  const double t = rig.time;
  ctx.set_opacity(std::min(rig.mute_icon, 1.0));
  ctx.translate(452, 96 + 6 * std::sin(2.2 * t));
  ctx.rotate(ui::degrees(6 * std::sin(1.6 * t)));
  const Path capsule = Path::rounded_rect({-13, -30, 26, 40}, 13, ui::CornerStyle::continuous);
  Path holder;
  holder.add_arc({0, -4}, 22, ui::degrees(20), ui::degrees(160));
  // The stem starts at y = 18, which is the lowest point of the arc: centre -4 plus radius 22.
  holder.move_to({0, 18}).line_to({0, 30}).move_to({-12, 30}).line_to({12, 30});
  Path slash;
  slash.move_to({-26, -32}).line_to({26, 32});
  const auto line = [](double width) {
    return StrokeStyle{.width = width, .cap = LineCap::round, .join = LineJoin::miter, .miter_limit = 10};
  };
  // All the white strokes go down before any lilac, so no outline cuts across a coloured part. The
  // widths leave a rim of 6 units everywhere: half of 12 around the capsule, (18 - 6) / 2 on the
  // holder and (19 - 7) / 2 on the slash.
  ctx.stroke(capsule, white, StrokeStyle{.width = 12, .cap = LineCap::butt, .join = LineJoin::round});
  ctx.stroke(holder, white, line(18));
  ctx.stroke(slash, white, line(19));
  ctx.fill(capsule, lilac);
  ctx.stroke(holder, lilac, line(6));
  ctx.stroke(slash, lilac, line(7));
}

}  // namespace

double eye_openness(const MascotRig& rig) {
  // The blink scales the state's own opening: half a blink on eyes open to 0.08 gives 0.04. The
  // clamp absorbs spring overshoot.
  return std::clamp((1 - rig.blink) * rig.eye_open, 0.0, 1.0);
}

Transform mouth_transform(const MascotRig& rig) {
  // An opening of 0.55 gives about 1.0, so the mouth then has its drawn height. The lower limit
  // keeps a closed mouth visible, and the upper one is reached at an opening of about 0.87.
  const double a = std::clamp(rig.mouth_open * 1.27 + 0.3, 0.22, 1.4);
  const double w = 1 + 0.12 * (rig.smile - 0.6);
  // The negative vertical scale turns the mouth upside down for a frown, about a lower point so
  // that the flipped shape stays on the face. The switch is a jump at -0.2, not a blend.
  if (rig.smile < -0.2) return about({294, 360}, Transform::scaling(0.8 * w, -0.6 * a));
  return about({294, 334}, Transform::scaling(w, a));
}

void draw_face(Canvas& ctx, const MascotRig& rig, const MascotRigData& data) {
  for (const BrowRow& row : kBrows) {
    Canvas brow = ctx;
    // The brow turns about its own pivot first and is lifted afterwards, so the lift stays
    // vertical whatever the tilt.
    brow.concat(about(row.pivot, Transform::rotation(ui::degrees(1.4 * row.sign * rig.brow_tilt)))
                    .then(Transform::translation(0, -1.6 * rig.brow_raise)));
    fill_part(brow, data, row.name);
  }

  const double o = eye_openness(rig);
  bool first = true;
  for (const MascotRigData::Eye& eye : data.eyes) {
    const Point c = eye.c;
    const Size r = eye.r;
    // The pupil is chosen by position in the list, so the rig's eyes have to come in the order
    // that matches these names.
    const std::string_view pupil = first ? "pupila-e" : "pupila-d";
    first = false;
    // Tested before the openness, so happy eyes keep their arc through a blink.
    if (rig.happy_eyes > 0.5) {
      eye_arc(ctx, c, r, 0.85, 0.12, -0.75);
      continue;
    }
    // A nearly shut eye becomes a single stroke, because the remaining sliver of white would be
    // too thin to read.
    if (o < 0.16) {
      eye_arc(ctx, c, r, 0.8, 0.2, 0.6);
      continue;
    }
    const Path white_path =
        Path::ellipse({-r.width, -r.height, 2 * r.width, 2 * r.height})
            .transformed(Transform::rotation(ui::degrees(eye.ang)).then(Transform::translation(c.x, c.y)));
    // Height of the upper lid's edge. Fully open it lies 1.05 radii above the centre, just clear
    // of the eye; at o = 0.5 it is 0.05 radii above the centre, so about half the eye is covered.
    const double y0 = c.y - 1.05 * r.height + 2 * r.height * (1 - o);
    Path visible;
    visible.move_to({c.x - 1.4 * r.width, y0 + 0.12 * r.height})
        .quad_to({c.x, y0 - 0.18 * r.height}, {c.x + 1.4 * r.width, y0 + 0.12 * r.height})
        .line_to({c.x + 1.4 * r.width, c.y + 1.6 * r.height})
        .line_to({c.x - 1.4 * r.width, c.y + 1.6 * r.height})
        .close();
    Canvas lid = ctx;
    lid.clip(visible);
    lid.fill(white_path, white);
    Canvas inner = lid;
    // The clip is set before the shift, so the eye's outline stays put while the pupil moves
    // inside it, and the lid's clip still applies. A look of 1 moves the pupil by 0.34 of the
    // width radius.
    inner.clip(white_path);
    inner.translate(r.width * rig.look_x * 0.34, r.height * rig.look_y * 0.24);
    fill_part(inner, data, pupil);
  }

  Canvas mouth = ctx;
  mouth.concat(mouth_transform(rig));
  fill_part(mouth, data, "boca");
}

double fractional(double x) {
  // Keeps the sign of x, so the phases below lie in 0...1 only because the time isn't negative.
  return x - std::trunc(x);
}

void draw_extras(Canvas& ctx, const MascotRig& rig, const MascotRigData& data) {
  const double t = rig.time;
  // Each effect is skipped while its strength is close to zero, and the negative swing of a spring
  // is skipped with it.
  if (rig.dots > 0.02) {
    Canvas c = ctx;
    c.set_opacity(rig.dots);
    for (int i = 0; i < 3; ++i) {
      // The dots climb to the right, and each one bobs 0.8 radians behind the one before, so the
      // motion runs along the row.
      const Point at{420.0 + 38 * i, 118.0 - 34 * i + 7 * std::sin(5 * t - 0.8 * i)};
      const double radius = (10 + 5 * i) * rig.dots;
      c.fill(Path::ellipse({at.x - radius, at.y - radius, 2 * radius, 2 * radius}), lilac);
    }
  }
  if (rig.sparkle > 0.02) {
    Canvas c = ctx;
    c.set_opacity(rig.sparkle);
    constexpr Point kSparkles[] = {{60, 120}, {40, 260}, {500, 330}, {470, 60}};
    for (int i = 0; i < 4; ++i) {
      const double s = (14 + 8 * std::sin(1.7 * i + 6 * t)) * rig.sparkle;
      c.fill(star(kSparkles[i].x, kSparkles[i].y, s), lilac);
    }
  }
  if (rig.zzz > 0.02) {
    for (int e = 0; e < 2; ++e) {
      // The two letters are half a cycle apart, so one is midway up when the other starts; a full
      // rise takes two seconds.
      const double p = fractional(0.5 * e + 0.5 * t);
      Canvas c = ctx;
      c.set_opacity(std::clamp((1 - p) * rig.zzz, 0.0, 1.0));
      text_at(c, "z", e == 0 ? 44 : 58, ui::FontWeight::heavy, lilac,
              {440 + 30.0 * e + 10 * p, 150 - 60 * p - 22.0 * e});
    }
  }
  if (rig.listen > 0.02) {
    Point hand{0, 0};
    if (auto arm = arm_pose(rig, true, data)) hand = arm->t;
    // The hand comes in body coordinates, while the effects are drawn outside the body's
    // transform, so it has to be carried through the lean and hop here.
    const Point centre = body_transform(rig).apply(hand) + Point{-6, 0};
    for (int i = 0; i < 3; ++i) {
      const double p = fractional(i / 3.0 + 1.4 * t);
      Canvas c = ctx;
      // Fades in over the first third and out over the last, which hides the jump when p wraps to
      // 0; p = 0.1 gives 0.3.
      c.set_opacity(std::min(3 * p, 1.0) * std::min(3 * (1 - p), 1.0) * std::min(rig.listen, 1.0));
      Path arc;
      // The radius shrinks from 90 to 32 as p grows, so the arcs travel in towards the hand.
      arc.add_arc(centre, 90 - 58 * p, ui::degrees(-32), ui::degrees(32));
      c.stroke(arc, lilac, StrokeStyle{.width = 8, .cap = LineCap::round, .join = LineJoin::miter});
    }
  }
  if (rig.notes > 0.02) {
    for (int i = 0; i < 3; ++i) {
      const double p = fractional(i / 3.0 + 0.55 * t);
      const Point at{70 + 30.0 * i + 12 * std::sin(3 * (t + i)), 250 - 200 * p};
      const char* glyph = i == 1 ? "♫" : "♪";
      Canvas c = ctx;
      c.set_opacity(std::min(5 * p, 1.0) * std::min(3 * (1 - p), 1.0) * std::min(rig.notes, 1.0));
      // Four white copies shifted by 2.5 units form an outline; the coloured glyph must come after
      // them.
      for (Point off : {Point{-2.5, 0}, Point{2.5, 0}, Point{0, -2.5}, Point{0, 2.5}})
        text_at(c, glyph, 50, ui::FontWeight::black, white, at + off);
      text_at(c, glyph, 50, ui::FontWeight::black, lilac, at);
    }
  }
  if (rig.mute_icon > 0.02) draw_mute_icon(ctx, rig);
  if (rig.dizzy > 0.02) {
    Canvas c = ctx;
    c.set_opacity(rig.dizzy);
    for (int k = 0; k < 3; ++k) {
      // Steps of 2.1 radians, close to a third of a turn, spread the stars evenly on a flat
      // ellipse above the head.
      const double th = 3 * t + 2.1 * k;
      c.fill(star(272 + 170 * std::cos(th), 60 + 26 * std::sin(th), 16), Color::rgb(1, 0.8, 0.3));
    }
  }
}

PropPlacement place_prop(const MascotProp& prop, const PoseMap& poses, const MascotRig& rig,
                         const MascotRigData& data) {
  PropPlacement out{prop.at, prop.angle, prop.scale};
  const bool hand = prop.bone == "polegar" || prop.bone == "dedinho";
  if (hand) {
    const bool right = prop.bone == "polegar";
    const std::optional<MascotRigData::Arm>& rig_arm = right ? data.arm_r : data.arm_l;
    // If the arm has no pose or the rig lacks it, the prop falls through to the pivot rule below.
    if (auto arm = arm_pose(rig, right, data); arm && rig_arm) {
      // Takes the prop's offset from the arm's rest point, turns it with the arm and sets it down
      // at the arm's present place, so the prop stays fixed to the hand.
      out.center = Transform::translation(-rig_arm->rest.x, -rig_arm->rest.y)
                       .then(Transform::rotation(arm->turn))
                       .then(Transform::translation(arm->t.x, arm->t.y))
                       .apply(prop.at);
      // The arm's turn is in radians and the prop's angle in degrees.
      out.angle += arm->turn * 180 / pi;
      return out;
    }
  }
  if (auto pivot = data.pivot(prop.bone)) {
    auto it = poses.find(prop.bone);
    // A bone without an entry gets the default pose. A bone without a pivot skips this block, and
    // the prop keeps its own placement.
    const BonePose pose = it == poses.end() ? BonePose{} : it->second;
    const Point moved =
        *pivot + pose.scale * (Transform::rotation(ui::degrees(pose.angle)).apply(prop.at - *pivot));
    out.center = moved;
    if (prop.bone.starts_with("perna")) {
      // Legs slide and lift at the foot, as the skinning moves them.
      const double f = std::clamp((prop.at.y - pivot->y) / 40, 0.0, 1.0);
      // A prop 20 units below the pivot gets half of the foot's shift; from 40 units down it gets
      // all of it, and above the pivot none.
      out.center = out.center + f * Point{pose.dx, pose.dy};
    }
    out.angle += pose.angle;
    out.factor *= pose.scale;
  }
  return out;
}

void draw_props(Canvas& ctx, const std::vector<MascotProp>& props, const PoseMap& poses, const MascotRig& rig,
                const MascotRigData& data, PropImages& images) {
  for (const MascotProp& prop : props) {
    // Checked before the image is requested, so an invisible prop causes no file access.
    if (prop.opacity <= 0.01) continue;
    const std::optional<ui::Image> image = images.image(prop.image);
    if (!image) continue;
    Canvas c = ctx;
    c.set_opacity(prop.opacity);
    const PropPlacement at = place_prop(prop, poses, rig, data);
    const double w = prop.width * at.factor;
    // Keeps the picture's proportions: 200 by 100 pixels at a width of 60 gives a height of 30.
    // The lower limit of 1 avoids dividing by a zero width.
    const double h = image->size().height * w / std::max(image->size().width, 1.0);
    c.translate(at.center.x, at.center.y);
    c.rotate(ui::degrees(at.angle));
    // Drawn around the origin, so the rotation turns the prop about its centre.
    c.draw_image(*image, ui::Rect{-w / 2, -h / 2, w, h});
  }
}

}  // namespace mascot_renderer
}  // namespace qv::quenzo
