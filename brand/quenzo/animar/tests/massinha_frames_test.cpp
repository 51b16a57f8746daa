// Whole clay scenes rendered into numbered PNG files, and their contact sheets (every 30th frame of
// "massinha", every frame of "massinha-toque") written into the build folder to be looked at.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "animar.h"
#include "cenas.h"
#include "cenas/cena_massinha_view.h"
#include "cenas/massinha.h"
#include "qv/ui/offscreen.h"

namespace qv::quenzo::animar {
namespace {

namespace fs = std::filesystem;

// Renders whole scenes through Quadros into folders of PNG files and checks how many there are,
// their names and their pixel size, including a run whose first frame cannot be made. finish()
// comes before the folder is read, and its result is empty on success or holds the index of the
// failed frame. The contact sheets bypass Quadros: they step CenaMassinha directly and paint
// chosen frames into one image.
const fs::path out_dir = QV_ANIMAR_TEST_OUT;

// Deletes the folder with everything in it first, so files left by an earlier run cannot be
// counted.
fs::path fresh_folder(const std::string& name) {
  const fs::path p = out_dir / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Directory order is unspecified, but the set sorts the names. Zero padding makes that the frame
// order, so begin() and rbegin() are the first and last frames.
std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(MassinhaFrames, ScenesWriteTheirCountOfNumberedFrames) {
  struct Row {
    const char* cena;
    double fps, largura;
    std::int64_t frames;
    int width, height;
  };
  // Frame counts round to the nearest: about 0.6 s at 24 fps is 14.4, so 14. Heights round up: 64
  // * 580 / 545 is 68.1, so 69.
  const Row rows[] = {
      {"massinha-toque", 30, 64, 18, 64, 69},
      {"massinha-toque", 24, 100, 14, 100, 107},
      {"massinha", 24, 40, 206, 40, 43},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.cena) + " " + std::to_string(r.fps));
    const Cena* cena = cena_registrada(r.cena);
    ASSERT_NE(cena, nullptr);
    EXPECT_EQ(cena->largura_padrao, 900);
    // Both "massinha-toque" rows use the same folder; without the wipe the 18 files of the first
    // would spoil the count of 14 in the second.
    const fs::path folder = fresh_folder(std::string("frames-") + r.cena);
    Quadros quadros(folder, 2);
    cena->render({r.largura, r.fps, Color::rgb8(0x15, 0x16, 0x1A)}, quadros);
    EXPECT_EQ(quadros.finish(), std::nullopt);
    EXPECT_EQ(quadros.count(), r.frames);
    const std::set<std::string> names = files_in(folder);
    ASSERT_EQ(static_cast<std::int64_t>(names.size()), r.frames);
    EXPECT_EQ(*names.begin(), "f00000.png");
    EXPECT_EQ(*names.rbegin(), frame_name(r.frames - 1));
    auto last = ui::Image::from_file((folder / frame_name(r.frames - 1)).string());
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last->pixel_width(), r.width);
    EXPECT_EQ(last->pixel_height(), r.height);
  }
}

TEST(MassinhaFrames, AFrameThatCannotBeMadeStopsTheRunAndIsReported) {
  // A width of zero makes no image: the first frame fails, and nothing is written.
  const fs::path folder = fresh_folder("frames-massinha-unmade");
  Quadros quadros(folder, 0);
  // The return value is still the scene's full 18 frames; the failure shows only in finish(), as
  // index 0.
  EXPECT_EQ(render_cena_massinha_toque({0, 30, Color::black()}, quadros), 18);
  EXPECT_EQ(quadros.finish(), std::optional<std::int64_t>(0));
  EXPECT_TRUE(files_in(folder).empty());
}

// Every frame of the scene is computed, in order; the frames whose index `keep` accepts are drawn
// `width` pixels wide into a grid of `columns`.
void contact_sheet(bool toque, int every, int columns, const std::string& file) {
  const double fps = 30;
  const double width = 300;
  const std::int64_t n = *quadros_da_massinha(toque ? kMassinhaToqueSegundos : kMassinhaSegundos, fps);
  // Rounds up so a partial group still gets a cell: 258 frames, every 30th, give 287 / 30 = 9.
  // Rows round up the same way: 18 cells in 6 columns make 3.
  const std::int64_t shown = (n + every - 1) / every;
  const int rows = static_cast<int>((shown + columns - 1) / columns);
  const Size cell = CenaMassinhaView{{}, width}.frame_size();
  auto sheet = ui::OffscreenImage::create({cell.width * columns, cell.height * rows}, 1,
                                          Color::rgb8(0x15, 0x16, 0x1A));
  ASSERT_TRUE(sheet.ok());
  CenaMassinha cena;
  for (std::int64_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / fps;
    const CenaMassinha::Q q = toque ? cena.quadro_toque(t, 1 / fps) : cena.quadro(t, 1 / fps);
    // The skip comes after the frame is computed, since leaving out a call would leave out a step
    // of the springs.
    if (i % every != 0) continue;
    const std::int64_t k = i / every;
    ui::Canvas c = sheet->canvas();
    // Cells fill row by row: in 6 columns, k = 7 lands in column 1 of row 1, counting from 0.
    c.translate(cell.width * static_cast<double>(k % columns),
                cell.height * static_cast<double>(k / columns));
    // Keeps anything drawn beyond the frame's edge out of the neighbouring cells.
    c.clip(Path::rect({0, 0, cell.width, cell.height}));
    CenaMassinhaView{q, width}.paint(c);
    ui::TextStyle label;
    label.font = ui::Font::system(14, ui::FontWeight::semibold);
    label.color = Color::white(0.7);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", t);
    c.draw_text(ui::AttributedString(text), label, {8, 8}, ui::UnitPoint::top_leading());
  }
  ASSERT_TRUE(sheet->write_png(out_dir / file).ok());
}

TEST(MassinhaFrames, ContactSheets) {
  // Stops here because without the rig's silhouettes the sheets would be written with no body to
  // look at.
  ASSERT_FALSE(MascotRigData::shared().silhouettes.empty()) << "the shipped rig did not load";
  contact_sheet(false, 30, 9, "massinha-contact-sheet.png");
  contact_sheet(true, 1, 6, "massinha-toque-contact-sheet.png");
}

}  // namespace
}  // namespace qv::quenzo::animar
