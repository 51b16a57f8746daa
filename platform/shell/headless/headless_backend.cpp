/*
 * Keeps each window as a record in a map and plays the toolkit and the web engine around it. Calls
 * from the app edit the records; calls from the test act as the page or the user, edit the same
 * records and report to the attached host. A navigation is put to the host, marks the record as
 * loading, and stays that way until finish_load commits it or fail_load rolls it back. Focus
 * events travel through the scheduler, the other events call the host directly. A host handler may
 * destroy a window, so a record has to be looked up again after such a call before it is used.
 */
#include "qv/shell/headless.h"

#include <chrono>

#include "app_core.h"
#include "qv/url.h"

namespace qv::shell {

namespace {
Status missing(std::string_view label) {
  return fail("janela não existe: " + std::string(label));
}
}  // namespace

HeadlessBackend::HeadlessBackend(ManualScheduler& scheduler) : scheduler_(scheduler) {}
HeadlessBackend::~HeadlessBackend() = default;

// The map compares with std::less<>, so a string_view is looked up without building a string. Map
// nodes do not move: the pointer survives other windows coming and going, and dangles only once
// this window is erased.
HeadlessWindow* HeadlessBackend::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const HeadlessWindow* HeadlessBackend::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const HeadlessWindow* HeadlessBackend::window(std::string_view label) const {
  return find(label);
}

// Follows the map's order, sorted by label, not the order of creation.
std::vector<std::string> HeadlessBackend::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

// quit_ is not cleared here, so a quit made before the call returns its code without running any
// work, and so does a second call after a quit.
int HeadlessBackend::run_loop() {
  // Posted work runs as it arrives; timers wait for the test to move the clock.
  while (!quit_) {
    scheduler_.run_ready();
    // Work that just ran may have quit; checking here skips a last wait of up to 50 ms.
    if (quit_) break;
    scheduler_.wait_for_post(std::chrono::milliseconds(50));
  }
  return exit_code_;
}

// Only records the request: work already running goes on, and the loop ends at its next check.
// With several calls the last code counts.
void HeadlessBackend::quit(int exit_code) {
  quit_ = true;
  exit_code_ = exit_code;
}

Status HeadlessBackend::create_window(const WindowSpec& spec) {
  if (find(spec.label) != nullptr) return fail("já existe uma janela " + spec.label);
  // What the spec does not set keeps the record's defaults: a new window is unfocused, even when
  // visible, and decorated.
  HeadlessWindow w;
  w.label = spec.label;
  w.title = spec.title;
  w.inner_size = spec.inner_size;
  w.min_inner_size = spec.min_inner_size;
  w.visible = spec.visible;
  w.scripts = spec.scripts;
  w.has_icon = spec.icon != nullptr;
  // `w` is moved from here; the navigation has to work on the stored record.
  auto& placed = windows_.emplace(spec.label, std::move(w)).first->second;
  // The outcome is dropped: when the host refuses the first address, the window still exists, with
  // an empty url and nothing loading.
  if (!spec.url.empty()) start_navigation(placed, spec.url);
  return {};
}

void HeadlessBackend::destroy_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Saved before the erase, because it->first dies with the map node.
  destroyed_.push_back(it->first);
  windows_.erase(it);
}

Result<WindowStatus> HeadlessBackend::status(std::string_view label) const {
  const HeadlessWindow* w = find(label);
  if (w == nullptr) return fail("janela não existe: " + std::string(label));
  WindowStatus s;
  s.title = w->title;
  s.inner_size = w->inner_size;
  s.outer_position = w->position;
  s.visible = w->visible;
  s.focused = w->focused;
  s.minimized = w->minimized;
  s.maximized = w->maximized;
  s.fullscreen = w->fullscreen;
  s.decorated = w->decorated;
  return s;
}

Status HeadlessBackend::show(std::string_view label) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return missing(label);
  w->visible = true;
  return {};
}

Status HeadlessBackend::hide(std::string_view label) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return missing(label);
  w->visible = false;
  // A hidden window cannot keep the focus. This also posts the event that tells the host.
  if (w->focused) move_focus(label, false);
  return {};
}

Status HeadlessBackend::minimize(std::string_view label) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return missing(label);
  w->minimized = true;
  return {};
}

Status HeadlessBackend::unminimize(std::string_view label) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return missing(label);
  w->minimized = false;
  return {};
}

// A refused focus still returns success, so the Status does not tell whether the window got it.
Status HeadlessBackend::set_focus(std::string_view label) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return missing(label);
  // Like a window manager, refuse the focus to a window the user cannot see.
  if (!w->visible || w->minimized) return {};
  if (!w->focused) move_focus(label, true);
  return {};
}

