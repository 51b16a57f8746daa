// The tray with its menu, the app menu, the page's popup menu, the one handler of all three, the tray
// click, and start at login (the "autostart" check item and the set_autostart command).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv/result.h"
#include "qv/shell/app.h"
#include "qv/shell/menu.h"
#include "qv/shell/tray.h"
#include "state.h"

namespace qv::desktop {

// Item ids of the app's menus, compared exactly.
namespace menu_ids {
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kNew = "new";
inline constexpr std::string_view kVoice = "voice";
inline constexpr std::string_view kServer = "server";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kAutostart = "autostart";
inline constexpr std::string_view kUpdate = "update";
inline constexpr std::string_view kQuit = "quit";
inline constexpr std::string_view kReload = "reload";
inline constexpr std::string_view kNotchOpen = "notch-open";
inline constexpr std::string_view kNotchShow = "notch-show";
inline constexpr std::string_view kNotchSettings = "notch-settings";
}  // namespace menu_ids

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "Qel Vesk";

// The tray's own items (the notch's three come from the notch supervision).
struct TrayMenuItems {
  shell::MenuItem open, new_chat, voice, server, settings, autostart, update, quit;
};

// Creates the tray's items in their order, "autostart" checked as given. Fails with the shell's error.
Result<TrayMenuItems> make_tray_menu_items(const shell::App& app, bool autostart_checked);

// The tray menu: the submenus "Aplicativo" and "Notch", a separator, "Sair do Qel Vesk".
shell::Menu tray_menu(const TrayMenuItems& items, const NotchMenuItems& notch);

// Builds the tray "main": the icon as a template image, the tooltip, the menu opened by the right button
// only, on_menu_event for every menu of the app and on_tray_icon_event for clicks.
Status build_tray(shell::App& app, shell::Menu menu);

// The shell's default app menu with "Configurações…" (CmdOrCtrl+,) third and a separator fourth in its
// first submenu; the default unchanged when that first entry is not a submenu.
Result<shell::Menu> app_menu(const shell::App& app);
// The settings entry's place in a default menu (exposed for tests).
void insert_settings_entry(shell::Menu& menu, shell::MenuItem settings);

// The page's popup menu: "Nova conversa", "Falar com o Vesk", a separator, "Recarregar",
// "Configurações do app…".
Result<shell::Menu> popup_menu(const shell::App& app);

// The tray icon as RGBA pixels: the embedded PNG, else the app's default window icon; without either the
// process stops with "ícone padrão".
shell::Icon tray_icon_image(const shell::App& app);
// A PNG's pixels; nothing when it is not a PNG it can read.
std::optional<shell::Icon> decode_png(std::span<const std::uint8_t> png);
// The embedded PNG of the tray icon.
std::span<const std::uint8_t> tray_icon_png();

// What a chosen item does, by id; unknown ids do nothing. Main thread.
void on_menu_event(shell::App& app, std::string_view id);
// A left click (on release) shows the main window; every other tray event does nothing.
void on_tray_icon_event(shell::App& app, const shell::TrayEvent& event);

// Whether the app starts at login; false when that cannot be told.
bool starts_at_login(const shell::App& app);
// The tray's toggle: register when not registered (or when that cannot be told), else unregister, then
// mark the item with the state found afterwards (or the one asked for).
void toggle_autostart(shell::App& app);

// set_autostart: the new state as a boolean, or the login items' error text.
Result<nlohmann::json> set_autostart(shell::App& app, bool enabled);
// show_app_menu: pops the popup menu up over the calling window; null, or the shell's error text.
Result<nlohmann::json> show_app_menu(shell::App& app, const shell::Window& window);

}  // namespace qv::desktop
