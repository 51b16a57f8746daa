// VeskNotch: the notch companion app. With "--render-mascote <folder>" it renders the mascot stills and
// exits; otherwise it opens the display and runs the app, embedded in the desktop app ("--embutido") or
// alone.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "embedded.h"
#include "notch_app.h"
#include "notch_model.h"
#include "notch_panel.h"
#include "notch_panel_parts.h"
#include "notch_updater.h"
#include "notch_window.h"
#include "quiet_trim.h"
#include "qv/clock.h"
#include "qv/free_memory.h"
#include "qv/log.h"
#include "qv/shell/relaunch.h"
#include "qv/shell/status_item.h"
#include "qv/shell/update_probation.h"
#include "qv/sys/clipboard.h"
#include "qv/sys/file_chooser.h"
#include "qv/sys/file_icons.h"
#include "qv/sys/keychain.h"
#include "qv/sys/screens.h"
#include "qv/sys/sounds.h"
#include "qv/sys/user_defaults.h"
#include "qv/sys/workspace.h"
#include "qv/ui/gtk_app.h"
#include "qv/ui/image_decoder.h"
#include "qv/web/web_view_module.h"
#include "retire.h"
#include "settings_window.h"
#include "settings_window_gtk.h"
#include "status_menu.h"
#include "stills.h"
#include "tab_views.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace qv::notch {
namespace {

// The window controller as start-up and the desktop app's lines drive it.
class ControllerWindow final : public NotchWindow {
 public:
  // `current` names the controller while this window lives (the file dialog's parent is its panel).
  ControllerWindow(std::unique_ptr<NotchWindowController> controller, NotchWindowController*& current)
      : controller_(std::move(controller)), current_(current) {
    current_ = controller_.get();
  }
  ~ControllerWindow() override {
    if (current_ == controller_.get()) current_ = nullptr;
  }
  ControllerWindow(const ControllerWindow&) = delete;
  ControllerWindow& operator=(const ControllerWindow&) = delete;
  void open_panel() override { controller_->open_panel(); }
  void close_panel() override { controller_->close_panel(); }
  void order_front() override { controller_->panel().order_front(); }
  void order_out() override { controller_->panel().order_out(); }
  bool visible() const override { return controller_->panel().visible(); }

