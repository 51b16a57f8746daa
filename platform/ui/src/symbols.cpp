// Our drawings of the named symbols, on a 24-unit-high grid. Each symbol is a few parts: outlines that
// are stroked, shapes that are filled, and cut-outs that erase (white-on-fill marks such as the check in a
// filled circle).
#include "qv/ui/symbols.h"

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <variant>

namespace qv::ui {

namespace {

// The two stroke inks take their line width from the font weight, while the fill inks look the
// same at every weight. The cut inks ignore the caller's shading: they only take away what earlier
// parts of the same symbol painted.
enum class Ink { stroke, fill, cut_stroke, cut_fill };
struct Part {
  Ink ink;
  Path path;
};
// The aspect is the width over the height of 24, so 1.3 gives a grid 31.2 units wide. Parts are
// painted in list order, and a cut-out reaches only the parts before it.
struct Drawing {
  double aspect = 1;
  std::vector<Part> parts;
};

Path line(Point a, Point b) {
  return Path().move_to(a).line_to(b);
}
Path poly(std::vector<Point> pts, bool closed = false) {
  Path p;
  p.add_lines(pts);
  if (closed) p.close();
  return p;
}
Path circle(Point c, double r) {
  return Path::ellipse({c.x - r, c.y - r, 2 * r, 2 * r});
}
Path rrect(double x, double y, double w, double h, double r) {
  return Path::rounded_rect({x, y, w, h}, r);
}

// A speech bubble with a tail at the lower left.
Path bubble() {
  // Runs clockwise from the top centre, with the tail's tip at (4, 20.5). The round body spans y
  // 3.5 to 18.5, so its middle is at (12, 11), and the marks placed in the bubble are centred
  // there, not on the grid's middle.
  return Path()
      .move_to({12, 3.5})
      .cubic_to({17.5, 3.5}, {21.5, 6.8}, {21.5, 11})
      .cubic_to({21.5, 15.2}, {17.5, 18.5}, {12, 18.5})
      .cubic_to({10.8, 18.5}, {9.7, 18.4}, {8.7, 18.1})
      .line_to({4, 20.5})
      .line_to({5.2, 16.2})
      .cubic_to({3.5, 14.8}, {2.5, 13}, {2.5, 11})
      .cubic_to({2.5, 6.8}, {6.5, 3.5}, {12, 3.5})
      .close();
}

Path document() {
  return poly({{6, 2.5}, {14, 2.5}, {19, 7.5}, {19, 21.5}, {6, 21.5}}, true);
}

Path mic_body() {
  return rrect(9, 2.5, 6, 11.5, 3);
}
// Three open pieces in one path: the cradle around the body, the stem down from its lowest point,
// and the foot. They are meant for a stroke, since a fill would close the cradle into a solid
// shape.
Path mic_stand() {
  return Path()
      .move_to({6, 11})
      .cubic_to({6, 14.5}, {8.7, 17}, {12, 17})
      .cubic_to({15.3, 17}, {18, 14.5}, {18, 11})
      .move_to({12, 17})
      .line_to({12, 21})
      .move_to({9, 21})
      .line_to({15, 21});
}

Path speaker() {
  return poly({{3, 9}, {7, 9}, {12, 4.5}, {12, 19.5}, {7, 15}, {3, 15}}, true);
}

// Sixteen steps of 22.5 degrees, even ones at radius 10 (a tooth) and odd ones at 7.6 (a gap).
// Step 0 runs from -11.25 to 11.25 degrees, which centres a tooth on the x axis. Each step ends at
// the angle where the next begins, so the line to the next p0 is the straight flank between the
// two radii.
Path gear() {
  Path p;
  const int teeth = 8;
  for (int i = 0; i < teeth * 2; ++i) {
    const double a0 = i * std::numbers::pi / teeth - std::numbers::pi / (teeth * 2);
    const double a1 = a0 + std::numbers::pi / teeth;
    const double r = i % 2 == 0 ? 10 : 7.6;
    const Point c{12, 12};
    const Point p0{c.x + r * std::cos(a0), c.y + r * std::sin(a0)},
        p1{c.x + r * std::cos(a1), c.y + r * std::sin(a1)};
    i == 0 ? p.move_to(p0) : p.line_to(p0);
    p.line_to(p1);
  }
  return p.close();
}

// A star with four tips at distance r. Every side has the centre as its control point, which bends
// it inward and leaves the tips thin.
Path sparkle(Point c, double r) {
  return Path()
      .move_to({c.x, c.y - r})
      .quad_to(c, {c.x + r, c.y})
      .quad_to(c, {c.x, c.y + r})
      .quad_to(c, {c.x - r, c.y})
      .quad_to(c, {c.x, c.y - r})
      .close();
}

// The mark goes down 3 units from its start and then up to 4 units above it, all times s. With
// (7.2, 12.2) and s 1.05 the points are (7.2, 12.2), (10.35, 15.35) and (16.65, 8), about centred
// in a circle around x 12.
Path check(double x0, double y0, double s) {
  return poly({{x0, y0}, {x0 + 3 * s, y0 + 3 * s}, {x0 + 9 * s, y0 - 4 * s}});
}

// Built on the first call and never changed afterwards, so references and iterators into it stay
// valid. The initialisation of a local static is thread-safe.
const std::map<std::string, Drawing>& table() {
  static const std::map<std::string, Drawing> t = [] {
    std::map<std::string, Drawing> m;
    m["xmark"] = {1, {{Ink::stroke, line({6, 6}, {18, 18}).add_path(line({18, 6}, {6, 18}))}}};
    m["plus"] = {1, {{Ink::stroke, line({12, 4.5}, {12, 19.5}).add_path(line({4.5, 12}, {19.5, 12}))}}};
    m["checkmark"] = {1, {{Ink::stroke, poly({{4.5, 12.5}, {9.5, 17.5}, {19.5, 6.5}})}}};
    m["arrow.up"] = {
        1, {{Ink::stroke, line({12, 20}, {12, 4.5}).add_path(poly({{5.5, 11}, {12, 4.5}, {18.5, 11}}))}}};
    m["arrow.up.right"] = {
        1, {{Ink::stroke, line({6, 18}, {17.5, 6.5}).add_path(poly({{8.5, 6}, {18, 6}, {18, 15.5}}))}}};
    m["chevron.left"] = {1, {{Ink::stroke, poly({{15, 4.5}, {7.5, 12}, {15, 19.5}})}}};
    m["chevron.up.right"] = {1, {{Ink::stroke, poly({{8, 6}, {18, 6}, {18, 16}})}}};
    // The grid is 31.2 wide here: the chevrons run from x 3 to 28.2, leaving 3 units on both
    // sides, and the slash crosses the middle at 15.6.
    m["chevron.left.forwardslash.chevron.right"] = {
        1.3,
        {{Ink::stroke, poly({{9, 6}, {3, 12}, {9, 18}})
                           .add_path(poly({{22.2, 6}, {28.2, 12}, {22.2, 18}}))
                           .add_path(line({18, 4.5}, {13.2, 19.5}))}}};
    m["magnifyingglass"] = {
        1, {{Ink::stroke, circle({10, 10}, 6.5).add_path(line({14.8, 14.8}, {20.5, 20.5}))}}};
    // The bullets are filled and keep their size, while the lines beside them grow thicker with
    // the weight.
    m["list.bullet"] = {
        1,
        {{Ink::fill, circle({4.5, 6}, 1.6).add_path(circle({4.5, 12}, 1.6)).add_path(circle({4.5, 18}, 1.6))},
         {Ink::stroke,
          line({9, 6}, {20.5, 6}).add_path(line({9, 12}, {20.5, 12})).add_path(line({9, 18}, {20.5, 18}))}}};
    m["text.alignleft"] = {1,
                           {{Ink::stroke, line({3.5, 5}, {20.5, 5})
                                              .add_path(line({3.5, 10}, {14, 10}))
                                              .add_path(line({3.5, 15}, {20.5, 15}))
                                              .add_path(line({3.5, 20}, {12, 20}))}}};
    m["circle.dotted"] = {1, [] {
                            Path p;
                            for (int i = 0; i < 12; ++i) {
                              // Twelve dots 30 degrees apart. Neighbours' centres are about 4.4
                              // units apart and a dot is 2.2 wide, so gaps and dots look equally
                              // large.
                              const double a = i * std::numbers::pi / 6;
                              p.add_path(circle({12 + 8.5 * std::cos(a), 12 + 8.5 * std::sin(a)}, 1.1));
                            }
                            return std::vector<Part>{{Ink::fill, p}};
                          }()};
    // A raised open hand: four fingers, the thumb out to the left, the palm below.
    m["hand.raised.fill"] = {
        1,
        {{Ink::fill, rrect(6.4, 4.2, 2.9, 10.5, 1.45)
                         .add_path(rrect(9.6, 2.2, 2.9, 12, 1.45))
                         .add_path(rrect(12.8, 2.8, 2.9, 11.5, 1.45))
                         .add_path(rrect(16, 5.2, 2.9, 9.5, 1.45))
                         .add_path(rrect(6.4, 10.5, 12.5, 11.3, 4.5))
                         .add_path(poly({{3.1, 11.2}, {4.6, 9.6}, {9, 13.6}, {8, 17.6}}, true))}}};
    // An open eye struck through.
    m["eye.slash"] = {1,
                      {{Ink::stroke, Path()
                                         .move_to({2.5, 12})
                                         .cubic_to({5, 7.5}, {8.5, 5.5}, {12, 5.5})
                                         .cubic_to({15.5, 5.5}, {19, 7.5}, {21.5, 12})
                                         .cubic_to({19, 16.5}, {15.5, 18.5}, {12, 18.5})
                                         .cubic_to({8.5, 18.5}, {5, 16.5}, {2.5, 12})
                                         .close()
                                         .add_path(circle({12, 12}, 3.2))
                                         .add_path(line({4, 3.5}, {20, 20.5}))}}};
    m["stop.fill"] = {1, {{Ink::fill, rrect(5, 5, 14, 14, 3)}}};
    m["bolt.fill"] = {
        1, {{Ink::fill, poly({{13.5, 2}, {4.5, 13.5}, {11, 13.5}, {10, 22}, {19.5, 10}, {13, 10}}, true)}}};
    m["house.fill"] = {1,
                       {{Ink::fill, poly({{12, 3},
                                          {22, 11.5},
                                          {19.5, 11.5},
                                          {19.5, 21},
                                          {14.5, 21},
                                          {14.5, 15},
                                          {9.5, 15},
                                          {9.5, 21},
                                          {4.5, 21},
                                          {4.5, 11.5},
                                          {2, 11.5}},
                                         true)}}};
    // The hole must come after the gear, as a cut-out has no effect on what is painted later.
    m["gearshape.fill"] = {1, {{Ink::fill, gear()}, {Ink::cut_fill, circle({12, 12}, 3.4)}}};
    m["sparkles"] = {
        1,
        {{Ink::fill,
          sparkle({10, 13}, 8).add_path(sparkle({18.5, 5.5}, 3.5)).add_path(sparkle({19, 18}, 2.8))}}};
    m["waveform"] = {1, [] {
                       Path p;
                       // Bar heights, each centred on y 12, at x 3 to 21 in steps of 3. The fifth,
                       // 16 high, runs from 4 to 20 at x 15.
                       const double h[] = {4, 9, 14, 7, 16, 10, 5};
                       for (int i = 0; i < 7; ++i)
                         p.add_path(line({3.0 + 3 * i, 12 - h[i] / 2}, {3.0 + 3 * i, 12 + h[i] / 2}));
                       return std::vector<Part>{{Ink::stroke, p}};
                     }()};
    m["mic.fill"] = {1, {{Ink::fill, mic_body()}, {Ink::stroke, mic_stand()}}};
    // The cut comes before the visible slash. The two lines nearly coincide and have the same
    // width, so in the other order the cut would erase most of the slash.
    m["mic.slash.fill"] = {1,
                           {{Ink::fill, mic_body()},
                            {Ink::stroke, mic_stand()},
                            {Ink::cut_stroke, line({3, 2.5}, {21, 21.5})},
                            {Ink::stroke, line({4, 3}, {20.5, 21})}}};
    m["speaker.wave.2.fill"] = {1.3,
                                {{Ink::fill, speaker()},
                                 {Ink::stroke, Path()
                                                   .move_to({16, 8.5})
                                                   .quad_to({18.5, 12}, {16, 15.5})
                                                   .move_to({19.5, 5.5})
                                                   .quad_to({24.5, 12}, {19.5, 18.5})}}};
    // Despite the name, the mark beside the speaker is a cross, not a line through it.
    m["speaker.slash.fill"] = {
        1.3,
        {{Ink::fill, speaker()},
         {Ink::stroke, line({16, 8.5}, {23, 15.5}).add_path(line({23, 8.5}, {16, 15.5}))}}};
    // The page outline already lacks its top right corner. The cut takes the triangle on the inner
    // side of that slanted edge, which leaves a square notch.
    m["doc.fill"] = {
        1, {{Ink::fill, document()}, {Ink::cut_fill, poly({{14, 2.5}, {14, 7.5}, {19, 7.5}}, true)}}};
    m["doc.text.fill"] = {1,
                          {{Ink::fill, document()},
                           {Ink::cut_stroke, line({9, 12}, {16, 12})
                                                 .add_path(line({9, 15.5}, {16, 15.5}))
                                                 .add_path(line({9, 19}, {13.5, 19}))}}};
    m["doc.richtext.fill"] = {
        1,
        {{Ink::fill, document()},
         {Ink::cut_fill, poly({{8.5, 19}, {11.5, 14.5}, {13.5, 17}, {15, 15.5}, {17, 19}}, true)},
         {Ink::cut_fill, circle({10, 10.5}, 1.5)}}};
    m["doc.on.doc"] = {
        1, {{Ink::stroke, rrect(8.5, 7.5, 11, 14, 2).add_path(poly({{5, 17}, {5, 3}, {15, 3}}))}}};
    m["photo.fill"] = {
        1,
        {{Ink::fill, rrect(2.5, 4.5, 19, 15, 3)},
         {Ink::cut_fill, poly({{5, 17}, {10, 10.5}, {13.5, 14.5}, {16, 12}, {19.5, 17}}, true)},
         {Ink::cut_fill, circle({16, 8.5}, 1.8)}}};
    m["tray.and.arrow.down"] = {
        1,
        {{Ink::stroke, poly({{3, 13}, {3, 20.5}, {21, 20.5}, {21, 13}})
                           .add_path(poly({{3, 13}, {8, 13}, {9.5, 16}, {14.5, 16}, {16, 13}, {21, 13}}))
                           .add_path(line({12, 2.5}, {12, 11}))
                           .add_path(poly({{8.5, 7.5}, {12, 11}, {15.5, 7.5}}))}}};
    m["square.and.pencil"] = {
        1,
        {{Ink::stroke, poly({{11, 4}, {4, 4}, {4, 20}, {20, 20}, {20, 13}})},
         {Ink::stroke, poly({{19, 2.8}, {21.2, 5}, {12.5, 13.7}, {9.5, 14.5}, {10.3, 11.5}}, true)}}};
    m["checkmark.circle.fill"] = {
        1, {{Ink::fill, circle({12, 12}, 10)}, {Ink::cut_stroke, check(7.2, 12.2, 1.05)}}};
    m["checkmark.seal.fill"] = {
        1, [] {
          Path p;
          // Twenty-four points 15 degrees apart, alternating between radius 10.5 and 8.8, make a
          // seal with twelve tips.
          for (int i = 0; i < 24; ++i) {
            const double a = i * std::numbers::pi / 12;
            const double r = i % 2 ? 8.8 : 10.5;
            const Point q{12 + r * std::cos(a), 12 + r * std::sin(a)};
            i ? p.line_to(q) : p.move_to(q);
          }
          p.close();
          return std::vector<Part>{{Ink::fill, p}, {Ink::cut_stroke, check(7.5, 12.2, 1)}};
        }()};
    m["xmark.circle.fill"] = {
        1,
        {{Ink::fill, circle({12, 12}, 10)},
         {Ink::cut_stroke, line({8.5, 8.5}, {15.5, 15.5}).add_path(line({15.5, 8.5}, {8.5, 15.5}))}}};
    m["exclamationmark.circle.fill"] = {1,
                                        {{Ink::fill, circle({12, 12}, 10)},
                                         {Ink::cut_stroke, line({12, 6.5}, {12, 13.5})},
                                         {Ink::cut_fill, circle({12, 17.2}, 1.5)}}};
    // The order matters throughout. The circle of radius 6 first clears a place over the person,
    // then the badge of radius 4.8 is filled into it, which leaves an empty ring 1.2 wide; the
    // exclamation mark is cut out of the badge last.
    m["person.crop.circle.badge.exclamationmark"] = {
        1.15,
        {{Ink::stroke, circle({11, 12}, 9)},
         {Ink::fill, circle({11, 9.5}, 3.3)},
         {Ink::fill,
          Path().move_to({5, 18}).cubic_to({6.5, 14.5}, {15.5, 14.5}, {17, 18}).line_to({11, 21}).close()},
         {Ink::cut_fill, circle({21.5, 18.5}, 6)},
         {Ink::fill, circle({21.5, 18.5}, 4.8)},
         {Ink::cut_stroke, line({21.5, 15.8}, {21.5, 19})},
         {Ink::cut_fill, circle({21.5, 21.3}, 1)}}};
    m["bubble.left"] = {1, {{Ink::stroke, bubble()}}};
    m["bubble.left.fill"] = {1, {{Ink::fill, bubble()}}};
    m["plus.bubble"] = {1,
                        {{Ink::stroke, bubble()},
                         {Ink::stroke, line({12, 7.5}, {12, 14.5}).add_path(line({8.5, 11}, {15.5, 11}))}}};
    m["plus.bubble.fill"] = {
        1,
        {{Ink::fill, bubble()},
         {Ink::cut_stroke, line({12, 7.5}, {12, 14.5}).add_path(line({8.5, 11}, {15.5, 11}))}}};
    m["questionmark.bubble.fill"] = {1,
                                     {{Ink::fill, bubble()},
                                      {Ink::cut_stroke, Path()
                                                            .move_to({9.5, 8.8})
                                                            .cubic_to({9.5, 6}, {14.5, 6}, {14.5, 8.8})
                                                            .cubic_to({14.5, 10.6}, {12, 10.6}, {12, 12.8})},
                                      {Ink::cut_fill, circle({12, 15.4}, 1.2)}}};
    // The grid is 27.6 wide, so the window from x 2.5 to 25.1 has equal margins.
    m["macwindow"] = {
        1.15,
        {{Ink::stroke, rrect(2.5, 4, 22.6, 16.5, 3).add_path(line({2.5, 9}, {25.1, 9}))},
         {Ink::fill,
          circle({5.7, 6.5}, 0.9).add_path(circle({8.5, 6.5}, 0.9)).add_path(circle({11.3, 6.5}, 0.9))}}};
    return m;
  }();
  return t;
}

// Widths are in grid units and so scale with the symbol: regular is 1.9 on the full 24 units, but
// 0.95 in a box 12 high. A value outside the enumeration gets the regular width.
double stroke_width(FontWeight w) {
  switch (w) {
    case FontWeight::ultra_light:
      return 0.8;
    case FontWeight::thin:
      return 1.1;
    case FontWeight::light:
      return 1.5;
    case FontWeight::regular:
      return 1.9;
    case FontWeight::medium:
      return 2.2;
    case FontWeight::semibold:
      return 2.5;
    case FontWeight::bold:
      return 2.9;
    case FontWeight::heavy:
      return 3.3;
    case FontWeight::black:
      return 3.7;
  }
  return 1.9;
}

}  // namespace

// Copied once from the table, in the map's sorted order.
const std::vector<std::string>& symbol_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& [k, v] : table()) n.push_back(k);
    return n;
  }();
  return names;
}

