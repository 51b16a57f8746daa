#include <cstdlib>
#include <string_view>

#include "qv/sys/screens.h"

namespace qv::sys {

double top_panel_thickness(const ui::Rect& frame, const ui::Rect& work_area, double fallback) {
  // A work area that starts below the monitor's top edge, and still overlaps it, leaves a top panel.
  const double gap = work_area.y - frame.y;
  if (gap > 0 && gap < frame.height && work_area.x < frame.max_x() && work_area.max_x() > frame.x) return gap;
  return fallback;
}

std::vector<Screen> virtual_notch_screens(const std::vector<Monitor>& monitors, std::optional<size_t> primary,
                                          bool notch_disabled) {
  std::vector<Screen> out;
  out.reserve(monitors.size());
  const size_t notched = primary && *primary < monitors.size() ? *primary : 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    Screen s;
    s.name = m.name;
    s.frame = m.frame;
    s.work_area = m.work_area;
    s.status_bar_thickness = top_panel_thickness(m.frame, m.work_area);
    // The virtual notch is as deep as the top panel, so its safe-area inset is never 0.
    if (!notch_disabled && i == notched) s.safe_area_top = s.status_bar_thickness;
    out.push_back(std::move(s));
  }
  return out;
}

bool notch_disabled_by_environment() {
  const char* v = std::getenv("QEL_VESK_SEM_NOTCH");
  if (!v) return false;
  const std::string_view s(v);
  return s == "1" || s == "true" || s == "yes";
}

void Screens::emit_change() {
  const auto snapshot = *changes_.list;  // a slot may unsubscribe while we call
  for (const auto& [id, f] : snapshot) f();
}

void Screens::emit_motion() {
  const auto snapshot = *motions_.list;
  for (const auto& [id, f] : snapshot) f();
}

void Screens::emit_press(const PointerPress& press) {
  const auto snapshot = *presses_.list;
  for (const auto& [id, f] : snapshot) f(press);
}

void FakeScreens::set_screens(std::vector<Screen> screens, std::optional<size_t> main_index) {
  list = std::move(screens);
  main = main_index;
  emit_change();
}

void FakeScreens::move(ui::Point to) {
  pointer = to;
  emit_motion();
}

void FakeScreens::press(ui::Point at, MouseButton button, bool own_window) {
  pointer = at;
  emit_press({button, own_window});
}

std::optional<Screen> FakeScreens::main_screen_impl() const {
  if (list.empty()) return std::nullopt;
  return list[main && *main < list.size() ? *main : 0];
}

}  // namespace qv::sys