 private:
  std::unique_ptr<NotchWindowController> controller_;
  NotchWindowController*& current_;
};

// `report`: what a new version on probation owes the process that installed it, sent once the loop turns
// with the notch window and the status item in place. `probation`: set when this app installs an update,
// to be watched once the app has ended. `started`: when this process began, on the scheduler's clock.
// `handed`: the versions that failed in the run before this one and that its failed-update file could not
// keep.
int run_app(const LaunchOptions& options, shell::StartReport& report, TimePoint started,
            std::optional<shell::UpdateProbation>& probation, shell::FailedUpdates handed) {
  // The views draw with cairo: no GL driver is loaded for them.
  if (!ui::gtk_app_init({.gl = false})) {
    log_line("notch", "não consegui abrir a tela (DISPLAY)");
    return 1;
  }
  auto scheduler = make_glib_scheduler();
  // For limits in the user's time (the hidden hour, the busy lines), which go on while the machine sleeps.
  auto wall = make_glib_scheduler(ClockKind::boottime);
  auto screens = sys::make_gdk_screens();
  if (!screens) {
    log_line("notch", "a tela não é X11");
    return 1;
  }
  auto defaults = sys::make_file_defaults(sys::defaults_file_for(kBundleId));
  auto keychain = sys::make_secret_service_keychain();
  auto workspace = sys::make_gio_workspace();
  // What the store, the voice conversation and the panel show decides what the heap holds: once they have
  // been quiet for a moment, what the heap keeps free beyond the trim threshold goes back. Made before
  // them, it outlives their signals.
  QuietTrim quiet_trim(*scheduler, [] { give_back_free_memory(32 << 20); });

  NotchModel model(*scheduler, *defaults, wall.get());
  VeskStore::Options store_options;
  store_options.demo = options.demo.has_value();
  store_options.embedded = options.embedded;
  store_options.line_sink = &Embedded::send;
  VeskStore store(*scheduler, *keychain, *defaults, *workspace, std::move(store_options));
  // WebKit is loaded when the first voice conversation starts, not before. Tests may put its mock
  // microphone in place of the machine's.
  auto web_views = web::make_module_web_view_factory(
      web::gtk_web_view_module_path(), web::gtk_web_view_options(std::getenv(web::kMockCaptureEnv)));
  VoiceController voice(*scheduler, store, *web_views);

  // Alone, the app keeps itself up to date; embedded, it is updated with the desktop app.
  const shell::Relaunch own_launch = shell::read_own_launch();
  // Held while this start finishes a probation that the process that installed it could not watch to its
  // end, which counts from this process's start (`started`, on the scheduler's clock).
  shell::ProbationRecord record;
  std::unique_ptr<NotchUpdater> updater;
  if (!options.embedded) {
    NotchUpdater::Hooks updater_hooks;
    updater_hooks.idle = [&] {
      return counts_as_idle(model.open(), voice.state(), store.live_running(),
                            store.upload_progress().has_value());
    };
    updater_hooks.stop_voice = [&] { voice.stop(); };
    updater_hooks.relaunch = [&own_launch, &probation](shell::InstalledUpdate& installed) -> qv::Status {
      auto started = shell::UpdateProbation::start(own_launch, installed);
      if (!started) return fail(started.error());
      probation = std::move(*started);
      return {};
    };
    updater_hooks.terminate = [] { ui::gtk_app_quit(); };
    updater = make_standalone_updater({*scheduler, *wall}, *defaults, own_launch.executable,
                                      std::move(updater_hooks), std::move(handed));
    // Before anything shows: a version put back by a probation that this start finishes runs instead.
    shell::ResumedProbation resumed = updater->resume_probation();
    if (resumed.outcome == shell::ResumedProbation::Outcome::rolled_back) {
      if (auto again = shell::start_detached({resumed.program, own_launch.args}, resumed.hand_on); !again)
        log_line("notch", "reinício: " + again.error());
      return 0;
    }
    record = std::move(resumed.record);
  }

  // What the panel's buttons and menu reach. Embedded, there is no updater and the menu no update item.
  // The settings button, the menu's "Configurações…" and the desktop app's "settings" line all bring the
  // settings window forward through this one function (set once the settings controller exists below).
  std::function<void()> show_settings;
  PanelServices services;
  services.show_settings = [&show_settings] {
    if (show_settings) show_settings();
  };
  services.embedded = options.embedded;
  services.send = &Embedded::send;
  services.workspace = workspace.get();
  services.desktop_app_id = kDesktopAppId;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) services.desktop_app_program = bundled_desktop_program(self);
  services.terminate = [] { ui::gtk_app_quit(); };
  auto sounds = sys::make_canberra_sounds("Qel Vesk Notch");
  services.sounds = sounds.get();
  if (updater) {
    // The menu's update item follows the updater; it is offered only where the updater can replace the
    // bundle the app runs from.
    services.updater_status = [&updater] {
      const NotchUpdater::Status& now = updater->status();
      using K = UpdaterStatus::Kind;
      switch (now.kind) {
        case NotchUpdater::Kind::idle:
          return UpdaterStatus{K::idle, now.text};
        case NotchUpdater::Kind::checking:
          return UpdaterStatus{K::checking, now.text};
        case NotchUpdater::Kind::up_to_date:
          return UpdaterStatus{K::up_to_date, now.text};
        case NotchUpdater::Kind::downloading:
          return UpdaterStatus{K::downloading, now.text};
        case NotchUpdater::Kind::ready:
          return UpdaterStatus{K::ready, now.text};
        case NotchUpdater::Kind::failed:
          return UpdaterStatus{K::failed, now.text};
      }
      return UpdaterStatus{K::idle, now.text};
    };
    services.check_update = [&updater] { updater->check(); };
    services.install_update = [&updater] { updater->install(); };
    services.runs_from_bundle = updater->can_update();
  }
  // The settings window, made on its first show; alone, it also switches the start at login.
  std::unique_ptr<LaunchAtLogin> launch_at_login;
  if (!options.embedded)
    launch_at_login = make_autostart_launch_at_login(std::string(kBundleId), "Qel Vesk no notch");
  SettingsWindowController settings(
      SettingsContext{model, store, options.embedded, updater.get(), launch_at_login.get()},
      gtk_settings_window_factory(*scheduler));
  show_settings = [&settings] { settings.show(); };

  auto clipboard = sys::make_gtk_clipboard();
  ui::ImageDecoder images(*scheduler);
  const CardServices cards{*scheduler, store, *workspace, *clipboard, images};
  NotchWindowController* window_controller = nullptr;
  auto file_chooser = sys::make_gtk_file_chooser([&window_controller]() -> void* {
    return window_controller ? window_controller->panel().native_window() : nullptr;
  });
  auto file_icons = sys::make_gtk_file_icons();
  TabViews tabs(TabContext{model, store, voice, services, cards, file_chooser.get(), file_icons.get()});
  store.changed().connect([&quiet_trim](VeskStore::Field) { quiet_trim.changed(); });
  voice.fields().connect([&quiet_trim](VoiceController::Field) { quiet_trim.changed(); });
  model.changed().connect([&quiet_trim](NotchModel::Field) { quiet_trim.changed(); });
  NotchPanelParts panel_parts(*scheduler, model, store, voice, services, tabs.builder());

