// Where the notch panel goes and where it takes the pointer. Global points, y growing downwards: the
// panel hangs from the top edge of its screen, so "the top 308 points" are y ∈ [F.y, F.y + 308).
#pragma once

#include <optional>
#include <vector>

#include "qv/sys/screens.h"
#include "qv/ui/geometry.h"

namespace qv::notch {

inline constexpr ui::Size kPanelSize{720, 380};
// The open panel as the views draw it, and the part of the window that takes the pointer while open.
inline constexpr ui::Size kOpenPanelSize{660, 300};
inline constexpr double kOpenHotHeight = 308;
inline constexpr double kOpenHotSideMargin = 10;
// Without the widths of the strips beside a notch, it is taken to be this wide.
inline constexpr double kFallbackNotchWidth = 180;

struct NotchPlacement {
  bool has_notch = false;
  double notch_width = 0;
  double notch_height = 0;
  ui::Rect panel_frame;
  friend bool operator==(const NotchPlacement&, const NotchPlacement&) = default;
};

// The first screen with a notch (else the main screen), its notch's size and the panel's frame at the top
// centre of it; none without any screen.
std::optional<NotchPlacement> place_panel(const std::vector<sys::Screen>& screens,
                                          const std::optional<sys::Screen>& main_screen);

// The only part of the panel `frame` that takes the pointer: the open panel with a margin, or the closed
// notch (as drawn, plus 10 points of width and 4 of height; 18 and 5 more while hovered).
ui::Rect hot_rect(const ui::Rect& frame, bool open, bool hover, double notch_width, double notch_height);

}  // namespace qv::notch