// Visits every window, so at most one ends up focused. With "a" focused, focusing "b" gives the
// changes (a, false) and (b, true). They are posted in label order, so moving from "b" to "a"
// reports the gain before the loss. With `focused` false no window keeps the focus.
void HeadlessBackend::move_focus(std::string_view label, bool focused) {
  // The focus moves at once; the events arrive later through the loop, as a toolkit delivers them.
  std::vector<std::pair<std::string, bool>> changes;
  for (auto& [other, w] : windows_) {
    const bool now = focused && other == label;
    if (w.focused != now) {
      w.focused = now;
      changes.emplace_back(other, now);
    }
  }
  for (const auto& change : changes) {
    // The token dies with the backend. Work still queued then sees it expired.
    std::weak_ptr<int> alive = alive_;
    // Named captures: clang 14 cannot capture structured bindings.
    scheduler_.post([this, alive, name = change.first, now = change.second] {
      // The expiry test must come first: the other two read members through `this`. The window may
      // also have been destroyed since the post, hence the lookup by a copied name instead of a
      // kept pointer.
      if (alive.expired() || find(name) == nullptr || host_ == nullptr) return;
      WindowEvent e;
      e.kind = WindowEvent::Kind::focused;
      e.focused = now;
      host_->window_event(name, e);
    });
  }
}

Status HeadlessBackend::maximize(std::string_view label) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return missing(label);
  w->maximized = true;
  return {};
}

Status HeadlessBackend::unmaximize(std::string_view label) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return missing(label);
  w->maximized = false;
  return {};
}

Status HeadlessBackend::set_fullscreen(std::string_view label, bool on) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return missing(label);
  w->fullscreen = on;
  return {};
}

Status HeadlessBackend::set_decorations(std::string_view label, bool on) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return missing(label);
  w->decorated = on;
  return {};
}

Status HeadlessBackend::set_title(std::string_view label, std::string_view title) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return missing(label);
  w->title = std::string(title);
  return {};
}

Status HeadlessBackend::set_inner_size(std::string_view label, Size size) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return missing(label);
  // Each side is raised on its own: with a minimum of 400x300, asking for 200x500 gives 400x500.
  if (w->min_inner_size) {
    size.width = std::max(size.width, w->min_inner_size->width);
    size.height = std::max(size.height, w->min_inner_size->height);
  }
  w->inner_size = size;
  return {};
}

Status HeadlessBackend::set_outer_position(std::string_view label, Point position) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return missing(label);
  w->position = position;
  return {};
}

Result<std::string> HeadlessBackend::url(std::string_view label) const {
  const HeadlessWindow* w = find(label);
  if (w == nullptr) return fail("janela não existe: " + std::string(label));
  return w->url;
}

Status HeadlessBackend::navigate(std::string_view label, std::string_view url) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return missing(label);
  if (!Url::parse(url)) return fail("endereço inválido");
  // Only an address that does not parse fails the call. A refusal by the host is not reported: the
  // window just keeps its document.
  start_navigation(*w, url);
  return {};
}

Status HeadlessBackend::eval(std::string_view label, std::string_view script) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return missing(label);
  // Nothing runs; the text is kept for the test to read, and later navigations do not clear the
  // list.
  w->evaluated.emplace_back(script);
  return {};
}

void HeadlessBackend::set_page_bridge(std::string_view label, const InitScript& script) {
  HeadlessWindow* w = find(label);
  if (w == nullptr || w->scripts.empty()) return;
  // The bridge holds the first slot. page_key is left alone, so the shown document goes on calling
  // with its old key until finish_load reads the new script.
  w->scripts.front() = script;
}

Status HeadlessBackend::notify(const Notification& notification) {
  notifications_.push_back(notification);
  if (notify_error_) return fail(*notify_error_);
  return {};
}

Status HeadlessBackend::open_url(std::string_view url) {
  opened_urls_.emplace_back(url);
  if (open_error_) return fail(*open_error_);
  return {};
}

// Without a host every navigation is allowed. False means that the host refused or that the window
// vanished while it was asked; the record is then unchanged.
bool HeadlessBackend::start_navigation(HeadlessWindow& w, std::string_view url) {
  // Copies, because a handler may destroy the window and with it `w`, and `url` may be a view into
  // that record.
  const std::string label = w.label;
  const std::string target(url);
  if (host_ != nullptr && !host_->navigation(label, target, NavigationFrame::unknown)) return false;
  if (find(label) == nullptr) return false;  // the handler may have closed the window
  if (host_ != nullptr && !host_->navigation(label, target, NavigationFrame::top)) return false;
  // The second question can close the window just as the first can, so `w` is not used again.
  HeadlessWindow* still = find(label);
  if (still == nullptr) return false;
  // Only url moves to the target. committed_url and page_key still describe the shown document,
  // which can go on making calls during the load.
  still->url = target;
  still->loading = true;
  PageLoadEvent started{PageLoad::started, target};
  still->loads.push_back(started);
  if (host_ != nullptr) host_->page_load(label, started);
  return true;
}