  // Alone, the app has its own status item; the update entry follows every change of the updater.
  NotchWindow* window = nullptr;
  std::unique_ptr<shell::StatusItem> status_item;
  auto setup_status_item = [&] {
    StatusMenuActions actions;
    actions.open_notch = [&window] {
      if (window != nullptr) window->open_panel();
    };
    actions.open_panel = [&store] { store.open_web("/"); };
    actions.open_settings = services.show_settings;
    actions.update = [&updater] { run_update_entry(*updater); };
    actions.quit = [] { ui::gtk_app_quit(); };
    shell::StatusItemOptions item_options;
    item_options.id = "qel-vesk-notch";
    item_options.title = std::string(kStatusTitle);
    MenubarIcon icon = load_menubar_icon(resources_of(own_launch.executable));
    item_options.icon = std::move(icon.pixmaps);
    if (!icon.symbolic_name.empty()) {
      item_options.icon_name = icon.symbolic_name;
      item_options.icon_theme_path = resources_of(own_launch.executable).string();
    }
    const bool from_bundle = updater->can_update();
    auto made = shell::StatusItem::create(
        std::move(item_options), status_menu(actions, update_entry_look(updater->status(), from_bundle)));
    if (!made) {
      log_line("notch", made.error());
      return;
    }
    status_item = std::move(*made);
    updater->changed.connect([&status_item, &updater, from_bundle] {
      const UpdateEntryLook look = update_entry_look(updater->status(), from_bundle);
      shell::StatusEntryChange change;
      change.title = look.title;
      change.visible = look.visible;
      status_item->set_entry(kUpdateEntryId, change);
    });
  };

  NotchApp::Hooks hooks;
  if (updater) {
    hooks.start_alone = [&updater, &setup_status_item] {
      setup_status_item();
      updater->start();
    };
  }
  hooks.make_window = [&]() -> std::unique_ptr<NotchWindow> {
    auto made = std::make_unique<ControllerWindow>(
        std::make_unique<NotchWindowController>(
            *scheduler, model, store, voice, *screens,
            gtk_panel_factory([&workspace](const std::string& url) { workspace->open_url(url); }),
            panel_parts.parts()),
        window_controller);
    window = made.get();
    return made;
  };
  hooks.has_notch = [&] { return any_screen_has_notch(screens->screens()); };
  hooks.retire_standalone_copies = [&] {
    retire_standalone_app(retire_scope_of_this_process(), *workspace, std::cerr);
  };
  hooks.send = &Embedded::send;
  hooks.terminate = [] { ui::gtk_app_quit(); };
  // The line is already written (one write, no buffer); nothing else is to be kept.
  hooks.exit_now = [](int status) { ::_exit(status); };
  hooks.voice_busy = [&] { return voice_keeps_busy(voice.state()); };
  hooks.voice_demo = [&](bool question) { voice.demo(question); };
  hooks.show_settings = services.show_settings;
  hooks.input_fd = STDIN_FILENO;

  NotchApp app(*scheduler, model, store, options, std::move(hooks));
  scheduler->post([&app, &scheduler, &report, &record, &updater, started] {
    app.did_finish_launching();
    scheduler->post([&scheduler, &report, &record, &updater, started] {
      report_running(*scheduler, report, record, started, updater ? updater->probation() : Duration{});
    });
  });
  ui::gtk_app_run();
  record.quit();
  return 0;
}

}  // namespace
}  // namespace qv::notch

int main(int argc, char** argv) {
  using namespace qv::notch;
  qv::open_closed_standard_descriptors();
  // A probation this start finishes counts from here, as the process that started it counts from its start.
  const qv::TimePoint started = qv::monotonic_now();
  // Taken before anything else runs, and out of the environment of what this app starts.
  qv::shell::StartReport report = qv::shell::StartReport::take_from_environment();
  qv::shell::FailedUpdates handed = qv::shell::take_failed_updates_from_environment();
  const LaunchOptions options = parse_launch_options(std::vector<std::string>(argv, argv + argc));
  if (options.stills_folder) return render_stills(*options.stills_folder, std::cerr) == 0 ? 0 : 1;
  // A closed pipe to the desktop app must not end the app: its end of our input does.
  ::signal(SIGPIPE, SIG_IGN);
  // The open panel's layers (a few MB a frame) come from the heap and stay there once freed: handing them
  // back to the system every frame made each frame fault their pages in again. What the heap keeps beyond
  // 32 MB free goes back.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  std::optional<qv::shell::UpdateProbation> probation;
  const int code = run_app(options, report, started, probation, std::move(handed));
  if (probation) {
    // The app is gone (its window off the screen, its status item off the bar): the new version has the
    // session to itself while this process watches it.
    qv::ui::gtk_app_flush();
    probation->finish("notch");
  }
  return code;
}
