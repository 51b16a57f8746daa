/*
 * Builds an app from its context, plugins, hooks and backend, runs it, and carries out a requested
 * restart once it is torn down. The builder hands its parts to a core, which owns the windows,
 * plugins, listeners and backend; App and Window are thin fronts that forward to that core. Launch
 * starts the plugins in order and then calls the setup hook, and run adds the main loop and the
 * exit notices. Backend events come in by window label and go to the plugins before the app's own
 * handler. Most window and event work is tied to the thread that made the core, and a call from
 * elsewhere aborts.
 */
#include "qv/shell/app.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app_core.h"
#include "qv/crypto.h"
#include "qv/log.h"
#include "qv/shell/backend.h"
#include "qv/shell/relaunch.h"
#include "qv/shell/update_client.h"
#include "qv/shell/update_probation.h"
#include "qv/xdg.h"
#include "tasks.h"

namespace qv::shell {

namespace {

// Falls back to the raw type name if demangling fails. The demangled buffer comes from malloc, so
// it is released with free, which also accepts the null of a failed call.
std::string type_name(std::type_index type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

Status no_window(std::string_view label) {
  return fail("janela não existe: " + std::string(label));
}

// Starts the program again once the app is gone. After an update the new program is on probation: until
// it shows that it runs the old bundle stays, and a new program that cannot start, never comes up or dies
// in its first seconds puts it back and the old program starts instead, so an app still runs.
void start_again(const Relaunch& program, InstalledUpdate* installed, const std::string& env) {
  // Without an update there is nothing to put back, so a failed start is only logged. The
  // environment text is used on this path alone.
  if (!installed) {
    if (auto started = start_detached(program, env); !started)
      log_line("shell", "reinício: " + started.error());
    return;
  }
  auto probation = UpdateProbation::start(program, *installed);
  if (probation) {
    probation->finish("atualização");
    return;
  }
  const Status back = roll_back(*installed, "atualização");
  log_failed_start("atualização", *installed, probation.error(), back, back.ok());
  // If the old bundle could not be put back, there is no previous program to start.
  if (!back) return;
  if (auto again = start_previous(program, *installed); !again)
    log_line("shell", "reinício: " + again.error());
}

}  // namespace

// Compares ASCII ranges directly, so the locale has no say. It leaves out "*" and "?", so a window
// label can never contain a character that glob patterns treat as a wildcard.
bool plain_name(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

bool reserved_event(std::string_view name) {
  return name.find("://") != std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------------------
// AppBuilder

struct AppBuilder::Parts {
  // Empty unless the builder came from make_default; build refuses an empty key.
  std::string invoke_key;
  std::vector<std::unique_ptr<Plugin>> plugins;
  InvokeHandler invoke_handler;
  SetupHook setup;
  WindowEventHandler window_event;
};

AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;
AppBuilder::~AppBuilder() = default;

// The random bytes are drawn before the builder exists, so a failing random source yields an error
// and never a builder with a weak or missing key.
Result<AppBuilder> AppBuilder::make_default() {
  auto bytes = crypto::random_bytes(kInvokeKeyBytes);
  if (!bytes) return fail("fonte aleatória do sistema falhou: " + bytes.error());
  AppBuilder builder;
  builder.parts_->invoke_key = crypto::base64url_encode(*bytes);
  return builder;
}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  parts_->invoke_handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  parts_->window_event = std::move(handler);
  return *this;
}

// Consumes the builder: key, hooks and plugins are moved out, so it can be called only on an
// rvalue and not usefully twice. A moved-from builder has no parts and is refused by the second
// check.
Result<std::unique_ptr<App>> AppBuilder::build(Context context, std::unique_ptr<Backend> backend) && {
  if (!backend) return fail("app sem backend");
  if (!parts_ || parts_->invoke_key.empty()) return fail("app sem chave de chamada");
  auto core =
      std::make_unique<AppCore>(std::move(context), std::move(parts_->invoke_key), std::move(backend));
  core->invoke_handler = std::move(parts_->invoke_handler);
  core->setup_hook = std::move(parts_->setup);
  core->window_event_handler = std::move(parts_->window_event);
  for (auto& p : parts_->plugins) {
    if (!p) return fail("plugin nulo");
    // Only registers the plugin. Starting needs the App, which does not exist until the loop is
    // done, so the start waits for launch. The order of registration is also the order of starting
    // and of event delivery.
    auto added = core->add_plugin(std::move(p), false);
    if (!added) return fail(added.error());
  }
  std::unique_ptr<App> app(new App(std::move(core)));
  app->core().bind(*app);
  return app;
}

// ---------------------------------------------------------------------------------------------------------
// App

App::App(std::unique_ptr<AppCore> core)
    : core_(std::move(core)),
      tasks_(detail::make_task_pool()),
      own_launch_(std::make_shared<const Relaunch>(read_own_launch())) {}

App::~App() {
  // Tasks may still read state objects and post to the app: they end first.
  detail::stop_task_pool(*tasks_);
  // Read before the core goes away. A run whose launch failed never sets ran_to_exit, so a restart
  // asked for during a failed start does not start the program again.
  const bool relaunch = restart_requested_ && core_->ran_to_exit();
  std::shared_ptr<InstalledUpdate> installed;
  Relaunch launch = *own_launch_;
  std::string env;
  {
    std::lock_guard lock(state_mu_);
    // The state objects are dropped before the core, so plugins that are destroyed with the core
    // can no longer look them up.
    states_.clear();
    installed = std::move(installed_);
    // An empty path means that no other program was named, and the app's own executable is started
    // again.
    if (!restart_program_.empty()) launch.executable = std::move(restart_program_);
    env = std::move(restart_env_);
  }
  // The single-instance guard goes with the plugins here, before the new process looks for it.
  core_.reset();
  if (relaunch) {
    start_again(launch, installed.get(), env);
  } else if (installed) {
    // Nothing starts now, and the next start runs the new version.
    keep_installed(*installed);
  }
}

// The program and environment are stored before the restart is requested, and the lock is released
// first, so restart runs without holding it. Both values are used only by the destructor.
void App::restart_with(std::filesystem::path program, std::string env) {
  {
    std::lock_guard lock(state_mu_);
    restart_program_ = std::move(program);
    restart_env_ = std::move(env);
  }
  restart();
}

// Keeps the installed update for the destructor, which starts it on probation, or just keeps it if
// the app ends without a restart.
void App::restart(InstalledUpdate installed) {
  {
    std::lock_guard lock(state_mu_);
    installed_ = std::make_shared<InstalledUpdate>(std::move(installed));
  }
  restart();
}

const AppIdentity& App::identity() const {
  return core_->context().identity;
}

// The pointer leads into the context that the core owns, so it must not be kept beyond the app.
// Null means that the plugin has no settings.
const nlohmann::json* App::plugin_settings(std::string_view plugin) const {
  auto& settings = core_->context().plugin_settings;
  auto it = settings.find(std::string(plugin));
  return it == settings.end() ? nullptr : &it->second;
}

const std::optional<Icon>& App::default_window_icon() const {
  return core_->context().default_window_icon;
}

std::filesystem::path App::config_dir() const {
  return xdg::config_home() / identity().identifier;
}

Scheduler& App::scheduler() const {
  return core_->backend().scheduler();
}
void App::post(std::function<void()> task) const {
  core_->post(std::move(task));
}
bool App::on_main_thread() const {
  return std::this_thread::get_id() == core_->main_thread();
}

// One object per type: a second one of the same type is refused with false and the first stays in
// place.
bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mu_);
  return states_.emplace(type, std::move(value)).second;
}

// Hands out shared ownership, so the object survives its removal from the map for as long as the
// caller holds it.
std::shared_ptr<void> App::state_erased(std::type_index type) const {
  std::lock_guard lock(state_mu_);
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

// Does not return: a state that was never registered is treated as a programming error and ends
// the process, with the type's name on stderr.
void App::missing_state(std::type_index type) const {
  std::fprintf(stderr, "shell: estado não registrado: %s\n", type_name(type).c_str());
  std::abort();
}

Result<Window> App::create_window(WindowOptions options) {
  return core_->create_window(std::move(options));
}

// The result is a handle made of the app and a label, not the window itself. It may outlive the
// window, so the Window methods look the label up again at each call.
std::optional<Window> App::get_window(std::string_view label) {
  core_->require_main("get_window");
  if (!core_->has_window(label)) return std::nullopt;
  return Window(*this, std::string(label));
}

std::vector<std::string> App::window_labels() const {
  return core_->window_labels();
}

Authority& App::authority() {
  return core_->authority();
}

ListenerId App::listen(std::string event, EventListener listener) {
  return core_->listen(std::move(event), std::move(listener));
}
void App::unlisten(ListenerId id) {
  core_->unlisten(id);
}

void App::emit(std::string_view event, const nlohmann::json& payload) {
  core_->require_main("emit");
  core_->emit_to_app(event, payload);
  // The empty label means every window; the app's own listeners have been served before the pages.
  core_->emit_to_pages({}, event, payload);
}

// Unlike plugins given to the builder, one added here is started at once.
Status App::add_plugin(std::unique_ptr<Plugin> plugin) {
  core_->require_main("add_plugin");
  if (!plugin) return fail("plugin nulo");
  return core_->add_plugin(std::move(plugin), true);
}

Plugin* App::plugin(std::string_view name) const {
  return core_->plugin(name);
}

Status App::launch() {
  return core_->launch();
}
int App::run(RunEventHandler on_event) {
  return core_->run(on_event);
}
void App::exit(int code) {
  core_->exit(code);
}
bool App::exit_requested() const {
  return core_->exit_requested();
}

// ---------------------------------------------------------------------------------------------------------
// Window

namespace {

// The text names the calling method in the abort message if the thread is wrong.
AppCore& core_of(App& app, const char* what) {
  app.core().require_main(what);
  return app.core();
}

// Asks the backend directly, without with_window's lookup, so the error for an unknown label is
// the backend's own.
Result<WindowStatus> status_of(App& app, std::string_view label, const char* what) {
  return core_of(app, what).backend().status(label);
}

// Common path of the window commands: check the thread, check that the label still exists, then
// run the command on the backend. A window that is gone gives an error, while a wrong thread
// aborts.
template <class F>
Status with_window(App& app, std::string_view label, const char* what, F&& f) {
  AppCore& core = core_of(app, what);
  if (!core.has_window(label)) return no_window(label);
  return f(core.backend());
}

}  // namespace

Status Window::show() const {
  return with_window(*app_, label_, "show", [&](Backend& b) { return b.show(label_); });
}
Status Window::hide() const {
  return with_window(*app_, label_, "hide", [&](Backend& b) { return b.hide(label_); });
}
Status Window::minimize() const {
  return with_window(*app_, label_, "minimize", [&](Backend& b) { return b.minimize(label_); });
}
Status Window::unminimize() const {
  return with_window(*app_, label_, "unminimize", [&](Backend& b) { return b.unminimize(label_); });
}
Status Window::set_focus() const {
  return with_window(*app_, label_, "set_focus", [&](Backend& b) { return b.set_focus(label_); });
}
Status Window::maximize() const {
  return with_window(*app_, label_, "maximize", [&](Backend& b) { return b.maximize(label_); });
}
Status Window::unmaximize() const {
  return with_window(*app_, label_, "unmaximize", [&](Backend& b) { return b.unmaximize(label_); });
}
Status Window::set_fullscreen(bool on) const {
  return with_window(*app_, label_, "set_fullscreen",
                     [&](Backend& b) { return b.set_fullscreen(label_, on); });
}
Status Window::set_decorations(bool on) const {
  return with_window(*app_, label_, "set_decorations",
                     [&](Backend& b) { return b.set_decorations(label_, on); });
}
// A request rather than an order: plugins and the app's handler can prevent it, and the result is
// still success if they do.
Status Window::close() const {
  return core_of(*app_, "close").close_window(label_);
}
// Sends no close request, so nothing can prevent it; plugins and the handler are told only once
// the window is gone.
Status Window::destroy() const {
  return core_of(*app_, "destroy").destroy_window(label_);
}

Result<bool> Window::is_visible() const {
  auto s = status_of(*app_, label_, "is_visible");
  if (!s) return fail(s.error());
  return s->visible;
}
Result<bool> Window::is_focused() const {
  auto s = status_of(*app_, label_, "is_focused");
  if (!s) return fail(s.error());
  return s->focused;
}
Result<bool> Window::is_minimized() const {
  auto s = status_of(*app_, label_, "is_minimized");
  if (!s) return fail(s.error());
  return s->minimized;
}
Result<bool> Window::is_maximized() const {
  auto s = status_of(*app_, label_, "is_maximized");
  if (!s) return fail(s.error());
  return s->maximized;
}
Result<bool> Window::is_fullscreen() const {
  auto s = status_of(*app_, label_, "is_fullscreen");
  if (!s) return fail(s.error());
  return s->fullscreen;
}
Result<bool> Window::is_decorated() const {
  auto s = status_of(*app_, label_, "is_decorated");
  if (!s) return fail(s.error());
  return s->decorated;
}
Result<std::string> Window::title() const {
  auto s = status_of(*app_, label_, "title");
  if (!s) return fail(s.error());
  return s->title;
}
Status Window::set_title(std::string_view title) const {
  return with_window(*app_, label_, "set_title", [&](Backend& b) { return b.set_title(label_, title); });
}
Result<Size> Window::inner_size() const {
  auto s = status_of(*app_, label_, "inner_size");
  if (!s) return fail(s.error());
  return s->inner_size;
}
Status Window::set_inner_size(Size size) const {
  // Zero and negative sizes are refused before the backend sees them, the same limit that
  // create_window applies.
  if (size.width < 1 || size.height < 1) return fail("tamanho inválido");
  return with_window(*app_, label_, "set_inner_size",
                     [&](Backend& b) { return b.set_inner_size(label_, size); });
}
Result<Point> Window::outer_position() const {
  auto s = status_of(*app_, label_, "outer_position");
  if (!s) return fail(s.error());
  return s->outer_position;
}
Status Window::set_outer_position(Point position) const {
  return with_window(*app_, label_, "set_outer_position",
                     [&](Backend& b) { return b.set_outer_position(label_, position); });
}
Result<std::string> Window::url() const {
  return core_of(*app_, "url").backend().url(label_);
}
Status Window::navigate(std::string_view url) const {
  return with_window(*app_, label_, "navigate", [&](Backend& b) { return b.navigate(label_, url); });
}
Status Window::eval(std::string_view script) const {
  return with_window(*app_, label_, "eval", [&](Backend& b) { return b.eval(label_, script); });
}
// Reaches only the page in this window, not the app's own listeners. It succeeds even if the page
// has not subscribed to the event.
Status Window::emit(std::string_view event, const nlohmann::json& payload) const {
  AppCore& core = core_of(*app_, "emit");
  if (!core.has_window(label_)) return no_window(label_);
  core.emit_to_pages(label_, event, payload);
  return {};
}

// Rectangles that only share an edge do not intersect: with one covering x from 0 to 100 and the
// next starting at 100, the test 100 < 100 fails. Both axes must overlap.
bool intersects(const Rect& a, const Rect& b) {
  return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
         a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

// ---------------------------------------------------------------------------------------------------------
// AppCore: lifecycle, windows, events, plugins

AppCore::AppCore(Context context, std::string first_key, std::unique_ptr<Backend> backend)
    : context_(std::move(context)),
      first_key_(std::move(first_key)),
      authority_(context_.manifests, std::move(context_.allow_list)),
      backend_(std::move(backend)),
      main_thread_(std::this_thread::get_id()),
      reply_hub_(std::make_shared<detail::ReplyHub>()) {
  menu_hub = std::make_shared<detail::MenuHub>();
  menu_hub->core = this;
  reply_hub_->scheduler = &backend_->scheduler();
  reply_hub_->core = this;
  reply_hub_->main_thread = main_thread_;
  // Attached last, so that the backend receives a core whose hubs are already filled in.
  backend_->attach(*this);
}

// Has to run on the main thread, since window_labels aborts elsewhere. It talks to the backend
// directly instead of through destroy_window, so this code sends no destroyed events of its own to
// plugins or the handler.
AppCore::~AppCore() {
  // Goes first: tasks still queued by post find the flag gone and do nothing.
  alive_.reset();
  {
    // The hubs are shared and may outlive the core. Clearing their pointers under their own mutex
    // means that a holder who locks it sees either a live core or null.
    std::lock_guard lock(reply_hub_->mu);
    reply_hub_->scheduler = nullptr;
    reply_hub_->core = nullptr;
  }
  {
    std::lock_guard lock(menu_hub->mu);
    menu_hub->core = nullptr;
  }
  // Windows go before the backend; plugins after them, since a window's end may still reach a plugin.
  for (const std::string& label : window_labels()) backend_->destroy_window(label);
  windows_.clear();
  plugins_.clear();
}

void AppCore::require_main(const char* what) const {
  if (std::this_thread::get_id() == main_thread_) return;
  std::fprintf(stderr, "shell: %s chamado fora da thread principal\n", what);
  std::abort();
}

void AppCore::post(std::function<void()> task) {
  // The scheduler may outlive the app (it belongs to whoever made the backend): a task that was still
  // queued when the app went away must not reach it.
  backend_->scheduler().post([alive = std::weak_ptr<const bool>(alive_), task = std::move(task)] {
    if (alive.lock()) task();
  });
}

std::vector<std::string> AppCore::window_labels() const {
  require_main("window_labels");
  std::vector<std::string> out;
  for (const auto& [label, record] : windows_) out.push_back(label);
  return out;
}

// Registers the window, has the backend create it hidden, lets each plugin see it, and shows it
// only if that was asked for. If the backend fails, the record is taken out again and the label is
// free for another try.
Result<Window> AppCore::create_window(WindowOptions options) {
  require_main("create_window");
  if (!plain_name(options.label)) return fail("rótulo de janela inválido");
  if (windows_.count(options.label) != 0) return fail("já existe uma janela " + options.label);
  if (options.inner_size.width < 1 || options.inner_size.height < 1) return fail("tamanho inválido");

  WindowSpec spec;
  spec.label = options.label;
  spec.title = options.title;
  spec.inner_size = options.inner_size;
  spec.min_inner_size = options.min_inner_size;
  spec.url = options.url;
  // The same key goes into the page scripts and, as next_key, into the record. It becomes the
  // current document key when the first document commits.
  std::string key = fresh_key();
  spec.scripts = page_scripts(key);
  for (const InitScript& s : options.init_scripts) spec.scripts.push_back(s);
  // Created hidden so that plugins (window state) settle its geometry before the user sees it.
  spec.visible = false;
  spec.icon = context_.default_window_icon ? &*context_.default_window_icon : nullptr;

  // Both values are copied out because the options are moved into the record just below.
  const std::string label = options.label;
  const bool visible = options.visible;
  WindowRecord record;
  record.options = std::move(options);
  record.next_key = std::move(key);
  // Inserted before the backend call, so that an event for this label during creation already
  // finds its record.
  windows_.emplace(label, std::move(record));
  if (auto made = backend_->create_window(spec); !made) {
    windows_.erase(label);
    return fail(made.error());
  }
  Window window(*app_, label);
  for (const auto& p : plugins_) p->window_created(*app_, window);
  // A plugin may have closed the window in the loop above, so the label is checked again.
  if (visible && has_window(label)) {
    if (auto shown = backend_->show(label); !shown) return fail(shown.error());
  }
  return window;
}

// The bridge scripts come first, so plugin scripts can build on them. The key goes only into the
// top frame's bridge; the script for all frames is made without it. An empty list in the context
// means every plugin's script in plugin order; otherwise the list picks the scripts and sets their
// order.
std::vector<InitScript> AppCore::page_scripts(std::string_view key) const {
  std::vector<InitScript> out = {top_bridge_script(key),
                                 {std::string(scripts::kFrameBridge), ScriptFrames::all}};
  auto add = [&out](const Plugin& p) {
    std::string script = p.page_script();
    if (!script.empty()) out.push_back({std::move(script), ScriptFrames::top});
  };
  if (context_.page_scripts.empty()) {
    for (const auto& p : plugins_) add(*p);
    return out;
  }
  for (const std::string& name : context_.page_scripts) {
    // The core's script is already at the front, so its name in the list adds nothing. Names
    // without a matching plugin are passed over.
    if (name == kCorePageScript) continue;
    if (const Plugin* p = plugin(name)) add(*p);
  }
  return out;
}

// Only sends the close request; window_event does the destroying if nobody objects.
Status AppCore::close_window(std::string_view label) {
  if (!has_window(label)) return no_window(label);
  WindowEvent event;
  event.kind = WindowEvent::Kind::close_requested;
  window_event(label, event);
  return {};
}

Status AppCore::destroy_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return no_window(label);
  // Copied because the erase below destroys the key, while the event still needs the name.
  const std::string name = it->first;
  backend_->destroy_window(name);
  // The record goes before the event is sent, so a handler that tries to destroy the same window
  // again gets an error instead of recursing. This is also why the event is delivered here:
  // window_event ignores labels without a record.
  windows_.erase(it);
  WindowEvent event;
  event.kind = WindowEvent::Kind::destroyed;
  Window window(*app_, name);
  for (const auto& p : plugins_) p->window_event(*app_, window, event);
  if (window_event_handler) window_event_handler(window, event);
  return {};
}

// The event is passed by reference, so a plugin or the handler can set close_prevented. All of
// them see the event before the flag is read, and one objection is enough to keep the window.
void AppCore::window_event(std::string_view label, WindowEvent& event) {
  if (!has_window(label)) return;
  Window window(*app_, std::string(label));
  for (const auto& p : plugins_) p->window_event(*app_, window, event);
  if (window_event_handler) window_event_handler(window, event);
  if (event.kind == WindowEvent::Kind::close_requested && !event.close_prevented) {
    (void)destroy_window(label);
  }
}

void AppCore::document_committed(std::string_view label, std::string_view) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // A new document knows nothing of the old one's listeners, and the old one's key is void.
  it->second.subscriptions.clear();
  // The key promised to the next document becomes the valid one only now. Until the commit the old
  // document keeps its own key, even though a navigation may have begun.
  it->second.document_key = it->second.next_key;
}

void AppCore::page_load(std::string_view label, const PageLoadEvent& event) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.options.on_page_load) return;
  // Calling the stored handler in place would be a problem if it closed the window, as the record
  // that holds it would be destroyed during the call.
  auto handler = it->second.options.on_page_load;  // the handler may close the window
  handler(Window(*app_, std::string(label)), event);
}

