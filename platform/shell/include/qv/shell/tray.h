// The tray: an icon in the desktop's notification area with a tooltip, a menu and click events. On Linux it
// is a StatusNotifierItem on the session bus (see docs/platform.md).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "qv/result.h"
#include "qv/shell/app.h"
#include "qv/shell/menu.h"

namespace qv::shell {

struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class ButtonState { up, down };
  Kind kind = Kind::click;
  Button button = Button::left;
  ButtonState state = ButtonState::up;
};

using TrayEventHandler = std::function<void(App& app, const TrayEvent& event)>;

struct TrayOptions {
  std::string id;  // a plain name; one tray per id
  Icon icon;
  // A template image: only the alpha channel counts; the shell draws the shape so it reads on light and
  // dark panels alike.
  bool icon_is_template = false;
  std::string tooltip;
  Menu menu;
  // false: a left click only reports the click, the menu opens with the right button.
  bool menu_on_left_click = true;
  TrayEventHandler on_event;
};

// Builds and shows the tray. Fails for a bad id or icon, an id already in use, or when the tray cannot be
// made. Where the desktop has no tray host yet, the tray is still built and shows up when one appears.
// Main thread.
Status build_tray(App& app, TrayOptions options);

// The icon as a template image is shown: the shape (the alpha channel) filled white and ringed by a dark
// edge two pixels wide, so it stands out on light and dark panels. The size stays the same.
Icon template_icon_for_panels(const Icon& icon);

}  // namespace qv::shell
