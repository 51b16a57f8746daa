// The settings window as a GTK window of the view kit: titled, closable, neither resizable nor minimisable,
// 460 × 640 points, centred when first shown, hidden (not destroyed) on close.
#include "settings_window_gtk.h"
#include "qv/ui/gtk_host.h"

namespace qv::notch {
namespace {

class GtkSettingsWindow final : public SettingsWindow {
 public:
  GtkSettingsWindow(Scheduler& scheduler, std::function<ui::View()> root)
      : window_(scheduler, std::move(root),
                ui::GtkWindowOptions{.title = std::string(kSettingsTitle),
                                     .size = kSettingsSize,
                                     .transparent = false,
                                     .resizable = false,
                                     .minimizable = false,
                                     .centered = true,
                                     .hide_on_close = true}) {}
  void present() override { window_.focus(); }

 private:
  ui::GtkViewWindow window_;
};

}  // namespace

SettingsWindowFactory gtk_settings_window_factory(Scheduler& scheduler) {
  return [&scheduler](std::function<ui::View()> root) -> std::unique_ptr<SettingsWindow> {
    return std::make_unique<GtkSettingsWindow>(scheduler, std::move(root));
  };
}

}  // namespace qv::notch
