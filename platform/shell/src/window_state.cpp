/*
 * Keeps window geometry and flags across runs in one JSON file under the app's config directory.
 * start() loads the file into a map keyed by window label, and window_created() applies the entry
 * for the new window's label. Move, resize and close events and the exit hook refresh entries from
 * the backend's status, but the file is written only on a close request and at exit. The option
 * flags choose which fields are captured and restored, while the file holds all eight fields of an
 * entry either way.
 */
#include "qv/shell/window_state.h"

#include <cstdlib>
#include <system_error>

#include "app_core.h"
#include "qv/atomic_file.h"
#include "qv/json.h"
#include "qv/log.h"

namespace qv::shell {

namespace {

constexpr std::string_view kArea = "estado das janelas";
// Coordinates beyond this come from a broken file, not from any screen.
constexpr std::int64_t kMaxCoordinate = 100000;

// Range check in 64 bits before the narrowing to int: 3000000000 gives nullopt instead of a
// wrapped number. Sizes go through here too, with a min of 1.
std::optional<int> coordinate(const nlohmann::json& obj, std::string_view key, std::int64_t min) {
  auto v = json::get_int(obj, key);
  if (!v || *v < min || *v > kMaxCoordinate) return std::nullopt;
  return static_cast<int>(*v);
}

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(WindowStateOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "window-state"; }

  Status start(App& app) override {
    // Set before the first return below, because save() needs the path even when there was no file
    // to load.
    path_ = app.config_dir() / options_.filename;
    auto text = read_file(path_, kMaxWindowStateFileBytes);
    if (!text) return {};  // no file yet (or no file to read): nothing to restore
    auto parsed = parse_window_states(*text);
    // A broken file does not stop the app: the map stays empty and the next save() replaces the
    // file.
    if (!parsed) {
      log_line(kArea, "arquivo ilegível, ignorado: " + parsed.error());
      return {};
    }
    states_ = std::move(*parsed);
    return {};
  }

  void window_created(App&, Window window) override {
    auto it = states_.find(window.label());
    if (it == states_.end()) return;
    // A copy, since capture() writes to this same map entry if one of the calls below leads to a
    // moved or resized event.
    const SavedWindowState s = it->second;
    const unsigned f = options_.flags;
    // Each step on its own: one the toolkit refuses does not stop the others.
    if (f & state_flags::size) (void)window.set_inner_size(s.size);
    // After the size, so the rectangle tested is the one the window really has now. With a single
    // 1920 wide monitor at 0, a window saved at x 2500 touches no area and stays where the toolkit
    // put it.
    if (f & state_flags::position) {
      const Size size = window.inner_size().value_or(s.size);
      const Rect rect{s.position, size};
      bool on_screen = false;
      for (const Rect& area : window.app().core().backend().monitor_areas())
        on_screen = on_screen || intersects(rect, area);
      if (on_screen) (void)window.set_outer_position(s.position);
    }
    if (f & state_flags::decorations) (void)window.set_decorations(s.decorated);
    // Maximized and fullscreen come after size and position, so the plain geometry is already in
    // place underneath. These two and visible act only when saved as true; a saved false changes
    // nothing, while decorations are set either way.
    if ((f & state_flags::maximized) && s.maximized) (void)window.maximize();
    if ((f & state_flags::fullscreen) && s.fullscreen) (void)window.set_fullscreen(true);
    if ((f & state_flags::visible) && s.visible) (void)window.show();
  }

  // Moves and resizes touch only the map, so dragging a window does not write the file at every
  // step.
  void window_event(App&, Window window, WindowEvent& event) override {
    switch (event.kind) {
      case WindowEvent::Kind::moved:
      case WindowEvent::Kind::resized:
        capture(window);
        break;
      case WindowEvent::Kind::close_requested:
        capture(window);
        save();
        break;
      default:
        break;
    }
  }

