#include "panel_rig.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "engine_gui.h"

namespace qv::notch::gui {

PanelRig::PanelRig(Options options) : voice_gone_(std::move(options.voice_gone)) {
  screens = sys::make_gdk_screens();
  EXPECT_TRUE(screens) << "the tests need an X display";
  // Without screens the members made below stay null, and so do the panel() and runtime() built on
  // them.
  if (!screens) return;
  model = std::make_unique<NotchModel>(*scheduler, *defaults, options.wall);
  if (options.server.empty()) {
    VeskStore::Options store_options;
    store_options.demo = true;
    store =
        std::make_unique<VeskStore>(*scheduler, *keychain, *defaults, workspace, std::move(store_options));
    if (options.demo) store->demo(*options.demo);
  } else {
    store = owner_store(options.server, *scheduler, *keychain, *defaults, workspace, kToken);
  }
  voice = std::make_unique<VoiceController>(*scheduler, *store,
                                            options.web_views ? *options.web_views : fake_views);

  services = recording_services(workspace);

  images = std::make_unique<ui::ImageDecoder>(*scheduler);
  cards = std::make_unique<CardServices>(CardServices{*scheduler, *store, workspace, clipboard, *images});
  if (options.file_dialog) {
    // The controller is made further down, so the lambda looks it up when called and gives no
    // parent window until then.
    file_chooser = sys::make_gtk_file_chooser(
        [this]() -> void* { return controller ? controller->panel().native_window() : nullptr; });
    file_icons = sys::make_gtk_file_icons();
  }
  tabs = std::make_unique<TabViews>(
      TabContext{*model, *store, *voice, services, *cards, file_chooser.get(), file_icons.get()});
  parts = std::make_unique<NotchPanelParts>(*scheduler, *model, *store, *voice, services, tabs->builder());
  controller = std::make_unique<NotchWindowController>(
      *scheduler, *model, *store, *voice, *screens,
      gtk_panel_factory([this](const std::string& url) { workspace.open_url(url); }),
      options.parts ? std::move(*options.parts) : parts->parts());
}

PanelRig::~PanelRig() {
  controller.reset();
  parts.reset();
  tabs.reset();
  file_icons.reset();
  file_chooser.reset();
  cards.reset();
  voice.reset();
  // Called between voice and store: the views' owner is gone, but the store and the scheduler
  // still exist.
  if (voice_gone_) voice_gone_();
  store.reset();
  model.reset();
}

// With the panel at x 100 and the view at x 20, a `dx` of 5 gives 125; the height is the view's
// middle either way.
std::optional<ui::Point> PanelRig::on_screen(const std::string& id, std::optional<double> dx) {
  const auto f = runtime().frame_of(id);
  if (!f) return std::nullopt;
  const ui::Rect at = panel().frame();
  return ui::Point{at.x + (dx ? f->x + *dx : f->mid_x()), at.y + f->mid_y()};
}

bool PanelRig::shows(const std::string& label) {
  for (const auto& n : runtime().accessibility_tree())
    if (n.label == label) return true;
  return false;
}

}  // namespace qv::notch::gui
