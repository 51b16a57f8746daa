// Windows of the shell: each holds one web view and is known by its label. Sizes and positions are in
// logical units (the toolkit's application pixels).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv/result.h"

namespace qv::shell {

class App;
class Window;

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  Point origin;
  Size size;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// True when the two rectangles share at least one point.
bool intersects(const Rect& a, const Rect& b);

// Where an initialisation script runs: in the top-level document only, or in every frame's document.
enum class ScriptFrames { top, all };

// Runs at the start of every document (before the page's own scripts), after the page bridge.
struct InitScript {
  std::string source;
  ScriptFrames frames = ScriptFrames::top;
};

enum class PageLoad { started, finished };

struct PageLoadEvent {
  PageLoad kind = PageLoad::started;
  std::string url;
};

// A page asked for a new window (a link with a target, window.open). The shell never opens one itself.
struct NewWindowRequest {
  std::string url;
};

enum class DownloadStage { requested, progress, finished };

struct DownloadEvent {
  DownloadStage stage = DownloadStage::requested;
  std::string url;
  // requested: the suggested file name and the proposed destination, which the handler may change.
  std::string suggested_name;
  // requested: where the file will go; finished: where it went, empty when the web view did not say.
  std::filesystem::path destination;
  // progress: bytes so far and expected in all (0 while unknown).
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  // finished: whether the file arrived whole.
  bool success = false;
};

// The file name a download is saved under, from the name the response suggests: its last component, with
// control characters replaced by "_", without leading dots (no hidden files, never "." or "..") or
// surrounding blanks, at most kMaxDownloadNameBytes bytes of whole characters with a short extension kept;
// "download" when nothing is left.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;
std::string clean_download_name(std::string_view suggested);

enum class MediaKind { microphone, camera, display };
// grant: capture without a question; deny: refuse; prompt: the shell asks the user.
enum class MediaDecision { grant, deny, prompt };

// One device of a capture request. A request for several devices asks once per device: any deny refuses
// it, all grants allow it, otherwise the user is asked.
struct MediaRequest {
  std::string origin;  // origin of the document shown in the window's top frame
  MediaKind kind = MediaKind::microphone;
};

struct WindowEvent {
  enum class Kind {
    close_requested,  // the user (or close()) asks to close; prevent_close() keeps it open
    focused,          // `focused` tells gained or lost
    destroyed,        // the window is gone; its label is free again
    moved,            // `position` is the new outer position
    resized,          // `size` is the new inner size
  };
  Kind kind = Kind::focused;
  bool focused = false;
  Point position;
  Size size;

  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

// Handlers of one window, all called on the main thread. An unset handler keeps the shell's default, given
// with each.
// Which frame a navigation loads in. The engine's question before a navigation does not say (`unknown`: the
// top frame or a sub-frame); once a load of the top frame has started, the shell asks again with `top`,
// from the web view's own address, which follows the top frame only, and stops the load on a refusal.
enum class NavigationFrame { unknown, top };
using NavigationHandler =
    std::function<bool(Window, const std::string& url, NavigationFrame frame)>;  // default: allow
using PageLoadHandler = std::function<void(Window, const PageLoadEvent&)>;
using NewWindowHandler = std::function<void(Window, const NewWindowRequest&)>;  // default: ignore
using DownloadHandler = std::function<bool(Window, DownloadEvent&)>;  // false cancels; default: go on
using MediaHandler = std::function<MediaDecision(Window, const MediaRequest&)>;  // default: prompt

struct WindowOptions {
  std::string label;
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  std::string url;  // the first page: an absolute URL, app_url("index.html") for a local page
  std::vector<InitScript> init_scripts;
  bool visible = true;

  // Asked before every navigation of the web view: the first page and navigate() too, and those of its
  // sub-frames (without saying which frame navigates); asked again for each top-frame load once it starts.
  NavigationHandler on_navigation;
  PageLoadHandler on_page_load;  // top-level document loads, started and finished
  NewWindowHandler on_new_window;
  DownloadHandler on_download;
  MediaHandler on_media_permission;
};

// A window by label: a cheap handle that looks the window up on every call, so it never dangles. Every
// call must be made on the main thread (post to it from elsewhere); a window that is gone answers an error.
class Window {
 public:
  Window(App& app, std::string label) : app_(&app), label_(std::move(label)) {}

  const std::string& label() const { return label_; }
  App& app() const { return *app_; }

  Status show() const;
  Status hide() const;
  Status minimize() const;
  Status unminimize() const;
  Status set_focus() const;
  Status maximize() const;
  Status unmaximize() const;
  Status set_fullscreen(bool on) const;
  Status set_decorations(bool on) const;
  // Asks to close: the close_requested event runs first and may keep the window.
  Status close() const;
  // Closes without asking.
  Status destroy() const;

  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<bool> is_minimized() const;
  Result<bool> is_maximized() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_decorated() const;

  Result<std::string> title() const;
  Status set_title(std::string_view title) const;
  Result<Size> inner_size() const;
  Status set_inner_size(Size size) const;
  Result<Point> outer_position() const;
  Status set_outer_position(Point position) const;

  // The address the web view reports now (during a load, the one being loaded).
  Result<std::string> url() const;
  Status navigate(std::string_view url) const;
  // Runs `script` in the top frame's document; its result and errors are not reported.
  Status eval(std::string_view script) const;
  // Delivers an event to the listeners that this window's page registered with the bridge's listen().
  Status emit(std::string_view event, const nlohmann::json& payload) const;

 private:
  App* app_;
  std::string label_;
};

}  // namespace qv::shell
