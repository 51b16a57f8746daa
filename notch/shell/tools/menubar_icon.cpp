// Draws the notch app's status-bar icon, the source of its menubar images: the notch hanging from the top
// edge with the orb below it, in black on clear (a template image: only the shape counts). Writes
// "menubar.png", "menubar@2x.png" and "menubar@3x.png" (20 × 18 points at 1×, 2× and 3×) into the folder
// given as its one argument.
#include <filesystem>
#include <iostream>

#include "qv/ui/offscreen.h"
#include "qv/ui/path.h"

namespace {

void draw(qv::ui::Canvas& canvas) {
  using qv::ui::Path;
  using qv::ui::Point;
  const qv::ui::Shading ink(qv::ui::Color::black());
  // The notch: flared into the top edge, rounded below.
  canvas.fill(Path()
                  .move_to({1, 0})
                  .line_to({19, 0})
                  .cubic_to({17, 0}, {16.5, 0.8}, {16.5, 2.5})
                  .line_to({16.5, 5})
                  .cubic_to({16.5, 7}, {15, 8.5}, {13, 8.5})
                  .line_to({7, 8.5})
                  .cubic_to({5, 8.5}, {3.5, 7}, {3.5, 5})
                  .line_to({3.5, 2.5})
                  .cubic_to({3.5, 0.8}, {3, 0}, {1, 0})
                  .close(),
              ink);
  // The orb.
  canvas.fill(Path::ellipse({7, 11, 6, 6}), ink);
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
  const std::pair<const char*, int> files[] = {{"menubar.png", 1}, {"menubar@2x.png", 2}, {"menubar@3x.png", 3}};
  for (const auto& [name, scale] : files) {
    auto image = qv::ui::OffscreenImage::create({20, 18}, scale);
    if (!image) {
      std::cerr << "menubar: " << image.error() << "\n";
      return 1;
    }
    qv::ui::Canvas canvas = image->canvas();
    draw(canvas);
    if (auto written = image->write_png(folder / name); !written) {
      std::cerr << "menubar: " << written.error() << "\n";
      return 1;
    }
  }
  return 0;
}
