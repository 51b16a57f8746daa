// The in-memory backend for tests: no display, no web engine, fully deterministic. Windows are records a
// test reads back; pages are driven by the test (navigations, loads, bridge calls, downloads, capture
// requests, the user's close and focus). The event loop is a qv::ManualScheduler owned by the test.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv/manual_scheduler.h"
#include "qv/shell/backend.h"

namespace qv::shell {

struct HeadlessWindow {
  std::string label;
  std::string title;
  Size inner_size;
  std::optional<Size> min_inner_size;
  Point position;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool has_icon = false;
  std::string url;            // what the web view reports: the address being loaded, else the document's
  std::string committed_url;  // the document shown; empty before the first load finishes
  bool loading = false;
  std::vector<InitScript> scripts;  // every initialisation script, page bridge first, for the next document
  std::string page_key;             // the invoke key in the bridge the shown document started with
  std::vector<std::string> evaluated;  // every script evaluated in the page, in order
  std::vector<PageLoadEvent> loads;    // every page-load event delivered, in order
};

// What a page's bridge call got back.
struct CallAnswer {
  bool answered = false;
  bool ok = false;
  nlohmann::json value;  // when ok
  std::string error;     // when not ok
};

// A call as a page makes it. Unset fields take what the shell's own bridge script would send from the
// window's current document.
struct PageCall {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::optional<std::string> key;   // default: the key the shown document got in its bridge script
  std::optional<std::string> href;  // the calling document's URL; default: the committed document's
  bool top = true;                  // false: the call comes from a sub-frame
  std::optional<std::string> raw;   // send this text as the message instead
};

class HeadlessBackend final : public Backend {
 public:
  // `scheduler` is borrowed and must outlive the backend.
  explicit HeadlessBackend(ManualScheduler& scheduler);
  ~HeadlessBackend() override;

  // ---- reading back ----
  const HeadlessWindow* window(std::string_view label) const;
  std::vector<std::string> labels() const;
  // Labels of windows destroyed so far, in order.
  const std::vector<std::string>& destroyed() const { return destroyed_; }
  // How many capture requests ended in the user being asked.
  int media_prompts() const { return media_prompts_; }

  // ---- driving the page and the user ----
  // A navigation the page starts in its top frame (a link, a location change), asked of the navigation
  // handler first without naming the frame, as the engine does, and again as a top-frame load once it
  // starts. When allowed both times the load starts; answers whether it was allowed.
  bool page_navigate(std::string_view label, std::string_view url);
  // A navigation of one of the page's sub-frames: asked of the navigation handler without naming the
  // frame; answers whether it was allowed. The window's document stays.
  bool frame_navigate(std::string_view label, std::string_view url);
  // The loading document commits and its load finishes.
  void finish_load(std::string_view label);
  // The load fails: the old document stays; the load still reports finished, with the failed address.
  void fail_load(std::string_view label);
  // Loads `url` as the window's document at once (navigation asked, started, committed, finished).
  bool load_page(std::string_view label, std::string_view url);
  // Loads `url` as the window's document without asking the navigation handler (started, committed,
  // finished): a document the policy would keep out, for tests of what it could do there.
  void force_page(std::string_view label, std::string_view url);
  // A bridge call; answers arrive through the main loop, so the CallAnswer fills in when the answer has
  // been given (synchronous commands: at once).
  std::shared_ptr<const CallAnswer> page_invoke(std::string_view label, PageCall call);
  // The user clicks the close button.
  void user_close(std::string_view label);
  // The window manager gives (or takes) the focus.
  void user_focus(std::string_view label, bool focused);
  void user_move(std::string_view label, Point position);
  void user_resize(std::string_view label, Size size);
  void page_new_window(std::string_view label, std::string_view url);
  // A download starts: answers whether it goes on and the destination the handler settled on.
  struct DownloadStart {
    bool go_on = false;
    std::filesystem::path destination;
  };
  DownloadStart start_download(std::string_view label, std::string_view url, std::string_view suggested_name,
                               const std::filesystem::path& proposed);
  bool download_progress(std::string_view label, std::string_view url, std::uint64_t received,
                         std::uint64_t total);
  void finish_download(std::string_view label, std::string_view url, const std::filesystem::path& destination,
                       bool success);
  // A capture request for these devices from the window's page; answers the combined decision.
  MediaDecision request_media(std::string_view label, const std::vector<MediaKind>& kinds);
  // What the asset scheme serves for a URL of it.
  Result<Asset> fetch(std::string_view url);
  void set_monitors(std::vector<Rect> areas) { monitors_ = std::move(areas); }

