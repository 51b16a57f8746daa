#include <glib-unix.h>
#include <glib.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "qv/clock.h"

namespace qv {

TimePoint monotonic_now(ClockKind clock) {
  timespec ts{};
  clock_gettime(clock == ClockKind::boottime ? CLOCK_BOOTTIME : CLOCK_MONOTONIC, &ts);
  return TimePoint(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

namespace {

class GlibScheduler;

struct Pending {
  GlibScheduler* owner;
  TaskId id;
  std::function<void()> task;
  int fd = -1;  // the timerfd of a boottime timer, closed with the source

  ~Pending() {
    if (fd >= 0) close(fd);
  }
};

class GlibScheduler final : public Scheduler {
 public:
  explicit GlibScheduler(ClockKind clock) : clock_(clock), context_(g_main_context_ref_thread_default()) {}

  ~GlibScheduler() override {
    std::lock_guard lock(mu_);
    for (auto& [id, source] : sources_) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    sources_.clear();
    g_main_context_unref(context_);
  }

  TimePoint now() const override { return monotonic_now(clock_); }

  void post(std::function<void()> task) override { attach(g_idle_source_new(), std::move(task)); }

  TaskId post_after(Duration delay, std::function<void()> task) override {
    // GLib's timeouts run on the monotonic clock, which stops while the machine sleeps: a boottime
    // timer waits on a timerfd of CLOCK_BOOTTIME instead, so time asleep counts towards its delay.
    if (clock_ == ClockKind::boottime) {
      if (int fd = boottime_timer(delay); fd >= 0) {
        GSource* source = g_unix_fd_source_new(fd, G_IO_IN);
        return attach(source, std::move(task), fd);
      }
    }
    // Rounded up: a timer may fire late, never before its delay.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    if (ms < 0) ms = 0;
    if (static_cast<std::uint64_t>(ms) <= G_MAXUINT) {
      return attach(g_timeout_source_new(static_cast<guint>(ms)), std::move(task));
    }
    // Beyond ~49 days the millisecond count would wrap to a short delay.
    auto s = std::min<std::int64_t>((ms + 999) / 1000, G_MAXUINT);
    return attach(g_timeout_source_new_seconds(static_cast<guint>(s)), std::move(task));
  }

  bool cancel(TaskId id) override {
    GSource* source;
    {
      std::lock_guard lock(mu_);
      auto it = sources_.find(id);
      if (it == sources_.end()) return false;
      source = it->second;
      sources_.erase(it);
    }
    // Outside the lock: destroying the source destroys the task, whose captures may call back into us.
    g_source_destroy(source);
    g_source_unref(source);
    return true;
  }

 private:
  // A non-blocking timerfd on CLOCK_BOOTTIME that becomes readable once `delay` has passed; -1 on failure.
  static int boottime_timer(Duration delay) {
    int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return -1;
    // A zero value would disarm the timer instead of firing it at once.
    auto ns = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count(), 1);
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    if (timerfd_settime(fd, 0, &spec, nullptr) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  TaskId attach(GSource* source, std::function<void()> task, int fd = -1) {
    std::lock_guard lock(mu_);
    TaskId id = next_id_++;
    auto* p = new Pending{this, id, std::move(task), fd};
    if (fd >= 0) {
      g_source_set_callback(source, G_SOURCE_FUNC(&GlibScheduler::fire_fd), p,
                            [](gpointer data) { delete static_cast<Pending*>(data); });
    } else {
      g_source_set_callback(source, &GlibScheduler::fire, p,
                            [](gpointer data) { delete static_cast<Pending*>(data); });
    }
    sources_.emplace(id, source);  // keeps the reference from *_source_new
    g_source_attach(source, context_);
    return id;
  }

  static gboolean fire_fd(gint, GIOCondition, gpointer data) { return fire(data); }

  static gboolean fire(gpointer data) {
    auto* p = static_cast<Pending*>(data);
    {
      std::lock_guard lock(p->owner->mu_);
      auto it = p->owner->sources_.find(p->id);
      // Gone means cancelled by another thread after GLib had already picked the source to run.
      if (it == p->owner->sources_.end()) return G_SOURCE_REMOVE;
      g_source_unref(it->second);
      p->owner->sources_.erase(it);
    }
    p->task();
    return G_SOURCE_REMOVE;
  }

  ClockKind clock_;
  GMainContext* context_;
  std::mutex mu_;
  TaskId next_id_ = 1;
  std::unordered_map<TaskId, GSource*> sources_;
};

}  // namespace

std::unique_ptr<Scheduler> make_glib_scheduler(ClockKind clock) {
  return std::make_unique<GlibScheduler>(clock);
}

}  // namespace qv
