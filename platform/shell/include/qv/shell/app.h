// The web-view application shell: an app built from a context (identity, local pages, permission tables)
// and an ordered chain of plugins, run on one main thread by a backend (GTK/WebKitGTK in the programs, an
// in-memory one in tests). Pages reach the app only through the page bridge (see docs/page-bridge.md):
// every call is checked against the invoke key and the Authority before the app's dispatcher sees it.
//
// Threads: everything here runs on the main thread (the thread that built the app), except post(),
// exit(), scheduler(), the state registry and authority(), which any thread may use. A call made from
// another thread stops the process with a message naming it, since it would race the toolkit.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv/clock.h"
#include "qv/http.h"
#include "qv/result.h"
#include "qv/shell/acl.h"
#include "qv/shell/assets.h"
#include "qv/shell/invoke.h"
#include "qv/shell/window.h"

namespace qv::shell {

// The shell's own version, answered by "plugin:app|shell_version".
inline constexpr std::string_view kShellVersion = "1.0.0";
// The name of the page bridge in the context's list of page scripts.
inline constexpr std::string_view kCorePageScript = "core";
// The name of the page bridge's global object on `window`, for scripts that the app adds to its pages.
inline constexpr std::string_view kPageBridgeGlobal = "__QV__";

struct AppIdentity {
  std::string product_name;  // "Qel Vesk"
  std::string version;       // "0.3.5"
  std::string identifier;    // bundle identifier; names the configuration folder and the instance lock
};

// Raw pixels, rows from the top, 4 bytes a pixel (R, G, B, A, not premultiplied).
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// What the app tells the shell about itself. The shell owns it from build() on.
struct Context {
  AppIdentity identity;
  AssetResolver assets;                                   // serves the local pages
  Manifests manifests;                                    // "__app-acl__" and shell_manifests()
  AllowList allow_list;                                   // the static grants
  std::map<std::string, nlohmann::json> plugin_settings;  // plugin name -> its settings
  std::optional<Icon> default_window_icon;                // for windows given none
  // The global page scripts every window runs, in order, by name: "core" is the page bridge (always
  // first, whether named or not), any other name the page script of the plugin of that name (nothing
  // when the app has no such plugin). Empty: the bridge, then every plugin's script in plugin order.
  std::vector<std::string> page_scripts;
};

// A plugin: a named part started in order before the setup hook. Every hook runs on the main thread.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs once: for plugins given to the builder in their order before the setup hook, for a plugin added
  // to a running app when it is added. An error stops the start (the app does not run). A plugin may call
  // app.exit() here to end the process before any window exists (the single-instance guard does).
  virtual Status start(App& app) {
    (void)app;
    return {};
  }
  // Script run at the start of every top-frame document after the page bridge (so it may add a member to
  // the bridge's global); empty for none. Taken when a window is created.
  virtual std::string page_script() const { return {}; }
  virtual void window_created(App& app, Window window) {
    (void)app;
    (void)window;
  }
  // Runs before the app's window-event handler.
  virtual void window_event(App& app, Window window, WindowEvent& event) {
    (void)app;
    (void)window;
    (void)event;
  }
  // The event loop has ended; the windows still exist.
  virtual void exiting(App& app) { (void)app; }
  // Page commands "plugin:<name>|<command>" that passed the permission check; false when unknown.
  virtual bool command(Invocation& call) {
    (void)call;
    return false;
  }
};

struct RunEvent {
  enum class Kind { exit };  // the event loop has ended and the process is about to end
  Kind kind = Kind::exit;
  int exit_code = 0;
};