bool AppCore::navigation(std::string_view label, const std::string& url, NavigationFrame frame) {
  // Whatever the handler decides, the load may still make a document (the engine's error page), and
  // that document must not get a key that another one had.
  if (frame == NavigationFrame::top) renew_key(label);
  auto it = windows_.find(label);
  // Without a handler the navigation goes ahead. Frames other than the top one reach this check
  // too, but they do not renew the key.
  if (it == windows_.end() || !it->second.options.on_navigation) return true;
  auto handler = it->second.options.on_navigation;
  return handler(Window(*app_, std::string(label)), url, frame);
}

// Without a handler the request is dropped here and no window is made for it.
void AppCore::new_window(std::string_view label, const NewWindowRequest& request) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.options.on_new_window) return;
  auto handler = it->second.options.on_new_window;
  handler(Window(*app_, std::string(label)), request);
}

bool AppCore::download(std::string_view label, DownloadEvent& event) {
  auto it = windows_.find(label);
  // Without a handler the download is allowed.
  if (it == windows_.end() || !it->second.options.on_download) return true;
  auto handler = it->second.options.on_download;
  return handler(Window(*app_, std::string(label)), event);
}

MediaDecision AppCore::media(std::string_view label, const MediaRequest& request) {
  auto it = windows_.find(label);
  // Without a handler the answer is to prompt, neither a grant nor a refusal.
  if (it == windows_.end() || !it->second.options.on_media_permission) return MediaDecision::prompt;
  auto handler = it->second.options.on_media_permission;
  return handler(Window(*app_, std::string(label)), request);
}

