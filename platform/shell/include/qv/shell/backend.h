// What a backend implements (GTK/WebKitGTK, headless) and what it calls back. Product code never needs this
// header: it chooses a backend by its factory (qv/shell/gtk.h, qv/shell/headless.h) and talks to App.
//
// Every call in both directions happens on the main thread. Windows are named by label; the App keeps the
// handlers and the bookkeeping, the backend the toolkit objects.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/clock.h"
#include "qv/result.h"
#include "qv/shell/app.h"
#include "qv/shell/assets.h"
#include "qv/shell/global_shortcut.h"
#include "qv/shell/menu.h"
#include "qv/shell/notification.h"
#include "qv/shell/tray.h"
#include "qv/shell/window.h"

namespace qv::shell {

// Everything a backend needs to make a window. `scripts` are all the initialisation scripts in order: the
// page bridge first, then the plugins', then the window's own.
struct WindowSpec {
  std::string label;
  std::string title;
  Size inner_size;
  std::optional<Size> min_inner_size;
  std::string url;
  std::vector<InitScript> scripts;
  bool visible = true;
  const Icon* icon = nullptr;  // borrowed for the call; nullptr for the toolkit's default
};

struct WindowStatus {
  std::string title;
  Size inner_size;
  Point outer_position;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
};

// Everything a backend needs to make a tray. `icon` is already drawn as it is to be shown.
struct TraySpec {
  std::string id;
  Icon icon;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
};

// Hands the reply text (a JSON object the page bridge reads) back to the page that sent a message.
using PageReply = std::function<void(std::string reply)>;

// Implemented by the App.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // A message the page bridge posted, with the URL of the document that the window's top frame has
  // committed (the shell's own record, not the page's claim). `reply` must be called exactly once.
  virtual void page_message(std::string_view label, std::string_view committed_url, std::string_view message,
                            PageReply reply) = 0;
  // A new top-level document replaced the old one. From now on only the invoke key of the bridge script
  // that document started with is accepted.
  virtual void document_committed(std::string_view label, std::string_view url) = 0;
  virtual void page_load(std::string_view label, const PageLoadEvent& event) = 0;
  // Asked before each navigation, and again with `top` once a load of the top frame starts. At that
  // second question the host hands the window a new page bridge script (set_page_bridge) for the
  // document the load makes.
  virtual bool navigation(std::string_view label, const std::string& url, NavigationFrame frame) = 0;
  virtual void new_window(std::string_view label, const NewWindowRequest& request) = 0;
  virtual bool download(std::string_view label, DownloadEvent& event) = 0;
  virtual MediaDecision media(std::string_view label, const MediaRequest& request) = 0;
  // close_requested, focused, moved, resized. (destroyed is the App's own, after destroy_window.)
  virtual void window_event(std::string_view label, WindowEvent& event) = 0;
  // The local page for a request path of the asset scheme.
  virtual Result<Asset> asset(std::string_view path) = 0;
  // The product name, under which desktop notifications are sent.
  virtual std::string_view app_name() const = 0;
  // The user chose the item `id` in one of the app's menus; `label` is the window whose menu it was, empty
  // for the tray.
  virtual void menu_event(std::string_view label, std::string_view id) = 0;
  virtual void tray_event(std::string_view tray_id, const TrayEvent& event) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once by AppBuilder::build; the host outlives every later call.
  virtual void attach(BackendHost& host) = 0;
  virtual Scheduler& scheduler() = 0;
  // Runs the event loop until quit(); answers the code given to quit(). Returns at once when quit() came
  // before it.
  virtual int run_loop() = 0;
  virtual void quit(int exit_code) = 0;
  // The usable areas of the connected monitors.
  virtual std::vector<Rect> monitor_areas() const = 0;

  virtual Status create_window(const WindowSpec& spec) = 0;
  // Removes the window at once, without asking anyone.
  virtual void destroy_window(std::string_view label) = 0;
  virtual Result<WindowStatus> status(std::string_view label) const = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status minimize(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;
  virtual Status maximize(std::string_view label) = 0;
  virtual Status unmaximize(std::string_view label) = 0;
  virtual Status set_fullscreen(std::string_view label, bool on) = 0;
  virtual Status set_decorations(std::string_view label, bool on) = 0;
  virtual Status set_title(std::string_view label, std::string_view title) = 0;
  virtual Status set_inner_size(std::string_view label, Size size) = 0;
  virtual Status set_outer_position(std::string_view label, Point position) = 0;
  virtual Result<std::string> url(std::string_view label) const = 0;
  virtual Status navigate(std::string_view label, std::string_view url) = 0;
  // Replaces the page bridge script (the first of the window's scripts) for the documents created from
  // now on; the document shown keeps the script it started with. The others stay, in their order.
  virtual void set_page_bridge(std::string_view label, const InitScript& script) = 0;
  virtual Status eval(std::string_view label, std::string_view script) = 0;

  // Desktop services. Shows a notification; an error (the system's text) when no notification service
  // takes it.
  virtual Status notify(const Notification& notification) = 0;
  // Opens an absolute URL with the system's default handler for its scheme, never through a shell.
  virtual Status open_url(std::string_view url) = 0;
  // ---- menus, tray, global keys ----
  // The menu every window carries, present and later ones; replaces the one before.
  virtual Status set_app_menu(const Menu& menu) = 0;
  // Pops the menu up over the window at the pointer.
  virtual Status popup_menu(std::string_view label, const Menu& menu) = 0;
  // An item changed its text, enabled flag or check mark; menus that show it follow.
  virtual void menu_item_changed(const MenuItem& item) = 0;
  virtual Status create_tray(const TraySpec& spec) = 0;
  // Grabs the combination system-wide; `on_event` runs on the main thread for each press and release.
  // Fails with the desktop's reason when it cannot be grabbed.
  virtual Status grab_key(const Accelerator& accelerator, std::function<void(ShortcutState)> on_event) = 0;
  virtual Status ungrab_key(const Accelerator& accelerator) = 0;
};

}  // namespace qv::shell
