// The GTK 3 / WebKitGTK 4.1 backend. One WebKitWebContext serves every window (and the asset scheme);
// each window is a GtkWindow holding one WebKitWebView with its own user-content manager, through which
// the page bridge's script runs and its messages arrive.
//
// What the web engine does not tell us, and how we cope:
// - A script message does not say which frame sent it. The bridge's script (page_bridge.js) runs only in
//   top-level documents and holds the invoke key there; sub-frames get a bridge that forwards to the top
//   one when the browser lets them reach it (same origin) and refuses otherwise, so a foreign frame never
//   holds the key. The message still carries the sender's address and whether it is the top frame; the
//   shell checks both against the address of the document this window last committed (our own record).
// - A message can race a navigation: one posted by a document that is being replaced may arrive after
//   the next document committed. Its claimed address then has the old origin and it is refused. A
//   foreign top-level document (which holds the key like any top document) could lie about its address
//   in that window of time; the app's navigation policy keeps foreign documents out of its windows.
// - Each top-level document gets an invoke key of its own: when a top-frame load starts, the shell swaps
//   the bridge script in the user-content manager, and the engine creates the new document only after
//   the response has been through our policy question, by which time the new script is there. A key one
//   document gives away is refused once the next one has committed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "app_core.h"
#include "first_load.h"
#include "gtk_p.h"
#include "qv/log.h"
#include "qv/shell/gtk.h"
#include "qv/url.h"
#include "qv/xdg.h"

