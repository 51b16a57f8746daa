// The App's private parts: the backend host, the window records, the page bridge's checks.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qv/shell/app.h"
#include "qv/shell/backend.h"

namespace qv::shell {

class AppCore;

namespace detail {

// Lets answers given on other threads reach the main thread while the app lives, and nothing after.
struct ReplyHub {
  std::mutex mu;
  Scheduler* scheduler = nullptr;  // null once the app is gone
  AppCore* core = nullptr;         // null once the app is gone
  std::thread::id main_thread;
};

// One call's way back to its page.
struct ReplyChannel {
  std::weak_ptr<ReplyHub> hub;
  PageReply reply;
  std::atomic<bool> answered{false};
};

// Carries item changes from any thread to the backend while the app lives, and nowhere after.
struct MenuHub {
  std::mutex mu;
  AppCore* core = nullptr;  // null once the app is gone
};

}  // namespace detail

class AppCore final : public BackendHost {
 public:
  // `first_key` is the invoke key of the first document; every later one gets a fresh key of its own.
  AppCore(Context context, std::string first_key, std::unique_ptr<Backend> backend);
  ~AppCore() override;

  void bind(App& app) { app_ = &app; }
  App& app() { return *app_; }
  Backend& backend() { return *backend_; }
  // Stops the process when called off the main thread.
  void require_main(const char* what) const;

  // ---- BackendHost ----
  void page_message(std::string_view label, std::string_view committed_url, std::string_view message,
                    PageReply reply) override;
  void document_committed(std::string_view label, std::string_view url) override;
  void page_load(std::string_view label, const PageLoadEvent& event) override;
  bool navigation(std::string_view label, const std::string& url, NavigationFrame frame) override;
  void new_window(std::string_view label, const NewWindowRequest& request) override;
  bool download(std::string_view label, DownloadEvent& event) override;
  MediaDecision media(std::string_view label, const MediaRequest& request) override;
  void window_event(std::string_view label, WindowEvent& event) override;
  Result<Asset> asset(std::string_view path) override;
  std::string_view app_name() const override { return context_.identity.product_name; }
  void menu_event(std::string_view label, std::string_view id) override;
  void tray_event(std::string_view tray_id, const TrayEvent& event) override;

  // ---- windows ----
  struct WindowRecord {
    WindowOptions options;  // handlers; the rest as created
    // Events this window's page listens to, with the page's handler ids.
    std::map<std::string, std::set<std::int64_t>, std::less<>> subscriptions;
    // The invoke key of the document shown (empty before the first commits) and the one in the bridge
    // script that the next document gets. Each top-frame load gets a fresh key, so a key that one
    // document hands on is worth nothing in the next.
    std::string document_key;
    std::string next_key;
    bool first_load = true;  // the key made with the window serves its first load
  };
  Result<Window> create_window(WindowOptions options);
  bool has_window(std::string_view label) const { return windows_.count(label) != 0; }
  // Whether `key` is the invoke key of the document that `label` shows now.
  bool document_key_is(std::string_view label, std::string_view key) const;
  std::vector<std::string> window_labels() const;
  // Asks (close_requested) and then destroys unless prevented.
  Status close_window(std::string_view label);
  Status destroy_window(std::string_view label);

  // ---- events ----
  ListenerId listen(std::string event, EventListener listener);
  void unlisten(ListenerId id);
  void emit_to_app(std::string_view event, const nlohmann::json& payload);
  // Delivers to the pages (of one window, or of all when `label` is empty) that listen to `event`.
  void emit_to_pages(std::string_view label, std::string_view event, const nlohmann::json& payload);

  // ---- plugins and lifecycle ----
  Status add_plugin(std::unique_ptr<Plugin> plugin, bool start_now);
  Plugin* plugin(std::string_view name) const;
  Status launch();
  int run(const RunEventHandler& on_event);
  void exit(int code);
  bool exit_requested() const { return exit_requested_.load(); }
  // run() went through the whole exit path, or ended with a launch that a plugin ended.
  bool ran_to_exit() const { return ran_to_exit_; }
  // Runs `task` on the main thread later, unless the app is gone by then.
  void post(std::function<void()> task);

  Context& context() { return context_; }
  Authority& authority() { return authority_; }
  std::thread::id main_thread() const { return main_thread_; }

  InvokeHandler invoke_handler;
  SetupHook setup_hook;
  WindowEventHandler window_event_handler;

  // ---- menus and trays (menu.cpp, tray.cpp) ----
  MenuEventHandler menu_event_handler;
  std::map<std::string, TrayEventHandler, std::less<>> tray_handlers;
  // How menu items changed on any thread reach the backend on the main thread.
  std::shared_ptr<detail::MenuHub> menu_hub;

 private:
  // Held only here; posted tasks hold it weakly and are dropped once the app is destroyed.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  // The shell's own page commands ("plugin:app|name", "plugin:event|listen", "plugin:window|title", ...).
  void core_command(Invocation& call, std::string_view plugin, std::string_view command);
  void event_command(Invocation& call, std::string_view command);
  void window_command(Invocation& call, std::string_view command);
  void dispatch(Invocation& call);
  // A key no page can guess, never used before; stops the process when the system's random source fails.
  std::string fresh_key();
  // The top-frame bridge script carrying `key`.
  static InitScript top_bridge_script(std::string_view key);
  // The page bridge with `key`, then the plugins' page scripts in the order the context names them.
  std::vector<InitScript> page_scripts(std::string_view key) const;
  // A load of a new top-frame document started: its bridge gets a fresh key.
  void renew_key(std::string_view label);

  App* app_ = nullptr;
  Context context_;
  std::string first_key_;  // consumed by the first fresh_key()
  Authority authority_;
  std::unique_ptr<Backend> backend_;
  std::thread::id main_thread_;
  std::shared_ptr<detail::ReplyHub> reply_hub_;

  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::map<std::string, WindowRecord, std::less<>> windows_;

  struct Listener {
    std::string event;
    EventListener fn;
  };
  std::map<ListenerId, Listener> listeners_;
  ListenerId next_listener_ = 1;

  bool launched_ = false;
  bool ended_before_setup_ = false;
  Status launch_result_;
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
  bool ran_to_exit_ = false;
};

// Invoke keys are this many bytes from the secure source, base64url: keys no page can guess.
inline constexpr std::size_t kInvokeKeyBytes = 32;

// The reply texts the page bridge reads.
std::string reply_text(const Result<nlohmann::json>& result);

// The scripts compiled from src/*.js.
namespace scripts {
extern const std::string_view kPageBridge;
extern const std::string_view kFrameBridge;
}  // namespace scripts

// The invoke key as the page bridge script of a window carries it; nullopt when the script holds none.
// (The headless backend plays a page that knows its key this way.)
std::optional<std::string> invoke_key_in_script(std::string_view bridge_script);

// Labels and event names travel into scripts and file keys, so they keep to letters, digits, "-", "/",
// ":" and "_".
bool plain_name(std::string_view s);

// Event names that hold "://" ("deep-link://new-url") belong to the shell and its plugins: pages may
// listen to them but not emit them.
bool reserved_event(std::string_view name);

// Same origin for the bridge's purposes: two URLs of the asset scheme, or two URLs whose tuple origins
// (scheme, host, port) are equal. Opaque origins equal nothing.
bool same_document_origin(std::string_view a, std::string_view b);

}  // namespace qv::shell
