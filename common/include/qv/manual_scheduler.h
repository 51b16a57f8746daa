// A scheduler for tests: time stands still until the test advances it, and tasks run only inside
// run_ready()/advance() on the test's thread. Other threads may post to it; wait_for_post() lets a test
// block until they do (real I/O finishing), never until a timer fires.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "qv/clock.h"

namespace qv {

class ManualScheduler final : public Scheduler {
 public:
  ManualScheduler();

  TimePoint now() const override;
  void post(std::function<void()> task) override;
  TaskId post_after(Duration delay, std::function<void()> task) override;
  bool cancel(TaskId id) override;

  // Runs every posted task and every timer that is due, including those they schedule for now.
  // Returns how many tasks ran.
  int run_ready();
  // Moves the clock forward by `d`, firing timers in deadline order at their own instants.
  int advance(Duration d);
  // Moves the clock to the next timer's deadline (if any) and runs what is due; false when no timer waits.
  bool advance_to_next();
  // Blocks (real time, at most `limit`) until some task has been posted, then runs ready tasks.
  // Returns false when nothing arrived in time.
  bool wait_for_post(std::chrono::milliseconds limit);
  // Blocks (real time, at most `limit`) until some task has been posted, and runs none: a benchmark times
  // what running it costs. Returns false when nothing arrived in time.
  bool wait_for_ready(std::chrono::milliseconds limit);
  // Repeatedly waits for posts and runs them until `done()` holds; false when `limit` passes first.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  // Number of timers still pending.
  std::size_t pending_timers() const;
  // Deadline of the earliest pending timer, or now() when none.
  TimePoint next_deadline() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable posted_cv_;
  TimePoint now_;
  TaskId next_id_ = 1;
  std::deque<std::function<void()>> ready_;
  // Ordered by (deadline, id) so equal deadlines run in the order they were scheduled.
  std::map<std::pair<TimePoint, TaskId>, std::function<void()>> timers_;
};

}  // namespace qv
