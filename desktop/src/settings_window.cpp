/*
 * Shows the local settings page in a window found again by its label: one that already carries the
 * label is brought forward, otherwise a new one is created from settings_window_options.
 */
#include "settings_window.h"

#include "qv/shell/assets.h"

namespace qv::desktop {

shell::WindowOptions settings_window_options() {
  shell::WindowOptions o;
  o.label = std::string(kSettingsWindow);
  o.title = "Configurações do Qel Vesk";
  o.inner_size = {520, 640};
  o.min_inner_size = shell::Size{380, 480};
  o.url = shell::app_url("config.html");
  return o;
}

void open_settings_window(shell::App& app) {
  if (auto window = app.get_window(kSettingsWindow)) {
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
    // Returning here keeps a second window from being requested under the same label.
    return;
  }
  // A failure leaves no window and nobody to tell.
  (void)app.create_window(settings_window_options());
}

Result<nlohmann::json> open_settings(shell::App& app) {
  open_settings_window(app);
  return nullptr;
}

}  // namespace qv::desktop
