/*
 * Turns icon files and updater state into plain data for a status item, and shows nothing itself.
 * Both ways of making the icon draw on an offscreen canvas and pass through template_of, so they
 * give the same kind of pixmap. The update entry is built in two steps: update_entry_look derives
 * a title and visibility from the status, and status_menu places them among the other entries.
 * run_update_entry reads the status afresh, so a click follows the updater's state at that moment,
 * not the title on show.
 */
#include "status_menu.h"

#include <array>
#include <cmath>

#include "qv/ui/image.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/symbols.h"

namespace qv::notch {

namespace {

// The image's shape as a template pixmap.
shell::StatusPixmap template_of(const ui::OffscreenImage& image) {
  shell::StatusPixmap shape{image.pixel_width(), image.pixel_height(), {}};
  // Resizing zero-fills, so the colour bytes stay 0 and only each fourth byte, the alpha, is
  // written. In a 40-pixel-wide image, pixel (3, 1) lands at (1 × 40 + 3) × 4 + 3 = 175.
  shape.rgba.resize(static_cast<std::size_t>(shape.width) * shape.height * 4);
  for (int y = 0; y < shape.height; ++y)
    for (int x = 0; x < shape.width; ++x)
      shape.rgba[(static_cast<std::size_t>(y) * shape.width + x) * 4 + 3] =
          static_cast<std::uint8_t>(std::lround(image.pixel(x, y).alpha * 255));
  return shell::template_pixmap(shape);
}

}  // namespace

MenubarIcon load_menubar_icon(const std::filesystem::path& resources) {
  MenubarIcon icon;
  const std::array<std::pair<const char*, int>, 3> files{
      {{"menubar.png", 1}, {"menubar@2x.png", 2}, {"menubar@3x.png", 3}}};
  for (const auto& [name, scale] : files) {
    auto image = ui::Image::from_file((resources / name).string());
    if (!image) continue;
    auto canvas_image = ui::OffscreenImage::create(kMenubarIconSize, scale);
    if (!canvas_image) continue;
    canvas_image->canvas().draw_image(*image,
                                      ui::Rect{0, 0, kMenubarIconSize.width, kMenubarIconSize.height});
    icon.pixmaps.push_back(template_of(*canvas_image));
  }
  // One pixmap from a file is enough to rule out the drawn symbol: scales that failed stay absent
  // and are not filled in.
  icon.from_files = !icon.pixmaps.empty();
  // With the error code, a failed lookup reads as "no such file" instead of throwing.
  std::error_code ec;
  if (icon.from_files &&
      std::filesystem::is_regular_file(resources / (std::string(kSymbolicIconName) + ".svg"), ec))
    icon.symbolic_name = std::string(kSymbolicIconName);
  if (icon.from_files) return icon;
  for (int scale = 1; scale <= 3; ++scale) {
    auto canvas_image = ui::OffscreenImage::create(kMenubarIconSize, scale);
    if (!canvas_image) continue;
    ui::Canvas canvas = canvas_image->canvas();
    ui::draw_symbol(canvas, "hand.raised.fill",
                    ui::Rect{0, 0, kMenubarIconSize.width, kMenubarIconSize.height}, ui::FontWeight::regular,
                    ui::Shading(ui::Color::black()));
    icon.pixmaps.push_back(template_of(*canvas_image));
  }
  return icon;
}

std::filesystem::path resources_of(const std::filesystem::path& executable) {
  // Works on the path's text alone: "App/Contents/MacOS/x" gives "App/Contents/Resources", and a
  // bare "x" gives the relative "Resources".
  return executable.parent_path().parent_path() / "Resources";
}

UpdateEntryLook update_entry_look(const NotchUpdater::Status& status, bool runs_from_bundle) {
  UpdateEntryLook look;
  look.visible = runs_from_bundle;
  switch (status.kind) {
    case NotchUpdater::Kind::ready:
      look.title = "Reiniciar para atualizar (" + status.text + ")";
      break;
    case NotchUpdater::Kind::checking:
      look.title = "Procurando atualização…";
      break;
    default:
      look.title = "Procurar atualização";
      break;
  }
  return look;
}

std::vector<shell::StatusMenuEntry> status_menu(const StatusMenuActions& actions,
                                                const UpdateEntryLook& update) {
  using Entry = shell::StatusMenuEntry;
  auto item = [](std::string id, std::string title, const char* key, std::function<void()> action) {
    Entry e;
    e.id = std::move(id);
    e.title = std::move(title);
    if (key != nullptr) e.key = shell::StatusKey{.key = key, .control = true};
    e.on_choose = std::move(action);
    return e;
  };
  Entry separator;
  separator.kind = Entry::Kind::separator;
  Entry update_entry = item(std::string(kUpdateEntryId), update.title, nullptr, actions.update);
  update_entry.visible = update.visible;
  // A hidden update entry keeps its place, so the list has seven entries either way.
  return {item("open-notch", "Abrir o Vesk no notch", "p", actions.open_notch),
          item("open-panel", "Abrir o painel", nullptr, actions.open_panel),
          separator,
          item("settings", "Configurações…", "comma", actions.open_settings),
          std::move(update_entry),
          separator,
          item("quit", "Sair", "q", actions.quit)};
}

void run_update_entry(NotchUpdater& updater) {
  if (updater.status().kind == NotchUpdater::Kind::ready) {
    updater.install();
  } else {
    updater.check();
  }
}

}  // namespace qv::notch
