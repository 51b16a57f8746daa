// One contact sheet of the drop tab on the panel's black, each state drawn offscreen at the open panel's
// content size: the drop zone still and swallowing, the chooser with one file and with three and an
// error, uploading at 37 %, and ready with one and two names. Written to drop_tab_sheet.png.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "card_host.h"
#include "drop_tab.h"
#include "panel_kit.h"
#include "store_fixture.h"

namespace qv::notch {
namespace {

namespace fs = std::filesystem;
using card_testing::CardHost;
using ui::View;

constexpr ui::Size kTab{620, 230};

class DropTabSheet : public StoreTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-drop-sheet-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    seed_session();
    make_store();
    ASSERT_TRUE(until_round_done());
    model = std::make_unique<NotchModel>(sched, *defaults);
    tab = std::make_unique<DropTab>(*model, *store, DropTabServices{sched, nullptr, nullptr, &icons});
  }
  void TearDown() override {
    tab.reset();
    model.reset();
    fs::remove_all(dir_);
  }
  fs::path file(const std::string& name) {
    std::ofstream(dir_ / name) << name;
    return dir_ / name;
  }
  // Draws `view` as the panel would, on black, and keeps it for the sheet under `caption`.
  std::optional<ui::OffscreenImage> shoot(const std::string& caption, CardHost& host) {
    auto img = ui::render(host.rt, 2, ui::Color::black());
    if (!img) return std::nullopt;
    const fs::path png = dir_ / ("cell" + std::to_string(cells.size()) + ".png");
    EXPECT_TRUE(img->write_png(png.string()));
    cells.push_back({caption, png});
    return std::move(*img);
  }
  // Mean brightness of the pixels (2× scale) in the rectangle of points `r`.
  static double brightness(const ui::OffscreenImage& img, ui::Rect r) {
    double sum = 0;
    int n = 0;
    for (int y = int(r.y * 2); y < int((r.y + r.height) * 2); ++y)
      for (int x = int(r.x * 2); x < int((r.x + r.width) * 2); ++x, ++n) sum += img.pixel(x, y).red;
    return n ? sum / n : 0;
  }

  fs::path dir_;
  sys::RecordingFileIcons icons;
  std::unique_ptr<NotchModel> model;
  std::unique_ptr<DropTab> tab;
  struct Cell {
    std::string caption;
    fs::path png;
  };
  std::vector<Cell> cells;
};

TEST_F(DropTabSheet, EveryStateOnOneSheet) {
  CardHost host(
      sched, [this] { return tab->body(); }, kTab);
  auto still = shoot("zona de soltar", host);
  ASSERT_TRUE(still);
  // The dashed border lies inside the tab's edge: dashes and gaps alternate along the left side.
  int lit = 0, dark = 0;
  for (int y = 60; y < 400; ++y) (still->pixel(1, y).red > 0.1 ? lit : dark)++;
  EXPECT_GT(lit, 60);
  EXPECT_GT(dark, 60);

  model->swallow();
  sched.advance(std::chrono::milliseconds(150));
  host.settle();
  auto swallowing = shoot("zona, engolindo", host);
  ASSERT_TRUE(swallowing);
  // The orb (top of the stack, centred) grows while it swallows: more of it is drawn.
  const ui::Rect orb_area{kTab.width / 2 - 45, 20, 90, 90};
  EXPECT_GT(brightness(*swallowing, orb_area), brightness(*still, orb_area) * 1.1);
  sched.advance(std::chrono::seconds(2));

  store->set_dropped_files({file("relatório-trimestral.pdf")});
  host.settle();
  shoot("escolha, 1 arquivo", host);
  EXPECT_TRUE(host.shows("Peguei o arquivo!"));

  const std::vector<fs::path> three{file("planilha.xlsx"), file("foto.png"), file("notas.md")};
  store->set_dropped_files(three);
  vesk.script("POST /conversations", {.status = 413, .body = R"({"message":"grande"})"});
  std::optional<VeskStore::AskOutcome> outcome;
  store->ask("oi", true, three, [&](VeskStore::AskOutcome o) { outcome = std::move(o); });
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  host.settle();
  shoot("escolha, 3 arquivos e erro", host);
  EXPECT_TRUE(host.shows("O arquivo passa do limite."));

  CardHost upload(
      sched, [] { return drop_uploading(0.37); }, kTab);
  shoot("enviando, 37 %", upload);
  EXPECT_TRUE(upload.shows("37%"));
  CardHost one(
      sched, [] { return drop_ready({"relatório-trimestral.pdf"}); }, kTab);
  shoot("pronto, 1 nome", one);
  CardHost two(
      sched,
      [] {
        return drop_ready({"planilha.xlsx", "foto.png"});
      },
      kTab);
  shoot("pronto, 2 nomes", two);
  EXPECT_TRUE(two.shows("2 arquivos prontos"));

  std::vector<View> views;
  for (const Cell& c : cells) {
    auto image = ui::Image::from_file(c.png.string());
    ASSERT_TRUE(image.ok());
    views.push_back(ui::vstack(ui::HAlign::leading, 4,
                               {ui::text(c.caption).font(ui::Font::system(10)).foreground(Ink::faint()),
                                ui::image(*image, true).frame(kTab.width, kTab.height)})
                        .padding(8));
  }
  CardHost sheet(sched, [&] { return ui::vgrid(2, 0, 0, views).background(ui::color(ui::Color::black())); },
                 {2 * (kTab.width + 16), 4 * (kTab.height + 34)});
  auto img = ui::render(sheet.rt, 1, ui::Color::black());
  ASSERT_TRUE(img);
  ASSERT_TRUE(img->write_png(QV_NOTCH_TEST_OUT "/drop_tab_sheet.png"));
}

}  // namespace
}  // namespace qv::notch
