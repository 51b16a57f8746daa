// Workaround: WebKitGTK 2.4x can lose both loads when a second webkit_web_view_load_uri() comes before the
// view's first load has committed, while its web process is still starting: both navigations pass the
// policy check, then the view reports a load of no address and nothing reaches the network (a link given at
// the app's first launch opened nothing, now and then). A navigation asked for in that window therefore
// waits for the first load to commit, or to end if it fails, and then replaces it. Remove once the engine
// takes two early loads in a row (the deep-link program test's first-launch case, run in a loop, tells).
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace qv::shell::gtk {

class FirstLoad {
 public:
  // A view created loading its first page.
  void started() { pending_ = true; }
  // Whether `url` must wait; the latest one asked for is kept.
  bool defer(std::string url) {
    if (!pending_) return false;
    deferred_ = std::move(url);
    return true;
  }
  // The first load committed or ended: what to load now, if anything waited.
  std::optional<std::string> take() {
    if (!pending_) return std::nullopt;
    pending_ = false;
    if (deferred_.empty()) return std::nullopt;
    return std::exchange(deferred_, {});
  }

 private:
  bool pending_ = false;
  std::string deferred_;
};

}  // namespace qv::shell::gtk