bool has_symbol(const std::string& name) {
  return table().count(name) > 0;
}

// An unknown name gives 1, which fits the square that draw_symbol shows for it.
double symbol_aspect(const std::string& name) {
  auto it = table().find(name);
  return it == table().end() ? 1 : it->second.aspect;
}

// Fits the symbol into the box without distorting it and centres it there. An unknown name draws
// an outlined square in its place, so a missing symbol shows up instead of leaving a blank.
void draw_symbol(Canvas& canvas, const std::string& name, const Rect& box, FontWeight weight,
                 const Shading& shading) {
  auto it = table().find(name);
  const double aspect = it == table().end() ? 1 : it->second.aspect;
  // The tighter side decides the scale. For aspect 1.3 in a box 26 by 24, the height allows 1 but
  // the width only 26 / 31.2, about 0.83; the symbol is then 20 high, with 2 units free above and
  // below.
  const double k = std::min(box.height / 24, box.width / (24 * aspect));
  // Written as a negation so that a NaN is turned away along with zero and negative sizes.
  if (!(k > 0)) return;
  Canvas c = canvas;
  c.translate(box.mid_x() - 12 * aspect * k, box.mid_y() - 12 * k);
  c.scale(k);
  const StrokeStyle line_style{.width = stroke_width(weight), .cap = LineCap::round, .join = LineJoin::round};
  if (it == table().end()) {
    c.stroke(Path::rect({4, 4, 16, 16}), shading, line_style);
    return;
  }
  const auto& parts = it->second.parts;
  // Erasing straight on the target would also remove the background behind the symbol, so a
  // drawing with cut-outs needs a layer of its own.
  const bool cuts = std::any_of(parts.begin(), parts.end(), [](const Part& p) {
    return p.ink == Ink::cut_fill || p.ink == Ink::cut_stroke;
  });
  // Takes its canvas as a parameter because it runs either on the scaled canvas or on a layer's.
  // It captures locals by reference and so must not be kept beyond this call.
  auto paint = [&](Canvas& d) {
    for (const auto& p : parts) {
      // Each part gets a fresh copy, so the erasing blend mode does not carry over to a fill that
      // follows a cut, such as the badge's.
      Canvas e = d;
      if (p.ink == Ink::cut_fill || p.ink == Ink::cut_stroke) e.set_blend_mode(BlendMode::destination_out);
      // Destination-out removes as much as the source is opaque, so cuts use solid black; with the
      // caller's shading, a half-transparent colour would erase only half. The chosen value is a
      // temporary that the reference keeps alive until the end of the iteration.
      const Shading& s =
          (p.ink == Ink::cut_fill || p.ink == Ink::cut_stroke) ? Shading(Color::black()) : shading;
      if (p.ink == Ink::fill || p.ink == Ink::cut_fill)
        e.fill(p.path, s);
      else
        e.stroke(p.path, s, line_style);
    }
  };
  // A symbol in one colour is drawn again unchanged frame after frame (a badge beside an animation): its
  // pixels are kept and reused while its name, weight, colour, size and scale stay the same.
  if (const Color* color = std::get_if<Color>(&shading); color && !parts.empty()) {
    // The zero byte ends the name, and the raw bytes of five doubles follow it. Anything else that
    // paint comes to depend on must join the key, or a kept picture with the old look could be
    // shown.
    std::string key = name;
    key += '\0';
    const double look[] = {double(weight), color->red, color->green, color->blue, color->alpha};
    key.append(reinterpret_cast<const char*>(look), sizeof look);
    // Starts from the first part, which is why an empty drawing must not get here.
    Rect reach = parts.front().path.bounding_rect();
    for (const auto& p : parts) reach = unite(reach, p.path.bounding_rect());
    // A negative inset enlarges the rectangle. Half of a stroke lies outside its path, and one
    // more unit is added to spare: 1.95 on each side at regular weight. Round caps and joins reach
    // no further than that half width.
    c.draw_kept_layer(key, reach.inset(-(line_style.width / 2 + 1)), paint);
  } else if (cuts) {
    // For shadings other than a single colour: the layer confines the erasing to the symbol's own
    // parts.
    c.draw_layer(paint);
  } else {
    // Without cut-outs the parts can go directly onto the canvas, which saves the layer.
    paint(c);
  }
}

}  // namespace qv::ui
