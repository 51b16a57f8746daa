#pragma once
// A view tree on a manual clock, for tests that drive the runtime without a window.

#include <functional>
#include <string>
#include <utility>

#include "qv/manual_scheduler.h"
#include "qv/ui/runtime.h"

namespace qv::ui::testing {

struct Host {
  qv::ManualScheduler sched;
  std::function<View()> root;
  ViewRuntime rt{sched, [this] { return root(); }};
  explicit Host(std::function<View()> r, Size size = {200, 100}) : root(std::move(r)) {
    rt.set_size(size);
    rt.update();
  }
  // Runs what is posted (rebuilds), then lays out at the current time.
  void settle() {
    sched.run_ready();
    rt.update();
  }
  void advance(qv::Duration d) {
    sched.advance(d);
    rt.update();
  }
  Rect frame(const std::string& id) { return rt.frame_of(id).value_or(Rect{-1, -1, -1, -1}); }
  Point center(const std::string& id) { return rt.frame_of(id).value().center(); }
  void click(Point p) {
    rt.pointer_down(p);
    settle();
    rt.pointer_up(p);
    settle();
  }
};

}  // namespace qv::ui::testing
