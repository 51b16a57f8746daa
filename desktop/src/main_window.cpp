#include "main_window.h"

#include "browser_login.h"
#include "downloads.h"
#include "navigation.h"
#include "notch.h"
#include "page_policies.h"
#include "page_scripts.h"
#include "qv/log.h"
#include "qv/shell/deep_link.h"
#include "qv/shell/menu.h"
#include "qv/shell/updater.h"
#include "remote_capabilities.h"
#include "settings_store.h"
#include "shortcuts.h"
#include "state.h"
#include "tray.h"
#include "updates.h"

namespace qv::desktop {

shell::WindowOptions main_window_options(std::string first_page) {
  shell::WindowOptions o;
  o.label = std::string(kMainWindow);
  o.title = "Qel Vesk";
  o.inner_size = {1180, 800};
  o.min_inner_size = shell::Size{380, 560};
  o.url = std::move(first_page);
  o.init_scripts = main_window_scripts();
  o.on_navigation = on_navigation;
  o.on_page_load = on_page_load;
  o.on_new_window = on_new_window;
  o.on_download = on_download;
  o.on_media_permission = on_media_permission;
  return o;
}

std::string first_page(shell::App& app) {
  if (auto server = configured_server(app)) {
    // No main window exists yet, so the stored area decides.
    if (auto url = server_join(*server, in_member_area(app), "/")) return url->href();
  }
  return local_start_url().href();
}

Status setup(shell::App& app) {
  StepTimer timer("início");
  // 1. Settings: any fault gives the defaults, so this cannot fail.
  Settings settings = load_settings(app);
  timer.done("configurações lidas");

  // 2. The state objects that everything after this step may use.
  register_initial_states(app, std::move(settings));
  timer.done("estados registrados");

  // 3. The configured server's pages get their commands before the main window can load one.
  if (auto server = configured_server(app)) add_remote_capabilities(app, *server);
  timer.done("capacidades do servidor");

  // 4. First page.
  std::string page = first_page(app);
  timer.done("primeira página");

  // 5. Main window; its handle is not kept, later code finds it by label.
  if (auto window = app.create_window(main_window_options(std::move(page))); !window)
    return fail(window.error());
  timer.done("janela principal criada, carregando");

  // The rest is not needed for the first page: it runs on the loop's first turn, once the window's
  // mapping has gone out, while the web process starts; still ahead of anything a page can send, since a
  // timer due at once is ready before the engine can answer. A step that fails ends the app as a failed
  // setup does.
  app.post_after(Duration::zero(), [&app] {
    if (auto rest = setup_after_window(app); !rest) {
      log_line("shell", "falha ao iniciar o app: " + rest.error());
      app.exit(1);
    }
  });
  return {};
}

Status setup_after_window(shell::App& app) {
  StepTimer timer("início");
  // 6. Start at login: the first mark of the tray's "autostart" item; an unreadable state counts as off.
  const bool autostart = starts_at_login(app);
  timer.done("início com a sessão consultado");

  // 7. The tray menu's items, then the notch's three.
  auto tray_items = make_tray_menu_items(app, autostart);
  if (!tray_items) return fail(tray_items.error());
  auto notch_items = make_notch_menu_items(app);
  if (!notch_items) return fail(notch_items.error());
  const NotchMenuItems notch_menu = *notch_items;
  timer.done("itens dos menus");

  // 8. Notch supervision: the Notch state with its items; the notch app starts when the user wants it.
  init_notch(app, std::move(*notch_items));
  timer.done("notch");

  // 9. The tray menu.
  shell::Menu menu = tray_menu(*tray_items, notch_menu);
  timer.done("menu da bandeja");

  // 10. Updates: the state with the "update" item, the idle installation and the periodic check.
  init_updates(app, tray_items->update);
  timer.done("atualizações");

  // 11. The "autostart" item as a state object, so set_autostart can mark it.
  app.manage(std::make_shared<AutostartItem>(AutostartItem{tray_items->autostart}));

  // 12. Tray.
  if (auto tray = build_tray(app, std::move(menu)); !tray) return tray;
  timer.done("bandeja");

  // 13. App menu.
  auto bar = app_menu(app);
  if (!bar) return fail(bar.error());
  if (auto installed = shell::set_app_menu(app, std::move(*bar)); !installed) return installed;
  timer.done("menu do app");

  // 14. Deep links present at launch; a failure to ask for them is ignored.
  if (auto launched = shell::launch_urls(app); launched && !launched->empty()) {
    std::vector<Url> urls;
    for (const auto& text : *launched) {
      if (auto url = Url::parse(text)) urls.push_back(std::move(*url));
    }
    handle_deep_links(app, urls);
  }

  // 15. Later deep links.
  app.listen(std::string(kDeepLinkEvent),
             [&app](const nlohmann::json& payload) { on_deep_link(app, payload); });
  timer.done("links de abertura");

  // 16. Global shortcuts; failures to register are reported by register_shortcuts and do not stop start-up.
  if (auto added = init_global_shortcuts(app); !added) return added;
  (void)register_shortcuts(app);
  timer.done("atalhos globais");

  // 17. A new version on probation tells the process that installed it that it runs, once the loop turns
  // with the window, the tray and the shortcuts in place.
  app.post([&app] { shell::report_running(app); });
  return {};
}

void on_window_event(shell::Window window, shell::WindowEvent& event) {
  if (window.label() != kMainWindow) return;
  switch (event.kind) {
    case shell::WindowEvent::Kind::close_requested:
      // The app lives on in the tray; closing only hides the window.
      event.prevent_close();
      (void)window.hide();
      return;
    case shell::WindowEvent::Kind::focused: {
      if (!event.focused) return;
      shell::App& app = window.app();
      auto pending = app.expect_state<PendingNotification>();
      const TimePoint now = app.scheduler().now();
      auto url = pending->remembered.with_or_die("PendingNotification", [&](auto& remembered) {
        std::optional<std::string> open;
        if (remembered && now - remembered->stored_at < kNotificationTtl) open = std::move(remembered->url);
        remembered.reset();
        return open;
      });
      // The lock is released before the window is touched.
      if (url) {
        if (auto main = app.get_window(kMainWindow)) (void)main->navigate(*url);
      }
      return;
    }
    default:
      return;
  }
}

void show_main_window(shell::App& app) {
  auto act = [&app] {
    auto window = app.get_window(kMainWindow);
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
  };
  if (app.on_main_thread()) {
    act();
  } else {
    app.post(act);
  }
}

}  // namespace qv::desktop