  // ---- desktop services ----
  // Every notification shown and every URL handed to the opener, in order (failed ones included).
  const std::vector<Notification>& notifications() const { return notifications_; }
  const std::vector<std::string>& opened_urls() const { return opened_urls_; }
  // Later calls fail with this text (as when no notification service runs, no handler takes a URL);
  // nullopt: they succeed again.
  void set_notify_error(std::optional<std::string> error) { notify_error_ = std::move(error); }
  void set_open_error(std::optional<std::string> error) { open_error_ = std::move(error); }
  // ---- menus, tray, global keys ----
  // The app menu installed last; nothing before one is.
  const std::optional<Menu>& app_menu() const { return app_menu_; }
  // Every popup shown, in order, with the window it was shown over.
  struct Popup {
    std::string label;
    Menu menu;
  };
  const std::vector<Popup>& popups() const { return popups_; }
  // Makes later popups fail with `reason` (empty: they work again).
  void fail_popups(std::string reason) { popup_failure_ = std::move(reason); }
  const TraySpec* tray(std::string_view id) const;
  // How many item changes reached the backend (on the main thread).
  int item_changes() const { return item_changes_; }
  // The user chooses the item `id` in a menu of window `label` (empty: the tray's menu).
  void choose_menu_item(std::string_view label, std::string_view id);
  void tray_input(std::string_view tray_id, const TrayEvent& event);
  // Combinations grabbed now.
  std::vector<Accelerator> grabbed_keys() const;
  // Another program holds the combination, so grabbing it fails.
  void hold_key_elsewhere(const Accelerator& accelerator) { held_elsewhere_.push_back(accelerator); }
  // The user presses and releases the combination; false when nobody grabbed it.
  bool press_key(const Accelerator& accelerator);

  // ---- Backend ----
  void attach(BackendHost& host) override { host_ = &host; }
  Scheduler& scheduler() override { return scheduler_; }
  int run_loop() override;
  void quit(int exit_code) override;
  std::vector<Rect> monitor_areas() const override { return monitors_; }
  Status create_window(const WindowSpec& spec) override;
  void destroy_window(std::string_view label) override;
  Result<WindowStatus> status(std::string_view label) const override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status minimize(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status maximize(std::string_view label) override;
  Status unmaximize(std::string_view label) override;
  Status set_fullscreen(std::string_view label, bool on) override;
  Status set_decorations(std::string_view label, bool on) override;
  Status set_title(std::string_view label, std::string_view title) override;
  Status set_inner_size(std::string_view label, Size size) override;
  Status set_outer_position(std::string_view label, Point position) override;
  Result<std::string> url(std::string_view label) const override;
  Status navigate(std::string_view label, std::string_view url) override;
  Status eval(std::string_view label, std::string_view script) override;
  void set_page_bridge(std::string_view label, const InitScript& script) override;
  Status notify(const Notification& notification) override;
  Status open_url(std::string_view url) override;
  Status set_app_menu(const Menu& menu) override;
  Status popup_menu(std::string_view label, const Menu& menu) override;
  void menu_item_changed(const MenuItem& item) override;
  Status create_tray(const TraySpec& spec) override;
  Status grab_key(const Accelerator& accelerator, std::function<void(ShortcutState)> on_event) override;
  Status ungrab_key(const Accelerator& accelerator) override;

 private:
  HeadlessWindow* find(std::string_view label);
  const HeadlessWindow* find(std::string_view label) const;
  bool start_navigation(HeadlessWindow& w, std::string_view url);
  void move_focus(std::string_view label, bool focused);

  ManualScheduler& scheduler_;
  BackendHost* host_ = nullptr;
  std::map<std::string, HeadlessWindow, std::less<>> windows_;
  std::vector<std::string> destroyed_;
  std::vector<Rect> monitors_{Rect{{0, 0}, {1920, 1080}}};
  bool quit_ = false;
  int exit_code_ = 0;
  int media_prompts_ = 0;
  std::vector<Notification> notifications_;
  std::vector<std::string> opened_urls_;
  std::optional<std::string> notify_error_;
  std::optional<std::string> open_error_;
  std::optional<Menu> app_menu_;
  std::vector<Popup> popups_;
  std::string popup_failure_;
  std::map<std::string, TraySpec, std::less<>> trays_;
  int item_changes_ = 0;
  std::map<Accelerator, std::function<void(ShortcutState)>> grabs_;
  std::vector<Accelerator> held_elsewhere_;
  // Work posted to the test's scheduler runs only while the backend lives (the scheduler outlives it).
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qv::shell