Result<Asset> AppCore::asset(std::string_view path) {
  if (!context_.assets) return fail("sem páginas locais");
  auto found = context_.assets(path);
  if (!found) return found;
  // The type is derived from the path only if the asset source gave none.
  if (found->mime_type.empty()) found->mime_type = mime_type_for_path(path);
  return found;
}

ListenerId AppCore::listen(std::string event, EventListener listener) {
  require_main("listen");
  // Ids only count upwards, so the id of a removed listener is not handed out again and a late
  // unlisten cannot hit a newer listener.
  const ListenerId id = next_listener_++;
  listeners_.emplace(id, Listener{std::move(event), std::move(listener)});
  return id;
}

void AppCore::unlisten(ListenerId id) {
  require_main("unlisten");
  listeners_.erase(id);
}

void AppCore::emit_to_app(std::string_view event, const nlohmann::json& payload) {
  // Copies, so a listener may listen or unlisten while the event is delivered.
  std::vector<EventListener> targets;
  for (const auto& [id, l] : listeners_) {
    if (l.event == event) targets.push_back(l.fn);
  }
  // The copies were taken before the first call, so a listener that is removed by an earlier one
  // still gets this event, and one added meanwhile does not.
  for (const auto& fn : targets) fn(payload);
}

// Builds one script and runs it in each window whose page has subscribed. For event "tick" with
// payload {"n":1} it calls _deliver("tick",{"n":1}). The leading test makes it do nothing in a
// page without the bridge object.
void AppCore::emit_to_pages(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  const std::string script = "window.__QV__&&window.__QV__._deliver(" +
                             nlohmann::json(std::string(event)).dump() + "," +
                             payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
  for (const auto& [name, record] : windows_) {
    // An empty label selects every window, which is unambiguous because plain_name refuses an
    // empty window label.
    if (!label.empty() && name != label) continue;
    auto sub = record.subscriptions.find(event);
    if (sub == record.subscriptions.end() || sub->second.empty()) continue;
    (void)backend_->eval(name, script);
  }
}

