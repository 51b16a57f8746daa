/*
 * Builds the app's menus and tray icon and carries out what the user picks from them. Menu items
 * are created with fixed ids, and one handler, set in build_tray, dispatches on the id alone, so
 * an entry acts the same from whichever menu it was chosen. The tray icon is decoded from an
 * embedded PNG, with the default window icon as the fallback. Start at login is read from the
 * shell each time it is needed, and the tray's check mark is a copy that is refreshed after each
 * successful change or toggle.
 */
#include "tray.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "main_window.h"
#include "navigation.h"
#include "notch.h"
#include "qv/shell/autostart.h"
#include "server_switch.h"
#include "settings_window.h"
#include "updates.h"

namespace qv::desktop {

namespace resources {
extern const std::span<const std::uint8_t> kTrayIconPng;
}

namespace {

// Shared by the menu builders below. `checked` holds a value only for an item that carries a check
// mark, and an empty accelerator means no shortcut.
Result<shell::MenuItem> item(const shell::App& app, std::string_view id, std::string text,
                             std::optional<bool> checked = std::nullopt, std::string accelerator = {}) {
  return shell::MenuItem::create(app,
                                 {std::string(id), std::move(text), true, checked, std::move(accelerator)});
}

}  // namespace

// ---- menus ------------------------------------------------------------------------------------------

Result<TrayMenuItems> make_tray_menu_items(const shell::App& app, bool autostart_checked) {
  namespace ids = menu_ids;
  // Created in this order; the submenu shows "settings" before "server".
  auto open = item(app, ids::kOpen, "Abrir Qel Vesk");
  // The first item that fails ends the creation, so the caller gets either the full set or an
  // error, never a partly filled one.
  if (!open) return fail(open.error());
  auto new_chat = item(app, ids::kNew, "Nova conversa");
  if (!new_chat) return fail(new_chat.error());
  auto voice = item(app, ids::kVoice, "Falar com o Vesk");
  if (!voice) return fail(voice.error());
  auto server = item(app, ids::kServer, "Trocar servidor…");
  if (!server) return fail(server.error());
  auto settings = item(app, ids::kSettings, "Configurações…");
  if (!settings) return fail(settings.error());
  auto autostart = item(app, ids::kAutostart, "Iniciar com o sistema", autostart_checked);
  if (!autostart) return fail(autostart.error());
  auto update = item(app, ids::kUpdate, "Procurar atualização");
  if (!update) return fail(update.error());
  auto quit = item(app, ids::kQuit, "Sair do Qel Vesk");
  if (!quit) return fail(quit.error());
  // The braces fill TrayMenuItems by position. All its members have the same type, so an order
  // that differs from the declaration would still compile and would put items in the wrong places.
  return TrayMenuItems{*open, *new_chat, *voice, *server, *settings, *autostart, *update, *quit};
}

shell::Menu tray_menu(const TrayMenuItems& t, const NotchMenuItems& n) {
  using shell::MenuEntry;
  shell::Menu application{MenuEntry::of(t.open),      MenuEntry::of(t.new_chat), MenuEntry::of(t.voice),
                          MenuEntry::separator(),     MenuEntry::of(t.settings), MenuEntry::of(t.server),
                          MenuEntry::of(t.autostart), MenuEntry::of(t.update)};
  shell::Menu notch{MenuEntry::of(n.open), MenuEntry::separator(), MenuEntry::of(n.show),
                    MenuEntry::of(n.settings)};
  return {MenuEntry::submenu("Aplicativo", std::move(application)),
          MenuEntry::submenu("Notch", std::move(notch)), MenuEntry::separator(), MenuEntry::of(t.quit)};
}

Status build_tray(shell::App& app, shell::Menu menu) {
  // Set for the whole app, not for this tray: the app menu and the popup menu create their own
  // items with the same ids, such as "settings", and arrive at the same branches.
  shell::set_menu_event_handler(app, on_menu_event);
  shell::TrayOptions options;
  options.id = std::string(kTrayId);
  options.icon = tray_icon_image(app);
  options.icon_is_template = true;
  options.tooltip = std::string(kTrayTooltip);
  options.menu = std::move(menu);
  // Keeps the left button free for on_tray_icon_event, which shows the main window.
  options.menu_on_left_click = false;
  options.on_event = on_tray_icon_event;
  return shell::build_tray(app, std::move(options));
}

void insert_settings_entry(shell::Menu& menu, shell::MenuItem settings) {
  if (menu.empty() || menu.front().kind != shell::MenuEntry::Kind::submenu) return;
  auto& entries = menu.front().entries;
  // Both positions are clamped to the current size, and the second is computed after the first
  // insertion, so the separator lands right behind the entry even in a short menu. Five entries a
  // b c d e become a b S | c d e; a single entry a becomes a S |.
  entries.insert(entries.begin() + std::min<std::size_t>(2, entries.size()),
                 shell::MenuEntry::of(std::move(settings)));
  entries.insert(entries.begin() + std::min<std::size_t>(3, entries.size()), shell::MenuEntry::separator());
}

Result<shell::Menu> app_menu(const shell::App& app) {
  auto menu = shell::default_app_menu(app);
  if (!menu) return fail(menu.error());
  // The same test as in insert_settings_entry, made earlier so that no item is created when there
  // is no submenu to hold it.
  if (menu->empty() || menu->front().kind != shell::MenuEntry::Kind::submenu) return menu;
  auto settings = item(app, menu_ids::kSettings, "Configurações…", std::nullopt, "CmdOrCtrl+,");
  if (!settings) return fail(settings.error());
  insert_settings_entry(*menu, std::move(*settings));
  return menu;
}

// Creates fresh items on each call instead of reusing the tray's. Their ids are what ties them to
// the same actions.
Result<shell::Menu> popup_menu(const shell::App& app) {
  using shell::MenuEntry;
  auto settings = item(app, menu_ids::kSettings, "Configurações do app…", std::nullopt, "CmdOrCtrl+,");
  if (!settings) return fail(settings.error());
  auto new_chat = item(app, menu_ids::kNew, "Nova conversa");
  if (!new_chat) return fail(new_chat.error());
  auto voice = item(app, menu_ids::kVoice, "Falar com o Vesk");
  if (!voice) return fail(voice.error());
  auto reload = item(app, menu_ids::kReload, "Recarregar", std::nullopt, "CmdOrCtrl+R");
  if (!reload) return fail(reload.error());
  return shell::Menu{MenuEntry::of(*new_chat), MenuEntry::of(*voice), MenuEntry::separator(),
                     MenuEntry::of(*reload), MenuEntry::of(*settings)};
}

// ---- the icon -----------------------------------------------------------------------------------------

std::span<const std::uint8_t> tray_icon_png() {
  return resources::kTrayIconPng;
}

// Uses libpng's simplified API in two steps: the first reads the header and fills in the size, the
// second writes the pixels into a buffer that the caller has sized.
std::optional<shell::Icon> decode_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // Must follow the header read, which stores the file's own format here. Setting RGBA asks libpng
  // to convert to four bytes per pixel, and PNG_IMAGE_SIZE below depends on it: a 32 by 32 image
  // needs 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  shell::Icon icon;
  icon.width = static_cast<int>(image.width);
  icon.height = static_cast<int>(image.height);
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without padding, matching the buffer's size. No background
  // is needed because alpha is kept, and no colour map because the format is not indexed.
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return icon;
}

