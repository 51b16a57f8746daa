#include "quiet_trim.h"

#include <utility>

namespace qv::notch {

QuietTrim::QuietTrim(Scheduler& scheduler, std::function<void()> trim, Duration quiet)
    : scheduler_(scheduler), trim_(std::move(trim)), quiet_(quiet) {}

QuietTrim::~QuietTrim() {
  if (pending_ != 0) scheduler_.cancel(pending_);
}

void QuietTrim::changed() {
  last_change_ = scheduler_.now();
  // One timer at a time: a stream of changes only moves the time it looks at.
  if (pending_ == 0) pending_ = scheduler_.post_after(quiet_, [this] { check(); });
}

void QuietTrim::check() {
  pending_ = 0;
  const Duration since = scheduler_.now() - last_change_;
  if (since < quiet_) {
    pending_ = scheduler_.post_after(quiet_ - since, [this] { check(); });
    return;
  }
  trim_();
}

}  // namespace qv::notch
