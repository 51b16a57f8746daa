// The notch panel as the program wires it, in its real window on the display, for GUI tests: the model,
// the store, the voice controller, the panel's services, the cards' services, the tab views, the panel's
// parts and the window controller, made in the program's order over stand-ins of the machine (in-memory
// Keychain and defaults; a recording workspace, clipboard and sounds). Options say what differs between the
// tests. gtk_init must have run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_services.h"
#include "notch_model.h"
#include "notch_panel_parts.h"
#include "notch_root_view.h"
#include "notch_window.h"
#include "qv/clock.h"
#include "qv/sys/clipboard.h"
#include "qv/sys/file_chooser.h"
#include "qv/sys/file_icons.h"
#include "qv/sys/keychain.h"
#include "qv/sys/screens.h"
#include "qv/sys/sounds.h"
#include "qv/sys/user_defaults.h"
#include "qv/sys/workspace.h"
#include "qv/ui/image_decoder.h"
#include "qv/web/fake_web_view.h"
#include "recorded_services.h"
#include "tab_views.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace qv::notch::gui {

class PanelRig : public RecordedServices {
 public:
  static constexpr char kToken[] = "vsk_gui_0123456789abcdefXYZ";

  struct Options {
    // The fake Vesk server's origin: the store is signed in there as the owner. Empty: a demo store.
    std::string server{};
    // With a demo store, the demo it shows from the start.
    std::optional<std::string> demo{};
    // The voice page's engine (the real one with mock capture devices, say); none: views that load nothing.
    web::WebViewFactory* web_views = nullptr;
    // The drop tab gets the GTK file dialog over the panel and the files' icons; off: no dialog opens.
    bool file_dialog = false;
    // The clock of limits in the user's time (the hidden hour); none: the main one.
    Scheduler* wall = nullptr;
    // Stand-ins for the panel's own parts (open content, gestures, menu), for tests of the window alone.
    std::optional<NotchRootView::Parts> parts{};
    // Runs once the voice controller is gone, while the main loop still turns: a test of the real engine
    // waits there for its views to finish.
    std::function<void()> voice_gone{};
  };

  explicit PanelRig(Options options);
  ~PanelRig();
  PanelRig(const PanelRig&) = delete;
  PanelRig& operator=(const PanelRig&) = delete;

  NotchPanel& panel() { return controller->panel(); }
  ui::ViewRuntime& runtime() { return panel().runtime(); }
  // The screen point of the view with explicit id `id` (its middle; `dx` from its left edge when given);
  // none while it is not laid out.
  std::optional<ui::Point> on_screen(const std::string& id, std::optional<double> dx = std::nullopt);
  // Whether a screen reader finds something named `label` in the panel.
  bool shows(const std::string& label);
  // Whether the panel has drawn its views: a click that comes before finds nothing under it.
  bool drawn() { return panel().visible() && !runtime().accessibility_tree().empty(); }

  std::unique_ptr<Scheduler> scheduler = make_glib_scheduler();
  std::unique_ptr<sys::Keychain> keychain = sys::make_memory_keychain();
  std::unique_ptr<sys::UserDefaults> defaults = sys::make_memory_defaults();
  sys::RecordingWorkspace workspace;
  sys::RecordingClipboard clipboard;
  web::FakeWebViewFactory fake_views;
  std::unique_ptr<sys::Screens> screens;
  std::unique_ptr<NotchModel> model;
  std::unique_ptr<VeskStore> store;
  std::unique_ptr<VoiceController> voice;
  PanelServices services;
  std::unique_ptr<ui::ImageDecoder> images;
  std::unique_ptr<CardServices> cards;
  std::unique_ptr<sys::FileChooser> file_chooser;
  std::unique_ptr<sys::FileIcons> file_icons;
  std::unique_ptr<TabViews> tabs;
  std::unique_ptr<NotchPanelParts> parts;
  std::unique_ptr<NotchWindowController> controller;

 private:
  std::function<void()> voice_gone_;
};

}  // namespace qv::notch::gui
