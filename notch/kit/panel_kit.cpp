/*
 * Maps tabs to and from their strings, holds the shared colours, and builds the pill style, the
 * error text and the notch outline. One table serves both tab lookups, so the two directions can't
 * drift apart. The pill and the error text take colours from the same statics that callers get by
 * reference. The shape stores no points: it asks the outline function for a path at the current
 * radius each time it is drawn.
 */
#include "panel_kit.h"

#include <algorithm>
#include <array>

namespace qv::notch {

using ui::Color;

namespace {
// Each tab needs one row here, and the array's count has to grow with it. A tab left out would
// read as "home" in raw_value and so come back as the wrong tab.
constexpr std::array<std::pair<NotchTab, std::string_view>, 5> kTabs{{{NotchTab::home, "home"},
                                                                      {NotchTab::list, "list"},
                                                                      {NotchTab::chat, "chat"},
                                                                      {NotchTab::drop, "drop"},
                                                                      {NotchTab::voice, "voice"}}};
}  // namespace

std::string_view raw_value(NotchTab tab) {
  for (const auto& [t, raw] : kTabs)
    if (t == tab) return raw;
  return "home";
}

std::optional<NotchTab> notch_tab_from_raw(std::string_view raw) {
  for (const auto& [t, r] : kTabs)
    if (r == raw) return t;
  return std::nullopt;
}

// Function-local statics: made once on first use, safely from any thread.
const Color& Ink::fg() {
  static const Color c = Color::white(1);
  return c;
}
const Color& Ink::dim() {
  static const Color c = Color::white(0.6);
  return c;
}
const Color& Ink::faint() {
  static const Color c = Color::white(0.35);
  return c;
}
const Color& Ink::card() {
  static const Color c = Color::white(0.07);
  return c;
}
const Color& Ink::line() {
  static const Color c = Color::white(0.10);
  return c;
}

const Color& Accent::green() {
  static const Color c = Color::rgb(0.24, 0.72, 0.47);
  return c;
}
const Color& Accent::purple() {
  static const Color c = Color::rgb(0.62, 0.52, 0.98);
  return c;
}
const Color& Accent::red() {
  static const Color c = Color::rgb(0.94, 0.36, 0.33);
  return c;
}

ui::View ErrorText(const std::string& text, int lines) {
  return ui::text(text)
      .font(ui::Font::system(11))
      .foreground(Accent::red())
      .line_limit(lines)
      .truncation(ui::Truncation::tail)
      .help(text);
}

ui::ButtonStyle PillButtonStyle(bool prominent) {
  return {[prominent](const ui::ButtonConfiguration& c) {
    // Pressing changes the fill only of a plain pill; a prominent one stays green and shows the
    // press through the opacity below.
    const Color fill = prominent ? Accent::green() : Color::white(c.pressed ? 0.2 : 0.12);
    return c.label.font(ui::Font::system(12, ui::FontWeight::semibold))
        .foreground(prominent ? Color::black() : Ink::fg())
        .padding(ui::EdgeInsets::horizontal(12))
        .frame(std::nullopt, 28)
        .background(ui::fill(ui::Shape::capsule(), fill))
        .content_shape(ui::Shape::capsule())
        .opacity(c.pressed ? 0.8 : 1);
  }};
}

// In a 200 × 32 rectangle with radii 14 and 6, the left side flares from (0, 0) to (6, 6), drops
// to (6, 18) and rounds to (20, 32); the right side mirrors it from (180, 32) up to (200, 0). The
// body is thus 12 narrower than the rectangle.
ui::Path notch_outline(const ui::Rect& rect, double bottom_radius, double top_radius) {
  const double w = rect.width, h = rect.height, t = top_radius;
  const double b = std::min(bottom_radius, h / 2);
  ui::Path p;
  p.move_to({0, 0});
  p.quad_to({t, 0}, {t, t});
  p.line_to({t, h - b});
  p.quad_to({t, h}, {t + b, h});
  p.line_to({w - t - b, h});
  p.quad_to({w - t, h}, {w - t, h - b});
  p.line_to({w - t, t});
  p.quad_to({w - t, 0}, {w, 0});
  return p.close();
}

ui::Shape NotchShape(double bottom_radius, double top_radius) {
  // Only the bottom radius animates: each frame draws with the newest top radius. The view kit hands a
  // shape its frame in the parent's space, so the outline is moved there.
  return ui::Shape::custom("notch", bottom_radius, [top_radius](const ui::Rect& r, double bottom) {
    return notch_outline(r, bottom, top_radius).transformed(ui::Transform::translation(r.x, r.y));
  });
}

}  // namespace qv::notch
