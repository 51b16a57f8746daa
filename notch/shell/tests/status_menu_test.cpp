// The stand-alone notch's status item: the update entry's title by the updater's status, the menu's
// entries and keys, and the icon from the resource folder or the stand-in.
#include "status_menu.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "qv/ui/offscreen.h"

namespace qv::notch {
namespace {

namespace fs = std::filesystem;
using Kind = NotchUpdater::Kind;
using Entry = shell::StatusMenuEntry;

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/qv-status-menu-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    path = tmpl;
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

TEST(StatusMenuTest, UpdateEntryTitleFollowsTheStatusAndShowsOnlyFromABundle) {
  struct Case {
    NotchUpdater::Status status;
    std::string title;
  };
  const Case cases[] = {
      {{Kind::idle, ""}, "Procurar atualização"},
      {{Kind::checking, ""}, "Procurando atualização…"},
      {{Kind::up_to_date, ""}, "Procurar atualização"},
      {{Kind::downloading, "1.4.0"}, "Procurar atualização"},
      {{Kind::ready, "1.4.0"}, "Reiniciar para atualizar (1.4.0)"},
      {{Kind::failed, "rode o app instalado (.app)"}, "Procurar atualização"},
  };
  for (const Case& c : cases) {
    for (bool bundle : {true, false}) {
      // Outside a bundle of its own the entry is hidden, but still retitled.
      EXPECT_EQ(update_entry_look(c.status, bundle), (UpdateEntryLook{c.title, bundle}))
          << static_cast<int>(c.status.kind) << " " << bundle;
    }
  }
}

TEST(StatusMenuTest, MenuHasItsEntriesInOrderWithCtrlKeysAndActions) {
  std::vector<std::string> chosen;
  StatusMenuActions actions;
  actions.open_notch = [&] { chosen.push_back("notch"); };
  actions.open_panel = [&] { chosen.push_back("panel"); };
  actions.open_settings = [&] { chosen.push_back("settings"); };
  actions.update = [&] { chosen.push_back("update"); };
  actions.quit = [&] { chosen.push_back("quit"); };
  const auto menu = status_menu(actions, UpdateEntryLook{"Procurando atualização…", false});

  struct Row {
    Entry::Kind kind;
    std::string title;
    std::string key;  // empty: none
    std::string action;
  };
  const std::vector<Row> expected = {
      {Entry::Kind::item, "Abrir o Vesk no notch", "p", "notch"},
      {Entry::Kind::item, "Abrir o painel", "", "panel"},
      {Entry::Kind::separator, "", "", ""},
      {Entry::Kind::item, "Configurações…", "comma", "settings"},
      {Entry::Kind::item, "Procurando atualização…", "", "update"},
      {Entry::Kind::separator, "", "", ""},
      {Entry::Kind::item, "Sair", "q", "quit"},
  };
  ASSERT_EQ(menu.size(), expected.size());
  for (std::size_t i = 0; i < menu.size(); ++i) {
    const Entry& e = menu[i];
    const Row& r = expected[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(e.kind, r.kind);
    if (e.kind != Entry::Kind::item) continue;
    EXPECT_EQ(e.title, r.title);
    EXPECT_EQ(e.visible, r.action != "update");
    if (r.key.empty()) {
      EXPECT_FALSE(e.key.has_value());
    } else {
      ASSERT_TRUE(e.key.has_value());
      EXPECT_EQ(e.key->key, r.key);
      EXPECT_TRUE(e.key->control);
      EXPECT_FALSE(e.key->shift || e.key->alt || e.key->super);
    }
    chosen.clear();
    ASSERT_TRUE(e.on_choose);
    e.on_choose();
    EXPECT_EQ(chosen, std::vector<std::string>{r.action});
  }
  EXPECT_EQ(menu[4].id, kUpdateEntryId);
}

// A filled square at the given scale, as a menubar image would be.
void write_square_png(const fs::path& file, int scale) {
  auto image = ui::OffscreenImage::create(kMenubarIconSize, scale);
  ASSERT_TRUE(image.ok());
  image->canvas().fill(ui::Path::rect({5, 4, 10, 10}), ui::Shading(ui::Color::black()));
  ASSERT_TRUE(image->write_png(file).ok());
}

TEST(StatusMenuTest, IconTakesTheImagesThatLoadAtTwentyByEighteenPoints) {
  TempDir dir;
  write_square_png(dir.path / "menubar@2x.png", 2);
  std::ofstream(dir.path / "menubar@3x.png") << "not a picture";
  EXPECT_EQ(load_menubar_icon(dir.path).symbolic_name, "");  // no symbolic icon beside the images
  std::ofstream(dir.path / "qel-vesk-notch-symbolic.svg") << "<svg/>";
  const MenubarIcon icon = load_menubar_icon(dir.path);
  EXPECT_TRUE(icon.from_files);
  EXPECT_EQ(icon.symbolic_name, kSymbolicIconName);
  ASSERT_EQ(icon.pixmaps.size(), 1u);
  const shell::StatusPixmap& p = icon.pixmaps[0];
  EXPECT_EQ(p.width, 40);
  EXPECT_EQ(p.height, 36);
  auto alpha = [&](int x, int y) { return p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4 + 3]; };
  auto red = [&](int x, int y) { return p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4]; };
  // A template image: the shape is white whatever its colour, with a dark ring, and clear far from it.
  EXPECT_EQ(alpha(20, 18), 255);
  EXPECT_EQ(red(20, 18), 255);
  EXPECT_EQ(alpha(9, 18), 255);  // the ring, just left of the square
  EXPECT_LT(red(9, 18), 0x40);
  EXPECT_EQ(alpha(1, 1), 0);
}

TEST(StatusMenuTest, WithoutImagesTheRaisedHandStandsInAtThreeScales) {
  TempDir dir;
  // A symbolic icon goes with the images: the stand-in is drawn, never named.
  std::ofstream(dir.path / "qel-vesk-notch-symbolic.svg") << "<svg/>";
  const MenubarIcon icon = load_menubar_icon(dir.path);
  EXPECT_FALSE(icon.from_files);
  EXPECT_EQ(icon.symbolic_name, "");
  ASSERT_EQ(icon.pixmaps.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const shell::StatusPixmap& p = icon.pixmaps[static_cast<std::size_t>(i)];
    EXPECT_EQ(p.width, 20 * (i + 1));
    EXPECT_EQ(p.height, 18 * (i + 1));
    int shape = 0;
    for (std::size_t k = 3; k < p.rgba.size(); k += 4) shape += p.rgba[k] == 255 && p.rgba[k - 3] == 255;
    // The hand covers a good part of the icon, and not all of it.
    EXPECT_GT(shape, p.width * p.height / 6);
    EXPECT_LT(shape, p.width * p.height * 2 / 3);
  }
}

}  // namespace
}  // namespace qv::notch
