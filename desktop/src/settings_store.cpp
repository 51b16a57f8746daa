/*
 * Moves the settings record between the app's memory and its file. Loading and saving both get the
 * file's location from settings_path, so the folder is created on the way. The live record sits
 * behind a lock in the app's state; the getters at the end read it there and not from the file.
 */
#include "settings_store.h"

#include <cstdio>
#include <cstdlib>

#include "qv/log.h"
#include "state.h"

namespace qv::desktop {

std::filesystem::path settings_path(const shell::App& app) {
  const std::filesystem::path dir = app.config_dir();
  // A relative folder would tie the file to the directory the process was started in, so it counts
  // as no folder.
  if (dir.empty() || !dir.is_absolute()) {
    std::fputs("pasta de config do app\n", stderr);
    std::exit(101);
  }
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir / kSettingsFileName;
}

Settings load_settings(const shell::App& app) {
  return read_settings_file(settings_path(app));
}

Status save_settings(const shell::App& app, const Settings& settings) {
  auto written = write_settings_file(settings_path(app), settings);
  if (!written) log_line("configurações", "não foi possível gravar settings.json: " + written.error());
  return written;
}

std::optional<Status> change_settings(const shell::App& app, const std::function<void(Settings&)>& change) {
  return app_state(app)->settings.with([&](Settings& live) -> Status {
    Settings next = live;
    change(next);
    // A change that would be lost at the next start is refused as a whole.
    if (auto saved = save_settings(app, next); !saved)
      return fail(std::string(kSettingsNotSaved) + saved.error());
    live = std::move(next);
    return {};
  });
}

ShortcutTexts configured_shortcuts(const shell::App& app) {
  return app_state(app)->settings.with_or_die("State", [](Settings& s) {
    return ShortcutTexts{s.shortcut_chat.value_or(std::string(kDefaultShortcutChat)),
                         s.shortcut_voice.value_or(std::string(kDefaultShortcutVoice))};
  });
}

bool auto_update_enabled(const shell::App& app) {
  auto manual = app_state(app)->settings.with([](Settings& s) { return s.manual_updates; });
  // An unavailable lock leaves `manual` empty, so value_or gives false and the negation answers
  // true.
  return !manual.value_or(false);
}

}  // namespace qv::desktop