shell::Icon tray_icon_image(const shell::App& app) {
  if (auto icon = decode_png(tray_icon_png())) return *icon;
  if (const auto& fallback = app.default_window_icon()) return *fallback;
  std::fprintf(stderr, "ícone padrão\n");
  // _Exit runs no destructors or exit handlers and need not flush streams, so the message is
  // flushed by hand first.
  std::fflush(stderr);
  std::_Exit(101);
}

// ---- actions ------------------------------------------------------------------------------------------

void on_menu_event(shell::App& app, std::string_view id) {
  namespace ids = menu_ids;
  if (id == ids::kNew) {
    open_main_at(app, "/chat");
  } else if (id == ids::kVoice) {
    open_main_at(app, "/chat?voz=1");
  } else if (id == ids::kOpen) {
    show_main_window(app);
  } else if (id == ids::kQuit) {
    // The run-event callback then tells the notch app to quit.
    app.exit(0);
  } else if (id == ids::kReload) {
    // Reload acts on the main window, even when the popup menu was opened over another one.
    // Without a main window nothing happens.
    if (auto main = app.get_window(kMainWindow)) (void)main->eval("location.reload()");
  } else if (id == ids::kServer) {
    begin_server_switch(app);
  } else if (id == ids::kSettings) {
    open_settings_window(app);
  } else if (id == ids::kAutostart) {
    toggle_autostart(app);
  } else if (id == ids::kNotchOpen) {
    (void)send_line(app, "open");
  } else if (id == ids::kNotchShow) {
    (void)set_notch_enabled(app, !notch_wanted(app));
  } else if (id == ids::kNotchSettings) {
    (void)send_line(app, "settings");
  } else if (id == ids::kUpdate) {
    // One item serves two purposes: with a downloaded update held it installs it, and with none
    // held it starts a check that notifies the user of the result.
    install_pending_update(app);
  }
  // Every other id (the standard menu's own) is the shell's.
}