  // Refreshes the windows still open. Those closed earlier keep the entry from their last capture
  // and are written with the rest.
  void exiting(App& app) override {
    for (const std::string& label : app.window_labels()) {
      if (auto w = app.get_window(label)) capture(*w);
    }
    save();
  }

 private:
  void capture(const Window& window) {
    auto status = window.app().core().backend().status(window.label());
    if (!status) return;
    // Creates the entry for a label seen for the first time. A field whose flag is off keeps what
    // the file or the default gave it.
    SavedWindowState& s = states_[window.label()];
    const unsigned f = options_.flags;
    // Geometry only from a plain window, so un-maximizing after a restart gives the user's own size back.
    const bool plain = !status->maximized && !status->fullscreen && !status->minimized;
    if ((f & state_flags::size) && plain && status->inner_size.width > 0 && status->inner_size.height > 0) {
      s.size = status->inner_size;
    }
    if ((f & state_flags::position) && plain) s.position = status->outer_position;
    if (f & state_flags::maximized) s.maximized = status->maximized;
    if (f & state_flags::visible) s.visible = status->visible;
    if (f & state_flags::decorations) s.decorated = status->decorated;
    if (f & state_flags::fullscreen) s.fullscreen = status->fullscreen;
    // A window never seen plain keeps no size; it must not be written as 0 x 0.
    if (s.size.width < 1 || s.size.height < 1) s.size = status->inner_size;
  }

  void save() {
    // parse_window_states() refuses a width or height below 1, so such an entry would be lost on
    // reading anyway.
    std::erase_if(states_, [](const auto& e) { return e.second.size.width < 1 || e.second.size.height < 1; });
    std::error_code ec;
    // The error code keeps a failure here from throwing; if the directory is missing after all,
    // the write below fails and is logged.
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (auto written = write_file_atomically(path_, serialize_window_states(states_)); !written) {
      log_line(kArea, "não consegui gravar: " + written.error());
    }
  }

  WindowStateOptions options_;
  std::filesystem::path path_;
  SavedWindowStates states_;
};

}  // namespace

// Writes all eight keys whatever the flags are, because parse_window_states() skips an entry that
// lacks one.
std::string serialize_window_states(const SavedWindowStates& states) {
  nlohmann::json root = nlohmann::json::object();
  for (const auto& [label, s] : states) {
    root[label] = {{"width", s.size.width},    {"height", s.size.height},   {"x", s.position.x},
                   {"y", s.position.y},        {"maximized", s.maximized},  {"visible", s.visible},
                   {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
  }
  // With the replace handler, a label that is not valid UTF-8 gets replacement characters; the
  // default handler would throw.
  return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Fails only when the text is not JSON or its root is not an object. A bad entry is skipped alone
// and the other windows keep theirs.
Result<SavedWindowStates> parse_window_states(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("o estado das janelas não é um objeto JSON");
  SavedWindowStates out;
  for (const auto& [label, entry] : parsed->items()) {
    const auto width = coordinate(entry, "width", 1);
    const auto height = coordinate(entry, "height", 1);
    // Negative positions are valid: a monitor to the left of the main one can put a window at x
    // -1920.
    const auto x = coordinate(entry, "x", -kMaxCoordinate);
    const auto y = coordinate(entry, "y", -kMaxCoordinate);
    const auto maximized = json::get_bool(entry, "maximized");
    const auto visible = json::get_bool(entry, "visible");
    const auto decorated = json::get_bool(entry, "decorated");
    const auto fullscreen = json::get_bool(entry, "fullscreen");
    // All or nothing for each entry, so a window never gets a mix of saved and default values.
    if (!width || !height || !x || !y || !maximized || !visible || !decorated || !fullscreen) continue;
    out[label] = SavedWindowState{{*width, *height}, {*x, *y}, *maximized, *visible, *decorated, *fullscreen};
  }
  return out;
}

std::unique_ptr<Plugin> window_state_plugin(WindowStateOptions options) {
  return std::make_unique<WindowStatePlugin>(std::move(options));
}

}  // namespace qv::shell