namespace qv::shell {

namespace {

class GtkBackend;

struct Win {
  GtkBackend* backend = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::vector<InitScript> scripts;  // as the next document gets them, page bridge first
  GtkWidget* menubar = nullptr;     // the app menu; hidden until Alt alone is pressed
  bool alt_alone = false;           // Alt went down and no other key since
  std::string committed_url;
  bool provisional = false;  // a load started and has not committed yet
  gtk::FirstLoad first_load;
  bool refused = false;  // the last top-frame load was stopped; the committed document stays
  bool minimized = false;
  bool fullscreen = false;
  Point position;
  Size size;
};

struct DownloadInfo {
  std::string label;
  std::string url;
  bool failed = false;
};

std::string text_or_empty(const char* s) {
  return s != nullptr ? s : "";
}

// The origin shown to the user and handed to the media handler.
std::string origin_text(const std::string& url) {
  if (is_app_url(url)) return std::string(kAssetScheme) + "://" + std::string(kAssetHost);
  auto parsed = Url::parse(url);
  return parsed ? parsed->origin().ascii_serialization() : "null";
}

// A name in the downloads folder that is not taken yet: "file.pdf", "file (1).pdf", ...
std::filesystem::path free_destination(const std::string& suggested) {
  namespace fs = std::filesystem;
  const fs::path dir = xdg::downloads_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Cleaned here rather than left to the engine's own rules.
  const fs::path name = clean_download_name(suggested);
  fs::path candidate = dir / name;
  for (int i = 1; fs::exists(candidate, ec) && i < 1000; ++i) {
    candidate = dir / (name.stem().string() + " (" + std::to_string(i) + ")" + name.extension().string());
  }
  return candidate;
}

// Keeps a script message's reply (and the JavaScript context it answers in) until the answer is given.
struct ReplyHandle {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ReplyHandle(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~ReplyHandle() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void send(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

class GtkBackend final : public Backend {
 public:
  GtkBackend() : scheduler_(make_glib_scheduler()) {
    context_ = webkit_web_context_new();
    gtk::register_asset_scheme(context_, &host_);
    download_handler_ =
        g_signal_connect(context_, "download-started", G_CALLBACK(&GtkBackend::on_download_started), this);
  }

  ~GtkBackend() override {
    std::vector<std::string> labels;
    for (const auto& [label, w] : windows_) labels.push_back(label);
    for (const auto& label : labels) destroy_window(label);
    for (auto& [download, info] : downloads_) {
      g_signal_handlers_disconnect_by_data(download, this);
      g_object_unref(download);
    }
    g_signal_handler_disconnect(context_, download_handler_);
    g_object_unref(context_);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    // No loop turns after this to send the windows' end to the X server: a process that lives on (the
    // old one while a new version is on probation) would otherwise keep them on the screen.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  }

  void attach(BackendHost& host) override { host_ = &host; }
  Scheduler& scheduler() override { return *scheduler_; }

  int run_loop() override {
    if (quit_) return exit_code_;
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    return exit_code_;
  }

  void quit(int exit_code) override {
    quit_ = true;
    exit_code_ = exit_code;
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }

  std::vector<Rect> monitor_areas() const override {
    std::vector<Rect> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle r;
      gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
      out.push_back(Rect{{r.x, r.y}, {r.width, r.height}});
    }
    return out;
  }

  Status create_window(const WindowSpec& spec) override {
    if (windows_.count(spec.label) != 0) return fail("já existe uma janela " + spec.label);
    auto win = std::make_unique<Win>();
    win->backend = this;
    win->label = spec.label;

    win->content = webkit_user_content_manager_new();
    win->scripts = spec.scripts;
    install_scripts(*win);
    // Connected before registering, so no message can arrive unheard.
    g_signal_connect(win->content, "script-message-with-reply-received::qv",
                     G_CALLBACK(&GtkBackend::on_message), win.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(win->content, "qv",
                                                                                nullptr)) {
      g_object_unref(win->content);
      return fail("a ponte da página não pôde ser registrada");
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // A document brought back from the back-forward cache would hold the key of a load long past, which
    // the bridge no longer accepts: going back loads the page again instead.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    win->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                     win->content, "settings", settings, nullptr));
    g_object_unref(settings);

    win->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win->window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win->window), spec.inner_size.width, spec.inner_size.height);
    win->size = spec.inner_size;
    if (spec.min_inner_size) {
      GdkGeometry hints{};
      hints.min_width = spec.min_inner_size->width;
      hints.min_height = spec.min_inner_size->height;
      gtk_window_set_geometry_hints(GTK_WINDOW(win->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (spec.icon != nullptr && spec.icon->width > 0 &&
        spec.icon->rgba.size() == static_cast<std::size_t>(spec.icon->width) * spec.icon->height * 4) {
      GBytes* bytes = g_bytes_new(spec.icon->rgba.data(), spec.icon->rgba.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, spec.icon->width,
                                                    spec.icon->height, spec.icon->width * 4);
      gtk_window_set_icon(GTK_WINDOW(win->window), pixbuf);
      g_object_unref(pixbuf);
      g_bytes_unref(bytes);
    }
    // The app menu sits above the page, hidden as in a browser window: Alt alone shows or hides it, and
    // its accelerators work either way.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    win->menubar = gtk_menu_bar_new();
    gtk_widget_set_no_show_all(win->menubar, TRUE);
    if (app_menu_) menus_.fill(GTK_MENU_SHELL(win->menubar), *app_menu_, spec.label);
    gtk_box_pack_start(GTK_BOX(box), win->menubar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(win->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(win->window), box);
    gtk_widget_show(GTK_WIDGET(win->view));
    gtk_widget_show(box);

    Win* w = win.get();
    g_signal_connect(w->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), w);
    g_signal_connect(w->window, "notify::is-active", G_CALLBACK(&GtkBackend::on_active), w);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(&GtkBackend::on_configure), w);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(&GtkBackend::on_window_state), w);
    g_signal_connect(w->window, "key-press-event", G_CALLBACK(&GtkBackend::on_key_press), w);
    g_signal_connect(w->window, "key-release-event", G_CALLBACK(&GtkBackend::on_key_release), w);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), w);
    g_signal_connect(w->view, "create", G_CALLBACK(&GtkBackend::on_create), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), w);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(&GtkBackend::on_load_failed), w);
    g_signal_connect(w->view, "notify::uri", G_CALLBACK(&GtkBackend::on_uri), w);
    g_signal_connect(w->view, "permission-request", G_CALLBACK(&GtkBackend::on_permission), w);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_terminated), w);