void on_tray_icon_event(shell::App& app, const shell::TrayEvent& event) {
  // Press and release are separate states of a click. Reacting to the release alone makes one
  // click show the window once.
  if (event.kind == shell::TrayEvent::Kind::click && event.button == shell::TrayEvent::Button::left &&
      event.state == shell::TrayEvent::ButtonState::up) {
    show_main_window(app);
  }
}

// ---- start at login -----------------------------------------------------------------------------------

bool starts_at_login(const shell::App& app) {
  auto enabled = shell::autostart_is_enabled(app);
  return enabled.ok() && *enabled;
}

namespace {

void mark_autostart(const shell::App& app, bool checked) {
  // Without a registered AutostartItem there is no mark to change, and the login registration
  // itself is unaffected.
  if (auto autostart = app.state<AutostartItem>()) (void)autostart->item.set_checked(checked);
}

}  // namespace

void toggle_autostart(shell::App& app) {
  // The direction comes from the actual registration, not from the item's mark, which may be stale
  // if the setting was changed outside the app.
  auto registered = shell::autostart_is_enabled(app);
  const bool enable = !(registered.ok() && *registered);
  (void)(enable ? shell::autostart_enable(app) : shell::autostart_disable(app));
  // The result of the change is ignored, so the state is read again. If enabling fails, `enable`
  // is true but this read still answers false, and the mark ends up off. `enable` is used only
  // when the read itself fails.
  auto now = shell::autostart_is_enabled(app);
  mark_autostart(app, now.ok() ? *now : enable);
}

Result<nlohmann::json> set_autostart(shell::App& app, bool enabled) {
  auto changed = enabled ? shell::autostart_enable(app) : shell::autostart_disable(app);
  // Unlike the toggle, a failed change is reported to the caller, and the tray's mark stays as it
  // was.
  if (!changed) return fail(changed.error());
  auto now = shell::autostart_is_enabled(app);
  const bool state = now.ok() ? *now : enabled;
  mark_autostart(app, state);
  // This is the state found after the change, so it can differ from `enabled` even when the change
  // reported success.
  return state;
}

Result<nlohmann::json> show_app_menu(shell::App& app, const shell::Window& window) {
  auto menu = popup_menu(app);
  if (!menu) return fail(menu.error());
  auto shown = shell::popup_menu(window, std::move(*menu));
  if (!shown) return fail(shown.error());
  // Converts to a JSON null, which is a success without a value, not an error.
  return nullptr;
}

}  // namespace qv::desktop
