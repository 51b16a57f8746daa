// A card on the manual clock, for tests: laid out and drawn offscreen, driven by pointer input, read back
// through what a screen reader sees.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"

namespace qv::notch::card_testing {

struct CardHost {
  ManualScheduler& sched;
  std::function<ui::View()> root;
  ui::ViewRuntime rt{sched, [this] { return root(); }};
  CardHost(ManualScheduler& s, std::function<ui::View()> r, ui::Size size) : sched(s), root(std::move(r)) {
    rt.set_size(size);
    rt.update();
  }
  void settle() {
    sched.run_ready();
    rt.update();
  }
  // Rebuilds from the values the test changed by hand.
  void refresh() {
    rt.invalidate();
    settle();
  }
  std::vector<ui::AccessibleNode> nodes() const { return rt.accessibility_tree(); }
  std::optional<ui::AccessibleNode> find(const std::string& label, const std::string& role = "") const {
    for (const auto& n : nodes())
      if (n.label == label && (role.empty() || n.role == role)) return n;
    return std::nullopt;
  }
  bool shows(const std::string& label) const { return find(label).has_value(); }
  void click(ui::Point p) {
    rt.pointer_down(p);
    settle();
    rt.pointer_up(p);
    settle();
  }
  // Clicks the middle of the view with explicit id `id`; false when it is not shown.
  bool click(const std::string& id) {
    auto f = rt.frame_of(id);
    if (!f) return false;
    click(f->center());
    return true;
  }
};

}  // namespace qv::notch::card_testing
