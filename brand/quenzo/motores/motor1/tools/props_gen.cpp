// Draws the mascot's prop pictures ("acessorios/<name>.png") from simple shapes through the view kit's
// canvas. `props_gen <folder>` writes every picture; `props_gen --check <folder>` compares the pictures in
// the folder with freshly drawn ones and fails when one is missing or differs visibly.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qv/ui/offscreen.h"

namespace {

using qv::ui::Canvas;
using qv::ui::Color;
using qv::ui::LineCap;
using qv::ui::LineJoin;
using qv::ui::Path;
using qv::ui::Point;
using qv::ui::Rect;
using qv::ui::StrokeStyle;

constexpr Color kInk = Color::rgb8(20, 21, 24);
constexpr Color kWhite = Color::rgb8(252, 253, 253);
constexpr Color kLilac = Color::rgb8(165, 125, 252);
constexpr Color kCream = Color::rgb8(246, 240, 228);
constexpr Color kCoffee = Color::rgb8(110, 68, 44);
constexpr Color kRed = Color::rgb8(240, 92, 84);
constexpr Color kOrange = Color::rgb8(255, 160, 60);
constexpr Color kYellow = Color::rgb8(255, 214, 90);
constexpr Color kSteel = Color::rgb8(96, 104, 120);
constexpr Color kSteelLight = Color::rgb8(150, 158, 176);
constexpr Color kScreen = Color::rgb8(36, 44, 64);

StrokeStyle line(double w) {
  return {.width = w, .cap = LineCap::round, .join = LineJoin::round};
}

// Filled with an ink outline, the look of every prop.
void shape(Canvas& c, const Path& p, Color fill, double outline = 6) {
  c.stroke(p, kInk, line(outline));
  c.fill(p, fill);
}

// A cup whose handle is held at 86 % of the width and 52 % of the height.
void caneca(Canvas& c) {
  Path handle;
  handle.add_arc({150, 88}, 22, -1.9, 1.9);
  c.stroke(handle, kInk, line(22));
  c.stroke(handle, kCream, line(11));
  Path body;
  body.move_to({14, 34}).line_to({138, 34}).line_to({130, 150}).quad_to({128, 164}, {112, 164});
  body.line_to({40, 164}).quad_to({24, 164}, {22, 150}).close();
  shape(c, body, kCream);
  c.fill(Path::rect({19, 88, 115, 22}), kLilac);
  shape(c, Path::ellipse({14, 24, 124, 22}), kCoffee, 5);
  Path steam;
  steam.move_to({58, 16}).quad_to({48, 6}, {58, -4});
  steam.move_to({88, 16}).quad_to({78, 6}, {88, -4});
  c.stroke(steam.transformed(qv::ui::Transform::translation(0, 4)), kInk.opacity(0.35), line(5));
}

// Lying on its side with the nose to the right, the way the mascot rides it; the hull's top edge runs just
// under the picture's top, the nozzle sits at the left end.
void foguete(Canvas& c) {
  Path fin_top;
  fin_top.move_to({128, 34}).quad_to({84, 5}, {26, 5}).line_to({58, 44}).close();
  Path fin_bottom;
  fin_bottom.move_to({128, 168}).quad_to({84, 200}, {26, 200}).line_to({58, 160}).close();
  shape(c, fin_top, kRed);
  shape(c, fin_bottom, kRed);
  shape(c, Path::rounded_rect({12, 72, 40, 64}, 8), kSteel);
  Path hull;
  hull.move_to({44, 26}).line_to({290, 14}).cubic_to({372, 14}, {428, 60}, {436, 102});
  hull.cubic_to({428, 144}, {372, 190}, {290, 190}).line_to({44, 178});
  hull.cubic_to({34, 140}, {34, 64}, {44, 26}).close();
  shape(c, hull, kWhite);
  {
    Canvas inside = c;
    inside.clip(hull);
    inside.fill(Path::rect({40, 128, 330, 20}), kLilac);
    inside.fill(Path::rect({364, 0, 80, 205}), kRed);
    Path seam;
    seam.move_to({364, 0}).line_to({364, 205});
    inside.stroke(seam, kInk, line(6));
  }
  c.stroke(hull, kInk, line(6));
  shape(c, Path::ellipse({290, 72, 52, 52}), kSteelLight);
  c.fill(Path::ellipse({298, 80, 36, 36}), kLilac);
  c.fill(Path::ellipse({306, 86, 12, 12}), kWhite.opacity(0.8));
}

// Blowing to the left from its base at the right edge.
void chama(Canvas& c) {
  Path outer;
  outer.move_to({198, 10}).cubic_to({150, 0}, {90, 10}, {40, 28}).cubic_to({60, 34}, {68, 38}, {72, 42});
  outer.cubic_to({40, 44}, {16, 48}, {2, 52}).cubic_to({30, 62}, {60, 66}, {80, 66});
  outer.cubic_to({62, 74}, {50, 80}, {34, 88}).cubic_to({90, 100}, {150, 100}, {198, 90}).close();
  shape(c, outer, kOrange, 5);
  Path inner;
  inner.move_to({198, 26}).cubic_to({160, 20}, {110, 30}, {66, 46}).cubic_to({96, 52}, {100, 56}, {60, 64});
  inner.cubic_to({110, 80}, {160, 80}, {198, 74}).close();
  c.fill(inner, kYellow);
}

void notebook_fechado(Canvas& c) {
  shape(c, Path::rounded_rect({10, 14, 280, 26}, 10), kSteelLight);
  shape(c, Path::rounded_rect({20, 6, 260, 14}, 6), kSteel, 5);
  c.fill(Path::ellipse({140, 8, 20, 10}), kLilac);
  shape(c, Path::rounded_rect({0, 38, 300, 14}, 7), kSteel, 5);
}

void notebook_aberto(Canvas& c) {
  shape(c, Path::rounded_rect({40, 8, 220, 150}, 12), kSteel);
  c.fill(Path::rounded_rect({54, 22, 192, 122}, 6), kScreen);
  // A little chat on the screen: two bubbles in the accent colours.
  c.fill(Path::rounded_rect({68, 40, 110, 22}, 11), kLilac);
  c.fill(Path::rounded_rect({120, 74, 110, 22}, 11), Color::rgb(0.24, 0.72, 0.47));
  c.fill(Path::rounded_rect({68, 108, 70, 18}, 9), kWhite.opacity(0.5));
  Path base;
  base.move_to({40, 160}).line_to({260, 160}).line_to({296, 198}).quad_to({298, 206}, {290, 206});
  base.line_to({10, 206}).quad_to({2, 206}, {4, 198}).close();
  shape(c, base, kSteelLight);
  shape(c, Path::rounded_rect({120, 186, 60, 10}, 5), kSteel, 3);
}

struct Prop {
  const char* name;
  qv::ui::Size size;  // points; drawn at twice that in pixels
  void (*draw)(Canvas&);
};
const Prop kProps[] = {
    {"caneca", {180, 170}, caneca},
    {"foguete", {440, 205}, foguete},
    {"chama", {200, 100}, chama},
    {"notebook-fechado", {300, 56}, notebook_fechado},
    {"notebook-aberto", {300, 212}, notebook_aberto},
};

qv::ui::OffscreenImage render(const Prop& p) {
  auto image = qv::ui::OffscreenImage::create(p.size, 2);
  if (!image) {
    std::fprintf(stderr, "props_gen: %s: %s\n", p.name, image.error().c_str());
    std::exit(1);
  }
  Canvas c = image->canvas();
  p.draw(c);
  return std::move(*image);
}

// Whether the two pictures differ visibly (a channel by more than 8 of 255 anywhere).
bool differs(const qv::ui::OffscreenImage& a, const qv::ui::Image& b) {
  auto probe = qv::ui::OffscreenImage::create({double(b.pixel_width()), double(b.pixel_height())});
  if (!probe || b.pixel_width() != a.pixel_width() || b.pixel_height() != a.pixel_height()) return true;
  Canvas c = probe->canvas();
  c.draw_image(b, Rect{0, 0, double(b.pixel_width()), double(b.pixel_height())});
  const std::vector<std::uint32_t> x = a.argb(), y = probe->argb();
  for (std::size_t i = 0; i < x.size(); ++i)
    for (int shift = 0; shift < 32; shift += 8)
      if (std::abs(int((x[i] >> shift) & 0xff) - int((y[i] >> shift) & 0xff)) > 8) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: props_gen [--check] <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[argc - 1];
  int failures = 0;
  for (const Prop& p : kProps) {
    const qv::ui::OffscreenImage image = render(p);
    const std::filesystem::path file = folder / (std::string(p.name) + ".png");
    if (check) {
      auto stored = qv::ui::Image::from_file(file.string());
      if (!stored || differs(image, *stored)) {
        std::fprintf(stderr, "props_gen: %s differs from its drawing\n", file.c_str());
        ++failures;
      }
      continue;
    }
    if (auto written = image.write_png(file); !written) {
      std::fprintf(stderr, "props_gen: %s: %s\n", file.c_str(), written.error().c_str());
      return 1;
    }
  }
  return failures == 0 ? 0 : 1;
}
