/*
 * Runs posted tasks and timers on whichever thread calls the run methods, against a clock that
 * moves only through advance and advance_to_next. Tasks wait in a ready queue, timers in a map
 * ordered by deadline and then id; one mutex guards both and the clock. Posting also signals a
 * condition variable, so a caller can wait in real time for work that other threads hand in.
 */
#include "qv/manual_scheduler.h"

namespace qv {

// Starts well away from zero so code that subtracts durations from now() never goes below the epoch.
ManualScheduler::ManualScheduler() : now_(TimePoint(std::chrono::hours(1000))) {}

TimePoint ManualScheduler::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void ManualScheduler::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    ready_.push_back(std::move(task));
  }
  posted_cv_.notify_all();
}

TaskId ManualScheduler::post_after(Duration delay, std::function<void()> task) {
  std::lock_guard lock(mu_);
  TaskId id = next_id_++;
  if (delay < Duration::zero()) delay = Duration::zero();
  // The id in the key keeps timers with equal deadlines apart and runs them in the order they were
  // added.
  timers_.emplace(std::make_pair(now_ + delay, id), std::move(task));
  return id;
}

bool ManualScheduler::cancel(TaskId id) {
  std::lock_guard lock(mu_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

int ManualScheduler::run_ready() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      if (!ready_.empty()) {
        task = std::move(ready_.front());
        ready_.pop_front();
      } else if (!timers_.empty() && timers_.begin()->first.first <= now_) {
        task = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
      } else {
        return ran;
      }
    }
    // Called with the mutex released, so the task may itself post, cancel or read the clock.
    task();
    ++ran;
  }
}

int ManualScheduler::advance(Duration d) {
  TimePoint target;
  {
    std::lock_guard lock(mu_);
    target = now_ + d;
  }
  int ran = run_ready();
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (timers_.empty() || timers_.begin()->first.first > target) {
        now_ = target;
        break;
      }
      // Stopping at each deadline lets a task see its own due time in now(): with timers due in 10
      // and 20 ms, advancing by 30 ms runs them at 10 and 20.
      now_ = std::max(now_, timers_.begin()->first.first);
    }
    ran += run_ready();
  }
  return ran + run_ready();
}

bool ManualScheduler::advance_to_next() {
  {
    std::lock_guard lock(mu_);
    if (timers_.empty()) return false;
    now_ = std::max(now_, timers_.begin()->first.first);
  }
  run_ready();
  return true;
}

bool ManualScheduler::wait_for_ready(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // Timers do not count here, even when due; only post fills ready_.
  return posted_cv_.wait_for(lock, limit, [this] { return !ready_.empty(); });
}

bool ManualScheduler::wait_for_post(std::chrono::milliseconds limit) {
  if (!wait_for_ready(limit)) return false;
  run_ready();
  return true;
}

bool ManualScheduler::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  run_ready();
  while (!done()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The limit is real time, so waiting does not bring timers any closer to their deadlines.
    if (left <= std::chrono::milliseconds::zero()) return false;
    wait_for_post(left);
  }
  return true;
}

std::size_t ManualScheduler::pending_timers() const {
  std::lock_guard lock(mu_);
  return timers_.size();
}

TimePoint ManualScheduler::next_deadline() const {
  std::lock_guard lock(mu_);
  return timers_.empty() ? now_ : timers_.begin()->first.first;
}

}  // namespace qv
