// The panel's kit: its tab type, grey scale, accent colours, pill buttons and the notch outline. These
// are values and constants used while views are built on the main thread; none keeps state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv/ui/view.h"

namespace qv::notch {

enum class NotchTab { home, list, chat, drop, voice };

// "home", "list", "chat", "drop", "voice".
std::string_view raw_value(NotchTab tab);
// The tab for exactly one of those strings; anything else gives none (the caller picks its default).
std::optional<NotchTab> notch_tab_from_raw(std::string_view raw);

// The grey scale for text and cards: white at an opacity.
struct Ink {
  static const ui::Color& fg();     // 1
  static const ui::Color& dim();    // 0.6
  static const ui::Color& faint();  // 0.35
  static const ui::Color& card();   // 0.07
  static const ui::Color& line();   // 0.10
};

// The app's three accent colours (the orb view carries them by these names).
struct Accent {
  static const ui::Color& green();   // success, prominent pills, the hover glow
  static const ui::Color& purple();  // question card, the app shortcut
  static const ui::Color& red();     // error marks
};

// A capsule button: semibold 12-point label, 12 points of padding on each side, 28 points high; green
// with a black label when prominent, else white 0.12 (0.2 pressed) with the main ink; 0.8 opacity while
// pressed. The capsule is the hit area.
ui::ButtonStyle PillButtonStyle(bool prominent);

// An error text of the panel: 11 points in the red accent, at most `lines` lines that end in "…" (a long
// server message must not push the panel's controls out of sight); the whole text is its help.
ui::View ErrorText(const std::string& text, int lines = 3);

// The outline of the closed notch and the open panel in a w × h rectangle (its origin is not used: the
// outline starts at (0, 0)): concave flares of `top_radius` at the upper corners, quadratic lower corners of
// min(bottom_radius, h / 2).
ui::Path notch_outline(const ui::Rect& rect, double bottom_radius, double top_radius);
// The same as a shape whose animatable value is the bottom radius; the top radius changes at once.
ui::Shape NotchShape(double bottom_radius, double top_radius);

}  // namespace qv::notch