    windows_.emplace(spec.label, std::move(win));
    if (!spec.url.empty()) {
      w->first_load.started();
      webkit_web_view_load_uri(w->view, spec.url.c_str());
    }
    if (spec.visible) gtk_widget_show(w->window);
    return {};
  }

  void destroy_window(std::string_view label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    std::unique_ptr<Win> w = std::move(it->second);
    windows_.erase(it);
    // Nothing of this window may reach us any more, not even while it is being torn down.
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(w->content, w.get());
    webkit_user_content_manager_unregister_script_message_handler(w->content, "qv");
    gtk_widget_destroy(w->window);
    g_object_unref(w->content);
  }

  Result<WindowStatus> status(std::string_view label) const override {
    const Win* w = find(label);
    if (w == nullptr) return fail("janela não existe: " + std::string(label));
    GtkWindow* gw = GTK_WINDOW(w->window);
    WindowStatus s;
    s.title = text_or_empty(gtk_window_get_title(gw));
    gtk_window_get_size(gw, &s.inner_size.width, &s.inner_size.height);
    gtk_window_get_position(gw, &s.outer_position.x, &s.outer_position.y);
    s.visible = gtk_widget_get_visible(w->window);
    s.focused = gtk_window_is_active(gw);
    s.minimized = w->minimized;
    s.maximized = gtk_window_is_maximized(gw);
    s.fullscreen = w->fullscreen;
    s.decorated = gtk_window_get_decorated(gw);
    return s;
  }

  Status show(std::string_view label) override {
    return with(label, [](Win& w) { gtk_widget_show(w.window); });
  }
  Status hide(std::string_view label) override {
    return with(label, [](Win& w) { gtk_widget_hide(w.window); });
  }
  Status minimize(std::string_view label) override {
    return with(label, [](Win& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
  }
  Status unminimize(std::string_view label) override {
    return with(label, [](Win& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  Status set_focus(std::string_view label) override {
    return with(label, [](Win& w) { gtk_window_present(GTK_WINDOW(w.window)); });
  }
  Status maximize(std::string_view label) override {
    return with(label, [](Win& w) { gtk_window_maximize(GTK_WINDOW(w.window)); });
  }
  Status unmaximize(std::string_view label) override {
    return with(label, [](Win& w) { gtk_window_unmaximize(GTK_WINDOW(w.window)); });
  }
  Status set_fullscreen(std::string_view label, bool on) override {
    return with(label, [on](Win& w) {
      if (on) {
        gtk_window_fullscreen(GTK_WINDOW(w.window));
      } else {
        gtk_window_unfullscreen(GTK_WINDOW(w.window));
      }
    });
  }
  Status set_decorations(std::string_view label, bool on) override {
    return with(label, [on](Win& w) { gtk_window_set_decorated(GTK_WINDOW(w.window), on); });
  }
  Status set_title(std::string_view label, std::string_view title) override {
    const std::string t(title);
    return with(label, [&t](Win& w) { gtk_window_set_title(GTK_WINDOW(w.window), t.c_str()); });
  }
  Status set_inner_size(std::string_view label, Size size) override {
    return with(label, [size](Win& w) { gtk_window_resize(GTK_WINDOW(w.window), size.width, size.height); });
  }
  Status set_outer_position(std::string_view label, Point position) override {
    return with(label, [position](Win& w) { gtk_window_move(GTK_WINDOW(w.window), position.x, position.y); });
  }

  Result<std::string> url(std::string_view label) const override {
    const Win* w = find(label);
    if (w == nullptr) return fail("janela não existe: " + std::string(label));
    // A stopped load leaves its address in the view's own, though the document did not change.
    if (w->refused) return w->committed_url;
    return text_or_empty(webkit_web_view_get_uri(w->view));
  }

  Status navigate(std::string_view label, std::string_view url) override {
    if (!Url::parse(url)) return fail("endereço inválido");
    const std::string u(url);
    return with(label, [&u](Win& w) {
      if (!w.first_load.defer(u)) {
        webkit_web_view_load_uri(w.view, u.c_str());
      } else if (w.provisional) {
        // The first load has started, so the web process runs: it is stopped rather than waited for (its
        // server may never answer), and its end loads this navigation.
        webkit_web_view_stop_loading(w.view);
      }
    });
  }

  Status eval(std::string_view label, std::string_view script) override {
    const std::string s(script);
    return with(label, [&s](Win& w) {
      webkit_web_view_evaluate_javascript(w.view, s.c_str(), static_cast<gssize>(s.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }

  void set_page_bridge(std::string_view label, const InitScript& script) override {
    Win* w = find(label);
    if (w == nullptr || w->scripts.empty()) return;
    w->scripts.front() = script;
    install_scripts(*w);
  }

  Status notify(const Notification& notification) override {
    return gtk::show_notification(host_ != nullptr ? host_->app_name() : std::string_view(), notification);
  }

  Status open_url(std::string_view url) override { return gtk::open_with_default_handler(url); }

  // ---- menus, tray, global keys ----
  Status set_app_menu(const Menu& menu) override {
    app_menu_ = menu;
    for (auto& [label, w] : windows_) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(w->menubar));
      for (GList* c = children; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
      g_list_free(children);
      menus_.fill(GTK_MENU_SHELL(w->menubar), menu, label);
    }
    return {};
  }

  Status popup_menu(std::string_view label, const Menu& menu) override {
    Win* w = find(label);
    if (w == nullptr) return fail("janela não existe: " + std::string(label));
    if (!gtk_widget_get_visible(w->window)) return fail("a janela " + w->label + " não está visível");
    GtkWidget* popup = menus_.build_menu(menu, w->label);
    gtk_menu_attach_to_widget(GTK_MENU(popup), w->window, nullptr);
    // Gone once closed; after the chosen item's activation, which comes after the menu hides.
    g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                       g_idle_add(
                           +[](gpointer m) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(m));
                             g_object_unref(m);
                             return G_SOURCE_REMOVE;
                           },
                           shell);
                     }),
                     nullptr);
    gtk::popup_at_pointer(GTK_MENU(popup), gtk_widget_get_window(w->window));
    return {};
  }

  void menu_item_changed(const MenuItem& item) override {
    menus_.item_changed(item);
    StatusEntryChange change;
    change.title = item.text();
    change.enabled = item.enabled();
    if (item.is_check()) change.checked = item.checked();
    for (auto& [id, tray] : trays_) tray->set_entry(item.id(), change);
  }

  Status create_tray(const TraySpec& spec) override {
    if (trays_.count(spec.id) != 0) return fail("já existe uma bandeja " + spec.id);
    StatusItemOptions options;
    options.id = spec.id;
    options.title = spec.tooltip;
    options.icon = {StatusPixmap{spec.icon.width, spec.icon.height, spec.icon.rgba}};
    options.menu_on_left_click = spec.menu_on_left_click;
    auto report = [this, id = spec.id](TrayEvent::Button button) {
      if (host_ == nullptr) return;
      TrayEvent e;
      e.kind = TrayEvent::Kind::click;
      e.button = button;
      e.state = TrayEvent::ButtonState::up;
      host_->tray_event(id, e);
    };
    options.on_activate = [report] { report(TrayEvent::Button::left); };
    options.on_secondary_activate = [report] { report(TrayEvent::Button::middle); };
    auto tray = StatusItem::create(std::move(options), gtk::status_entries_of(spec.menu, &host_));
    if (!tray) return fail(tray.error());
    trays_.emplace(spec.id, std::move(*tray));
    return {};
  }

  Status grab_key(const Accelerator& accelerator, std::function<void(ShortcutState)> on_event) override {
    return keys_.grab(accelerator, std::move(on_event));
  }
  Status ungrab_key(const Accelerator& accelerator) override { return keys_.ungrab(accelerator); }

 private:
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, Win* w) {
    GtkBackend* self = w->backend;
    const bool alt = event->keyval == GDK_KEY_Alt_L || event->keyval == GDK_KEY_Alt_R;
    w->alt_alone = alt && (event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK)) == 0;
    if (alt || !self->app_menu_) return FALSE;
    // The app menu's accelerators come before the page's own keys.
    const std::string label = w->label;
    return self->menus_.activate_accelerator(*self->app_menu_, label, event) ? TRUE : FALSE;
  }

  static gboolean on_key_release(GtkWidget*, GdkEventKey* event, Win* w) {
    const bool alt = event->keyval == GDK_KEY_Alt_L || event->keyval == GDK_KEY_Alt_R;
    if (alt && w->alt_alone && w->backend->app_menu_) {
      gtk_widget_set_visible(w->menubar, !gtk_widget_get_visible(w->menubar));
    }
    w->alt_alone = false;
    return FALSE;
  }

  // The window's scripts into its user-content manager, in their order (the page bridge first, so the
  // plugins' scripts can add to its global).
  static void install_scripts(Win& w) {
    webkit_user_content_manager_remove_all_scripts(w.content);
    for (const InitScript& s : w.scripts) {
      WebKitUserScript* script =
          webkit_user_script_new(s.source.c_str(),
                                 s.frames == ScriptFrames::top ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                               : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(w.content, script);
      webkit_user_script_unref(script);
    }
  }

  Win* find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  const Win* find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::string label_of(WebKitWebView* view) const {
    for (const auto& [label, w] : windows_) {
      if (w->view == view) return label;
    }
    return {};
  }

  template <class F>
  Status with(std::string_view label, F&& f) {
    Win* w = find(label);
    if (w == nullptr) return fail("janela não existe: " + std::string(label));
    f(*w);
    return {};
  }

  // ---- window signals (the Win may be gone after a host call: copy what is needed first) ----

  static gboolean on_delete(GtkWidget*, GdkEvent*, Win* w) {
    // The App decides; it destroys the window itself when nothing keeps it.
    const std::string label = w->label;
    WindowEvent e;
    e.kind = WindowEvent::Kind::close_requested;
    if (w->backend->host_ != nullptr) w->backend->host_->window_event(label, e);
    return TRUE;
  }

  static void on_active(GObject*, GParamSpec*, Win* w) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::focused;
    e.focused = gtk_window_is_active(GTK_WINDOW(w->window));
    if (w->backend->host_ != nullptr) w->backend->host_->window_event(std::string(w->label), e);
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, Win* w) {
    Point position;
    Size size;
    gtk_window_get_position(GTK_WINDOW(widget), &position.x, &position.y);
    gtk_window_get_size(GTK_WINDOW(widget), &size.width, &size.height);
    const std::string label = w->label;
    GtkBackend* backend = w->backend;
    const bool moved = position != w->position;
    const bool resized = size != w->size;
    w->position = position;
    w->size = size;
    if (backend->host_ == nullptr) return FALSE;
    if (moved) {
      WindowEvent e;
      e.kind = WindowEvent::Kind::moved;
      e.position = position;
      backend->host_->window_event(label, e);
    }
    if (resized && backend->find(label) != nullptr) {
      WindowEvent e;
      e.kind = WindowEvent::Kind::resized;
      e.size = size;
      backend->host_->window_event(label, e);
    }
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, Win* w) {
    w->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  // ---- web view signals ----

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, Win* w) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;  // responses: the engine's own rules (show, or download what it cannot show)
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string url =
        text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    const std::string label = w->label;
    GtkBackend* backend = w->backend;
    BackendHost* host = backend->host_;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // The shell opens no pop-up windows; the app decides what becomes of the address.
      webkit_policy_decision_ignore(decision);
      if (host != nullptr) host->new_window(label, NewWindowRequest{url});
      return TRUE;
    }
    const bool allow = host == nullptr || host->navigation(label, url, NavigationFrame::unknown);
    if (allow) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
      // Before the first document there is no other frame: the first page was refused, and the engine
      // reports no load of it at all.
      release_first_load(backend, label, view);
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, Win*) { return nullptr; }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, Win* w) {
    const std::string url = text_or_empty(webkit_web_view_get_uri(view));
    const std::string label = w->label;
    GtkBackend* backend = w->backend;
    BackendHost* host = backend->host_;
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        // The policy question above cannot tell a sub-frame from the top frame; the view's own address
        // follows the top frame only, so the load it names now is the top frame's. (A redirect is asked of
        // the policy again as a navigation of its own, and refused there.)
        if (host != nullptr && !host->navigation(label, url, NavigationFrame::top)) {
          if (Win* still = backend->find(label); still != nullptr && still->view == view) {
            still->refused = true;
            still->provisional = false;
            webkit_web_view_stop_loading(view);
          }
          return;
        }
        w->refused = false;
        w->provisional = true;
        if (host != nullptr) host->page_load(label, PageLoadEvent{PageLoad::started, url});
        // A navigation waits for this first load, whose server may never answer: the load is stopped, and
        // its end loads that navigation.
        if (Win* still = backend->find(label);
            still != nullptr && still->view == view && still->first_load.waiting()) {
          webkit_web_view_stop_loading(view);
        }
        break;
      case WEBKIT_LOAD_COMMITTED:
        w->provisional = false;
        if (w->refused) {
          // The engine commits a stopped load all the same (its error page, under the refused address).
          // That document is no one's: the bridge answers none of its calls, and a blank page replaces
          // it. The page that started the load is not loaded again, so it cannot start over and over.
          w->committed_url.clear();
          webkit_web_view_load_uri(view, "about:blank");
          break;
        }
        w->committed_url = url;
        if (host != nullptr) host->document_committed(label, url);
        break;
      case WEBKIT_LOAD_FINISHED:
        w->provisional = false;
        // A stopped load was never reported as started.
        if (w->refused) break;
        if (host != nullptr) host->page_load(label, PageLoadEvent{PageLoad::finished, url});
        break;
      default:
        break;
    }
    if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
    release_first_load(backend, label, view);
  }

  // The engine shows its error page by a load of its own, which would race the navigation that waited for
  // the first page (one of the two was lost): that navigation replaces the error page anyway, so none is
  // made. The load still reports its end, which releases the navigation.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, Win* w) {
    return w->first_load.waiting() ? TRUE : FALSE;
  }

  // The window's first load committed, ended, or will report nothing more: the navigation that waited for
  // it, if any, loads now. The window is looked up again, as what the host ran may have closed it.
  static void release_first_load(GtkBackend* backend, const std::string& label, WebKitWebView* view) {
    Win* w = backend->find(label);
    if (w == nullptr || w->view != view) return;
    if (auto waiting = w->first_load.take()) webkit_web_view_load_uri(view, waiting->c_str());
  }

  // pushState and fragment changes move the address within the committed document.
  static void on_uri(WebKitWebView* view, GParamSpec*, Win* w) {
    const std::string url = text_or_empty(webkit_web_view_get_uri(view));
    if (!w->provisional && !w->committed_url.empty() && same_document_origin(url, w->committed_url)) {
      w->committed_url = url;
    }
  }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, Win* w) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;  // the engine's default: deny
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    std::vector<MediaKind> kinds;
    if (webkit_user_media_permission_is_for_display_device(media)) {
      kinds.push_back(MediaKind::display);
    } else {
      if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(MediaKind::microphone);
      if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(MediaKind::camera);
    }
    const std::string origin = origin_text(w->committed_url);
    const std::string label = w->label;
    GtkBackend* backend = w->backend;
    bool all_granted = !kinds.empty();
    for (MediaKind kind : kinds) {
      const MediaDecision d = backend->host_ != nullptr
                                  ? backend->host_->media(label, MediaRequest{origin, kind})
                                  : MediaDecision::prompt;
      if (d == MediaDecision::deny) {
        webkit_permission_request_deny(request);
        return TRUE;
      }
      if (d != MediaDecision::grant) all_granted = false;
    }
    if (all_granted) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
    Win* still = backend->find(label);
    if (still == nullptr) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    gtk::ask_media_permission(GTK_WINDOW(still->window), request, origin, kinds);
    return TRUE;
  }

  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, Win* w) {
    log_line("shell", "o processo da página da janela " + w->label + " terminou (" +
                          (reason == WEBKIT_WEB_PROCESS_CRASHED ? "falha" : "memória") + ")");
    // A load that was still provisional reports nothing more.
    release_first_load(w->backend, w->label, view);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             Win* w) {
    auto handle = std::make_shared<ReplyHandle>(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value) || w->backend->host_ == nullptr) {
      handle->send(reply_text(fail("chamada inválida")));
      return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    const std::string message = text_or_empty(text);
    g_free(text);
    const std::string label = w->label;
    const std::string committed = w->committed_url;
    w->backend->host_->page_message(label, committed, message, [handle](std::string r) { handle->send(r); });
    return TRUE;
  }

  // ---- downloads ----

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, GtkBackend* self) {
    const std::string label = self->label_of(webkit_download_get_web_view(download));
    if (label.empty()) return;  // not from one of our windows: the engine's defaults
    const std::string url = text_or_empty(webkit_uri_request_get_uri(webkit_download_get_request(download)));
    self->downloads_.emplace(WEBKIT_DOWNLOAD(g_object_ref(download)), DownloadInfo{label, url, false});
    g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkBackend::on_decide_destination), self);
    g_signal_connect(download, "received-data", G_CALLBACK(&GtkBackend::on_received_data), self);
    g_signal_connect(download, "failed", G_CALLBACK(&GtkBackend::on_download_failed), self);
    g_signal_connect(download, "finished", G_CALLBACK(&GtkBackend::on_download_finished), self);
  }

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, GtkBackend* self) {
    auto it = self->downloads_.find(download);
    if (it == self->downloads_.end()) return FALSE;
    DownloadEvent e;
    e.stage = DownloadStage::requested;
    e.url = it->second.url;
    e.suggested_name = text_or_empty(suggested);
    e.destination = free_destination(e.suggested_name);
    const std::string label = it->second.label;
    const bool go_on = self->host_ == nullptr || self->host_->download(label, e);
    if (!go_on || e.destination.empty()) {
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_destination(download, e.destination.c_str());
    return TRUE;
  }

  static void on_received_data(WebKitDownload* download, guint64, GtkBackend* self) {
    auto it = self->downloads_.find(download);
    if (it == self->downloads_.end() || self->host_ == nullptr) return;
    DownloadEvent e;
    e.stage = DownloadStage::progress;
    e.url = it->second.url;
    e.received = webkit_download_get_received_data_length(download);
    WebKitURIResponse* response = webkit_download_get_response(download);
    e.total = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
    if (!self->host_->download(it->second.label, e)) webkit_download_cancel(download);
  }

  static void on_download_failed(WebKitDownload* download, GError*, GtkBackend* self) {
    auto it = self->downloads_.find(download);
    if (it != self->downloads_.end()) it->second.failed = true;
  }

  static void on_download_finished(WebKitDownload* download, GtkBackend* self) {
    auto it = self->downloads_.find(download);
    if (it == self->downloads_.end()) return;
    const DownloadInfo info = it->second;
    self->downloads_.erase(it);
    DownloadEvent e;
    e.stage = DownloadStage::finished;
    e.url = info.url;
    e.success = !info.failed;
    const std::string destination = text_or_empty(webkit_download_get_destination(download));
    if (destination.rfind("file://", 0) == 0) {
      gchar* path = g_filename_from_uri(destination.c_str(), nullptr, nullptr);
      e.destination = text_or_empty(path);
      g_free(path);
    } else {
      e.destination = destination;
    }
    g_signal_handlers_disconnect_by_data(download, self);
    g_object_unref(download);
    if (self->host_ != nullptr) (void)self->host_->download(info.label, e);
  }

  std::unique_ptr<Scheduler> scheduler_;
  BackendHost* host_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  gulong download_handler_ = 0;
  GMainLoop* loop_ = nullptr;
  bool quit_ = false;
  int exit_code_ = 0;
  std::map<std::string, std::unique_ptr<Win>, std::less<>> windows_;
  std::map<WebKitDownload*, DownloadInfo> downloads_;
  // Trays hold menus the MenuWidgets track, so they go first.
  gtk::MenuWidgets menus_{&host_};
  std::optional<Menu> app_menu_;
  std::map<std::string, std::unique_ptr<StatusItem>, std::less<>> trays_;
  gtk::KeyGrabs keys_;
};

}  // namespace

Result<std::unique_ptr<Backend>> make_gtk_backend() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("não foi possível abrir a tela (DISPLAY)");
  return std::unique_ptr<Backend>(std::make_unique<GtkBackend>());
}

}  // namespace qv::shell
