// Draws the notch app's status-bar icon, the source of its menubar images: the notch hanging from the top
// edge with the orb below it, in black on clear (a template image: only the shape counts). Writes
// "menubar.png", "menubar@2x.png" and "menubar@3x.png" (20 × 18 points at 1×, 2× and 3×) and the same shape
// as a symbolic icon, "qel-vesk-notch-symbolic.svg" (which a tray host tints like its own icons), into the
// folder given as its one argument.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "qv/ui/offscreen.h"
#include "qv/ui/path.h"

namespace {

// The icon's shape in points of its 20 × 18 box.
qv::ui::Path shape() {
  using qv::ui::Path;
  // The notch: flared into the top edge, rounded below.
  Path notch = Path()
                   .move_to({1, 0})
                   .line_to({19, 0})
                   .cubic_to({17, 0}, {16.5, 0.8}, {16.5, 2.5})
                   .line_to({16.5, 5})
                   .cubic_to({16.5, 7}, {15, 8.5}, {13, 8.5})
                   .line_to({7, 8.5})
                   .cubic_to({5, 8.5}, {3.5, 7}, {3.5, 5})
                   .line_to({3.5, 2.5})
                   .cubic_to({3.5, 0.8}, {3, 0}, {1, 0})
                   .close();
  // The orb.
  return notch.add_path(Path::ellipse({7, 11, 6, 6}));
}

// The shape as SVG path data.
std::string svg_path_data(const qv::ui::Path& path) {
  using Kind = qv::ui::PathElement::Kind;
  std::ostringstream d;
  for (const auto& e : path.elements()) {
    switch (e.kind) {
      case Kind::move:
        d << "M" << e.p[0].x << " " << e.p[0].y;
        break;
      case Kind::line:
        d << "L" << e.p[0].x << " " << e.p[0].y;
        break;
      case Kind::quad:
        d << "Q" << e.p[0].x << " " << e.p[0].y << " " << e.p[1].x << " " << e.p[1].y;
        break;
      case Kind::cubic:
        d << "C" << e.p[0].x << " " << e.p[0].y << " " << e.p[1].x << " " << e.p[1].y << " " << e.p[2].x
          << " " << e.p[2].y;
        break;
      case Kind::close:
        d << "Z";
        break;
    }
  }
  return d.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "uso: notch_menubar_icon <pasta>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::pair<const char*, int> files[] = {
      {"menubar.png", 1}, {"menubar@2x.png", 2}, {"menubar@3x.png", 3}};
  for (const auto& [name, scale] : files) {
    auto image = qv::ui::OffscreenImage::create({20, 18}, scale);
    if (!image) {
      std::cerr << "menubar: " << image.error() << "\n";
      return 1;
    }
    image->canvas().fill(shape(), qv::ui::Shading(qv::ui::Color::black()));
    if (auto written = image->write_png(folder / name); !written) {
      std::cerr << "menubar: " << written.error() << "\n";
      return 1;
    }
  }
  std::ofstream svg(folder / "qel-vesk-notch-symbolic.svg");
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"18\" viewBox=\"0 0 20 18\">"
      << "<path fill=\"#bebebe\" d=\"" << svg_path_data(shape()) << "\"/></svg>\n";
  if (!svg.flush()) {
    std::cerr << "menubar: não consegui escrever o ícone simbólico\n";
    return 1;
  }
  return 0;
}
