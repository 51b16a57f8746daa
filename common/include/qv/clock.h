// One injectable source of time and deferred work. Programs use the GLib-backed scheduler on their main
// loop; tests use ManualScheduler, whose time moves only when the test advances it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace qv {

using Duration = std::chrono::nanoseconds;
// A monotonic instant. Its epoch is the scheduler's own; only differences mean anything.
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

using namespace std::chrono_literals;

// Identifies a delayed task so it can be cancelled. 0 is never a live task.
using TaskId = std::uint64_t;

class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // Monotonic now, on this scheduler's clock.
  virtual TimePoint now() const = 0;
  // Runs `task` soon on the scheduler's thread. Safe to call from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Runs `task` on the scheduler's thread once `delay` has passed. Safe to call from any thread.
  virtual TaskId post_after(Duration delay, std::function<void()> task) = 0;
  // Cancels a task from post_after that has not run yet; true when it was still pending.
  virtual bool cancel(TaskId id) = 0;
};

// Which monotonic clock a real scheduler reads: `uptime` stops while the machine sleeps (CLOCK_MONOTONIC),
// `boottime` keeps counting through sleep (CLOCK_BOOTTIME).
enum class ClockKind { uptime, boottime };

// Scheduler on the thread-default GLib main context of the thread that creates it (normally the main
// thread). Destroying it removes every source it still owns.
std::unique_ptr<Scheduler> make_glib_scheduler(ClockKind clock = ClockKind::uptime);

// Reads the given monotonic clock directly.
TimePoint monotonic_now(ClockKind clock = ClockKind::uptime);

}  // namespace qv