// The address is not parsed first, so a test can put one before the host that navigate would turn
// down.
bool HeadlessBackend::page_navigate(std::string_view label, std::string_view url) {
  HeadlessWindow* w = find(label);
  return w != nullptr && start_navigation(*w, url);
}

bool HeadlessBackend::frame_navigate(std::string_view label, std::string_view url) {
  if (find(label) == nullptr) return false;
  return host_ == nullptr ||
         host_->navigation(std::string(label), std::string(url), NavigationFrame::unknown);
}

void HeadlessBackend::finish_load(std::string_view label) {
  HeadlessWindow* w = find(label);
  // Without a load under way there is nothing to commit, so a repeated call has no effect.
  if (w == nullptr || !w->loading) return;
  w->loading = false;
  w->committed_url = w->url;
  // Read at commit: a bridge replaced during the load is the one this document gets. Without
  // scripts, or without a key in the first one, the key is empty.
  w->page_key =
      w->scripts.empty() ? std::string() : invoke_key_in_script(w->scripts.front().source).value_or("");
  const std::string url = w->url;
  if (host_ != nullptr) host_->document_committed(label, url);
  // The host may have closed the window on the commit; then no finished event is recorded or sent.
  if ((w = find(label)) == nullptr) return;
  PageLoadEvent finished{PageLoad::finished, url};
  w->loads.push_back(finished);
  if (host_ != nullptr) host_->page_load(label, finished);
}

void HeadlessBackend::fail_load(std::string_view label) {
  HeadlessWindow* w = find(label);
  if (w == nullptr || !w->loading) return;
  w->loading = false;
  const std::string failed = w->url;
  // With "a" shown and "b" loading, url goes back to "a" while the event names "b". If the first
  // load fails, url is empty again. No commit is reported.
  w->url = w->committed_url;
  PageLoadEvent finished{PageLoad::finished, failed};
  w->loads.push_back(finished);
  if (host_ != nullptr) host_->page_load(label, finished);
}

bool HeadlessBackend::load_page(std::string_view label, std::string_view url) {
  if (!page_navigate(label, url)) return false;
  // Goes by label, since the host may have closed the window when the load started. True says only
  // that the navigation was allowed.
  finish_load(label);
  return true;
}

void HeadlessBackend::force_page(std::string_view label, std::string_view url) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return;
  w->url = std::string(url);
  w->loading = true;
  PageLoadEvent started{PageLoad::started, w->url};
  w->loads.push_back(started);
  if (host_ != nullptr) host_->page_load(label, started);
  finish_load(label);
}

// For an unknown window or without a host the answer comes back and stays unanswered.
std::shared_ptr<const CallAnswer> HeadlessBackend::page_invoke(std::string_view label, PageCall call) {
  auto answer = std::make_shared<CallAnswer>();
  HeadlessWindow* w = find(label);
  if (w == nullptr || host_ == nullptr) return answer;
  std::string text;
  if (call.raw) {
    text = *call.raw;
  } else {
    // The defaults come from the committed document, not the one loading: while "b" loads over
    // "a", a call carries the key and address of "a".
    const std::string key = call.key.value_or(w->page_key);
    nlohmann::json msg = {{"key", key},
                          {"cmd", call.command},
                          {"args", call.args},
                          {"href", call.href.value_or(w->committed_url)},
                          {"top", call.top}};
    text = msg.dump();
  }
  // The real document address goes beside the text, so a test can make `href` claim another. The
  // callback shares ownership of the answer, so a late reply has somewhere to go even if the
  // caller dropped its pointer.
  host_->page_message(label, w->committed_url, text, [answer](std::string reply) {
    // Parsing without exceptions: a reply that is not JSON gives a value that is no object and
    // ends as an error below.
    auto parsed = nlohmann::json::parse(reply, nullptr, false);
    answer->answered = true;
    if (parsed.is_object() && parsed.value("ok", false)) {
      answer->ok = true;
      answer->value = parsed.contains("value") ? parsed["value"] : nlohmann::json();
    } else {
      answer->ok = false;
      answer->error =
          parsed.is_object() ? parsed.value("error", std::string()) : std::string("resposta ilegível");
    }
  });
  return answer;
}