// Names are unique, since plugin finds a plugin by name and returns the first match. With
// start_now the plugin is in the list before its start hook runs, so the hook can already look it
// up.
Status AppCore::add_plugin(std::unique_ptr<Plugin> plugin, bool start_now) {
  if (this->plugin(plugin->name()) != nullptr) return fail("plugin repetido: " + std::string(plugin->name()));
  plugins_.push_back(std::move(plugin));
  if (start_now) {
    auto started = plugins_.back()->start(*app_);
    if (!started) {
      plugins_.pop_back();
      return started;
    }
  }
  return {};
}

Plugin* AppCore::plugin(std::string_view name) const {
  for (const auto& p : plugins_) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

Status AppCore::launch() {
  require_main("launch");
  // Starts things at most once. Later calls, including one from inside a start or setup hook, get
  // the result stored so far.
  if (launched_) return launch_result_;
  launched_ = true;
  // Plugins added by a start hook are started by add_plugin itself, so walk by index over the first ones.
  const std::size_t count = plugins_.size();
  StepTimer timer("início");
  for (std::size_t i = 0; i < count; ++i) {
    auto started = plugins_[i]->start(*app_);
    timer.done("plugin " + std::string(plugins_[i]->name()));
    if (!started) {
      // The first failure ends the launch: later plugins are not started and the setup hook is not
      // called. The error is stored for later calls.
      launch_result_ = fail("plugin " + std::string(plugins_[i]->name()) + ": " + started.error());
      return launch_result_;
    }
    // The single-instance guard ends a second launch here, before anything else starts.
    if (exit_requested_) {
      ended_before_setup_ = true;
      return launch_result_;
    }
  }
  if (setup_hook) {
    auto ready = setup_hook(*app_);
    if (!ready) launch_result_ = fail(ready.error());
  }
  return launch_result_;
}

// Launches if that has not happened yet, runs the loop until it ends, then tells the plugins and
// last the app's callback. The exit code is whatever the loop returned.
int AppCore::run(const RunEventHandler& on_event) {
  require_main("run");
  // Tells a launch that fails right now from one that had failed before run was called; only the
  // log text differs.
  const bool first = !launched_;
  auto started = launch();
  if (!started) {
    log_line("shell", (first ? "falha ao iniciar o app: " : "app não iniciou: ") + started.error());
    return 1;
  }
  // A launch that a plugin ended (a second instance, a version put back that starts again) has nothing to
  // wind down.
  if (ended_before_setup_) {
    // Set although the loop never ran, so that a restart requested by the plugin that ended the
    // launch is still carried out by the App destructor.
    ran_to_exit_ = true;
    return exit_code_;
  }
  const int code = backend_->run_loop();
  for (const auto& p : plugins_) p->exiting(*app_);
  if (on_event) on_event(*app_, RunEvent{RunEvent::Kind::exit, code});
  ran_to_exit_ = true;
  return code;
}

void AppCore::exit(int code) {
  exit_code_ = code;
  // Code and flag are set before the backend hears of it, since launch checks the flag after each
  // plugin and run returns the stored code if the launch ended there.
  exit_requested_ = true;
  if (std::this_thread::get_id() == main_thread_) {
    backend_->quit(code);
    return;
  }
  // The core's destructor clears the hub's scheduler, so a null there tells the posted task that
  // the core is going away, even if someone else still holds the hub.
  std::weak_ptr<detail::ReplyHub> alive = reply_hub_;
  post([this, alive, code] {
    // Runs on the main thread, where the app is destroyed too: alive now means alive for the call.
    if (auto hub = alive.lock(); hub && hub->scheduler != nullptr) backend_->quit(code);
  });
}

}  // namespace qv::shell
