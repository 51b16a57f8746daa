// The status item of a notch app run alone: its icon (the menubar images of the resource folder at 1×, 2×
// and 3×, else the kit's raised hand), its menu and the update entry's look. An embedded notch has no
// status item: the desktop app's tray takes its place.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "notch_updater.h"
#include "qv/shell/status_item.h"
#include "qv/ui/geometry.h"

namespace qv::notch {

// The icon's size in points, whatever the scale of an image.
inline constexpr ui::Size kMenubarIconSize{20, 18};
inline constexpr std::string_view kStatusTitle = "Qel Vesk";
// The id of the update entry, which follows the updater.
inline constexpr std::string_view kUpdateEntryId = "update";

// The icon, one pixmap per scale. Each of "menubar.png", "menubar@2x.png" and "menubar@3x.png" in
// `resources` that loads is drawn at 20 × 18 points at its scale; a missing or unreadable file is skipped.
// With none, the kit's "hand.raised.fill" stands in at the three scales. Either way the pixmaps are template
// images: only their shape counts, drawn so it reads on light and dark panels.
struct MenubarIcon {
  std::vector<shell::StatusPixmap> pixmaps;
  bool from_files = false;
  // The symbolic icon of the resource folder, which a tray host tints; empty when there is none.
  std::string symbolic_name;
};
inline constexpr std::string_view kSymbolicIconName = "qel-vesk-notch-symbolic";
MenubarIcon load_menubar_icon(const std::filesystem::path& resources);

// The program's resource folder: Contents/Resources of the bundle it runs from.
std::filesystem::path resources_of(const std::filesystem::path& executable);

// The update entry: its title from the updater's status; shown only where the updater can replace the
// bundle the app runs from.
struct UpdateEntryLook {
  std::string title;
  bool visible = false;
  bool operator==(const UpdateEntryLook&) const = default;
};
UpdateEntryLook update_entry_look(const NotchUpdater::Status& status, bool runs_from_bundle);

struct StatusMenuActions {
  std::function<void()> open_notch;
  std::function<void()> open_panel;
  std::function<void()> open_settings;
  std::function<void()> update;
  std::function<void()> quit;
};
// The menu, top to bottom, with Ctrl accelerators.
std::vector<shell::StatusMenuEntry> status_menu(const StatusMenuActions& actions,
                                                const UpdateEntryLook& update);

// The update entry's action: installs a ready update, else starts a check (which turns itself away while
// one runs).
void run_update_entry(NotchUpdater& updater);

}  // namespace qv::notch