// Only asks: the record stays until destroy_window is called.
void HeadlessBackend::user_close(std::string_view label) {
  if (find(label) == nullptr || host_ == nullptr) return;
  WindowEvent e;
  e.kind = WindowEvent::Kind::close_requested;
  host_->window_event(label, e);
}

// Unlike set_focus, this does not look at whether the window is visible or minimized.
void HeadlessBackend::user_focus(std::string_view label, bool focused) {
  if (find(label) == nullptr) return;
  move_focus(label, focused);
}

void HeadlessBackend::user_move(std::string_view label, Point position) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return;
  // Stored before the host hears of it, so a handler that reads the status sees the new position.
  w->position = position;
  if (host_ == nullptr) return;
  WindowEvent e;
  e.kind = WindowEvent::Kind::moved;
  e.position = position;
  host_->window_event(label, e);
}

void HeadlessBackend::user_resize(std::string_view label, Size size) {
  HeadlessWindow* w = find(label);
  if (w == nullptr) return;
  // Taken as given; min_inner_size is applied only in set_inner_size.
  w->inner_size = size;
  if (host_ == nullptr) return;
  WindowEvent e;
  e.kind = WindowEvent::Kind::resized;
  e.size = size;
  host_->window_event(label, e);
}

void HeadlessBackend::page_new_window(std::string_view label, std::string_view url) {
  if (find(label) == nullptr || host_ == nullptr) return;
  host_->new_window(label, NewWindowRequest{std::string(url)});
}

HeadlessBackend::DownloadStart HeadlessBackend::start_download(std::string_view label, std::string_view url,
                                                               std::string_view suggested_name,
                                                               const std::filesystem::path& proposed) {
  if (find(label) == nullptr || host_ == nullptr) return {};
  DownloadEvent e;
  e.stage = DownloadStage::requested;
  e.url = std::string(url);
  e.suggested_name = std::string(suggested_name);
  e.destination = proposed;
  // The destination is read after the call, so a handler's change to it reaches the caller. It is
  // returned even when the download is refused.
  const bool go_on = host_->download(label, e);
  return {go_on, e.destination};
}

// No download is remembered between stages: the test repeats the URL and keeps the order of the
// calls itself.
bool HeadlessBackend::download_progress(std::string_view label, std::string_view url, std::uint64_t received,
                                        std::uint64_t total) {
  if (find(label) == nullptr || host_ == nullptr) return false;
  DownloadEvent e;
  e.stage = DownloadStage::progress;
  e.url = std::string(url);
  e.received = received;
  e.total = total;
  return host_->download(label, e);
}

void HeadlessBackend::finish_download(std::string_view label, std::string_view url,
                                      const std::filesystem::path& destination, bool success) {
  if (find(label) == nullptr || host_ == nullptr) return;
  DownloadEvent e;
  e.stage = DownloadStage::finished;
  e.url = std::string(url);
  e.destination = destination;
  e.success = success;
  (void)host_->download(label, e);
}

MediaDecision HeadlessBackend::request_media(std::string_view label, const std::vector<MediaKind>& kinds) {
  const HeadlessWindow* w = find(label);
  if (w == nullptr || host_ == nullptr || kinds.empty()) return MediaDecision::deny;
  std::string origin = "null";
  if (auto u = Url::parse(w->committed_url)) origin = u->origin().ascii_serialization();
  // Asset pages have an opaque origin, so the host is given scheme and host spelled out instead.
  if (is_app_url(w->committed_url)) origin = std::string(kAssetScheme) + "://" + std::string(kAssetHost);
  // One deny settles the request and the remaining kinds are not asked. Grant plus grant gives
  // grant; grant plus prompt gives prompt; prompt plus deny gives deny.
  bool all_granted = true;
  for (MediaKind kind : kinds) {
    const MediaDecision d = host_->media(label, MediaRequest{origin, kind});
    if (d == MediaDecision::deny) return MediaDecision::deny;
    if (d != MediaDecision::grant) all_granted = false;
  }
  if (all_granted) return MediaDecision::grant;
  // Counts requests, not devices: two kinds that both need asking add one.
  ++media_prompts_;
  return MediaDecision::prompt;
}

Result<Asset> HeadlessBackend::fetch(std::string_view url) {
  if (host_ == nullptr) return fail("sem app");
  auto parsed = Url::parse(url);
  if (!parsed || !is_app_url(url)) return fail("não é uma página local");
  // The host gets the path alone, without query or fragment.
  return host_->asset(parsed->path());
}

}  // namespace qv::shell
