#include <glib.h>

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
  TaskId attach(GSource* source, std::function<void()> task) {
    std::lock_guard lock(mu_);
    TaskId id = next_id_++;
    auto* p = new Pending{this, id, std::move(task)};
    g_source_set_callback(source, &GlibScheduler::fire, p,
                          [](gpointer data) { delete static_cast<Pending*>(data); });
    sources_.emplace(id, source);  // keeps the reference from *_source_new
    g_source_attach(source, context_);
    return id;
  }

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
