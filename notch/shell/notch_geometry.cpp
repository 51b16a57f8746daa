/*
 * Works out where the notch panel sits and which part of it takes the pointer, by plain arithmetic
 * on screen rectangles with no state kept between calls.
 */
#include "notch_geometry.h"

namespace qv::notch {

std::optional<NotchPlacement> place_panel(const std::vector<sys::Screen>& screens,
                                          const std::optional<sys::Screen>& main_screen) {
  const sys::Screen* screen = nullptr;
  for (const auto& s : screens) {
    if (s.safe_area_top > 0) {
      screen = &s;
      break;
    }
  }
  if (!screen && main_screen) screen = &*main_screen;
  if (!screen) return std::nullopt;

  NotchPlacement p;
  p.has_notch = screen->safe_area_top > 0;
  // Both side strips are needed for a measured width; with one missing, has_notch stays true but
  // the size comes from the fallback.
  if (p.has_notch && screen->auxiliary_top_left && screen->auxiliary_top_right) {
    p.notch_width =
        screen->frame.width - screen->auxiliary_top_left->width - screen->auxiliary_top_right->width;
    p.notch_height = screen->safe_area_top;
  } else {
    p.notch_width = kFallbackNotchWidth;
    p.notch_height = screen->status_bar_thickness;
  }
  p.panel_frame = {screen->frame.mid_x() - kPanelSize.width / 2, screen->frame.min_y(), kPanelSize.width,
                   kPanelSize.height};
  return p;
}

ui::Rect hot_rect(const ui::Rect& frame, bool open, bool hover, double notch_width, double notch_height) {
  if (open)
    return {frame.x + kOpenHotSideMargin, frame.y, frame.width - 2 * kOpenHotSideMargin, kOpenHotHeight};
  // A 180-point notch gives 266 wide, 284 hovered; centred on the frame, so hovering adds 9 points
  // on each side.
  const double w = notch_width + 76 + 10 + (hover ? 18 : 0);
  const double h = notch_height + 4 + (hover ? 5 : 0);
  return {frame.mid_x() - w / 2, frame.y, w, h};
}

}  // namespace qv::notch