using SetupHook = std::function<Status(App&)>;
using WindowEventHandler = std::function<void(Window, WindowEvent&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;
using EventListener = std::function<void(const nlohmann::json& payload)>;
using ListenerId = std::uint64_t;

class Backend;           // qv/shell/backend.h
class AppCore;           // the app's private parts
struct Relaunch;         // qv/shell/relaunch.h
struct InstalledUpdate;  // qv/shell/update_client.h
namespace detail {
class TaskPool;  // src/tasks.cpp
}  // namespace detail

class AppBuilder {
 public:
  // A builder with a fresh invoke key from the system's secure random source; the key is never stored,
  // logged or shown. Fails only when the random source fails.
  static Result<AppBuilder> make_default();

  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;
  ~AppBuilder();

  // Plugins start in the order they are added.
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_window_event(WindowEventHandler handler);

  // Builds the app on the calling thread, which becomes its main thread. Fails on a missing backend or two
  // plugins of one name.
  Result<std::unique_ptr<App>> build(Context context, std::unique_ptr<Backend> backend) &&;

 private:
  AppBuilder();
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppIdentity& identity() const;
  // Settings of one plugin from the context; nullptr when it has none.
  const nlohmann::json* plugin_settings(std::string_view plugin) const;
  // The icon of windows given none, when the context has one.
  const std::optional<Icon>& default_window_icon() const;
  // $XDG_CONFIG_HOME/<identifier>: the app's configuration folder (not created here).
  std::filesystem::path config_dir() const;

  Scheduler& scheduler() const;
  // Runs `task` on the main thread soon. Any thread.
  void post(std::function<void()> task) const;
  bool on_main_thread() const;

  // State objects, one per type, found by type. manage() keeps the first object registered for a type and
  // answers false (dropping the new one) when there was one. Any thread.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  // nullptr when no object of type T is registered.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T)));
  }
  // Stops the process with a message naming the type when none is registered.
  template <class T>
  std::shared_ptr<T> expect_state() const {
    auto s = state<T>();
    if (!s) missing_state(typeid(T));
    return s;
  }

  // Creates a window, its web view and first page. Fails for a label already in use or an empty label.
  Result<Window> create_window(WindowOptions options);
  std::optional<Window> get_window(std::string_view label);
  std::vector<std::string> window_labels() const;

  // The permission tables. Any thread.
  Authority& authority();
  Status add_capability(const Capability& capability) { return authority().add_capability(capability); }

  // App-side listeners of events that pages emit (plugin:event|emit, emit_to) and that the app emits.
  ListenerId listen(std::string event, EventListener listener);
  void unlisten(ListenerId id);
  // To the app's listeners and to every page listening to `event`.
  void emit(std::string_view event, const nlohmann::json& payload);

  // Adds and starts a plugin in the running app. Fails when one of that name is there or start fails.
  Status add_plugin(std::unique_ptr<Plugin> plugin);
  Plugin* plugin(std::string_view name) const;

  // Starts the plugins in order, then calls the setup hook, once. run() calls it when it has not run;
  // tests of the headless backend call it directly and then drive the app.
  Status launch();
  // launch(), then the event loop until exit(); then the plugins' exiting() and `on_event` with the exit
  // event. Answers the exit code. A failed launch prints one line to standard error and answers 1.
  int run(RunEventHandler on_event = nullptr);
  // Ends the event loop with `code`. Any thread.
  void exit(int code);
  bool exit_requested() const;

  // Leaves through the exit path (the loop ends with 0, the plugins' exiting() and the run-event handler
  // run) and, once the app is destroyed, starts the program's executable again with the arguments it was
  // started with. The executable is the file the process was started from, so a bundle replaced in the
  // meantime starts in its new version; the app is destroyed first, so its single-instance guard is free
  // for the new process. Only an app whose run() ended restarts. Any thread.
  void restart();
  // restart() after an update was swapped in: the new bundle's program (Updater::program_for(), not
  // necessarily the file this process was started from) starts on probation (update_probation.h),
  // this process waiting for it, with everything else of the app gone, once the app is destroyed. Once it
  // has shown that it runs the old bundle is removed; when it cannot start, never comes up or dies within
  // the probation, the old bundle is put back, the version is remembered as one that does not start here
  // and the old program starts instead, so an app still runs. Any thread.
  void restart(InstalledUpdate installed);
  // restart() with the program `program` in place of the file this process was started from (empty: that
  // file) and the environment entry `env` ("NAME=value") added for the new process.
  void restart_with(std::filesystem::path program, std::string env);
  bool restart_requested() const;

  // ---- work off the main thread (the asynchronous runtime) ----
  // Runs `work` on a thread of its own. Any thread. Destroying the app cancels stop_token() and then waits
  // for every running task, so a task must not wait on the main thread; nothing starts after that.
  void spawn(std::function<void()> work);
  // Waits `delay` on the scheduler's clock, then spawns `work`. Any thread.
  void spawn_after(Duration delay, std::function<void()> work);
  // Runs `task` on the main thread once `delay` has passed on the scheduler's clock, unless the app has
  // begun to end by then. Any thread.
  void post_after(Duration delay, std::function<void()> task);
  // Cancelled when the app begins to end: long network work of tasks passes it on, so ending the app
  // does not wait for a transfer.
  http::CancelPtr stop_token() const;

  // The app's internals, for the shell's own parts (backends, plugins); product code has no use for it.
  AppCore& core() { return *core_; }

 private:
  friend class AppBuilder;
  explicit App(std::unique_ptr<AppCore> core);
  bool manage_erased(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_erased(std::type_index type) const;
  [[noreturn]] void missing_state(std::type_index type) const;

  std::unique_ptr<AppCore> core_;
  std::shared_ptr<detail::TaskPool> tasks_;
  std::shared_ptr<const Relaunch> own_launch_;  // as the process was started
  std::atomic<bool> restart_requested_{false};
  std::shared_ptr<InstalledUpdate> installed_;  // under state_mu_
  std::filesystem::path restart_program_;       // under state_mu_
  std::string restart_env_;                     // under state_mu_
  mutable std::mutex state_mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace qv::shell
