// Workaround: WebKitGTK 2.4x can lose both loads when a second webkit_web_view_load_uri() comes before the
// view's first load has committed, while its web process is still starting: both navigations pass the
// policy check, then the view reports a load of no address and nothing reaches the network (a link given at
// the app's first launch opened nothing, now and then). A navigation asked for in that window therefore
// waits for the first load to commit, or to end if it fails, and then replaces it. Once that load has
// started (its web process runs) it is stopped rather than waited for, as its server may never answer.
// The engine does not report every end (WebKitGTK 2.50): a first load whose web process ended while it was
// provisional reports nothing after it started, and one that the navigation policy refused reports no load
// at all; those end the wait as well. A failed first load's error page is a load of the engine's own that
// raced the waiting navigation (one of the two was lost), so while one waits no error page is made.
// Remove once the engine takes two early loads in a row (the deep-link program test's first-launch case,
// run in a loop under load, tells); the extra ends, the stop and the error-page rule go with it.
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
  // Whether a navigation waits for the first load.
  bool waiting() const { return pending_ && !deferred_.empty(); }
  // The first load committed, ended or will report nothing more: what to load now, if anything waited.
  // Only the first call after started() can answer an address.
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
