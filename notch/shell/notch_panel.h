// The notch panel: one borderless, transparent window of 720 × 380 points that hosts the root view,
// stays above other windows on every workspace, out of the task bar and the window cycle, and does not
// take the keyboard when it is shown, only when asked to. The window controller drives it; a GTK backend
// serves the program and a headless one (over a plain view runtime) serves the tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qv/clock.h"
#include "qv/ui/geometry.h"
#include "qv/ui/path.h"
#include "qv/ui/runtime.h"
#include "qv/ui/view.h"
#include "qv/web/hidden_web_view.h"

namespace qv::notch {

class NotchPanel {
 public:
  virtual ~NotchPanel() = default;

  virtual ui::ViewRuntime& runtime() = 0;
  // The window's frame in global points; the size never changes.
  virtual void set_frame(const ui::Rect& frame) = 0;
  virtual ui::Rect frame() const = 0;
  virtual bool visible() const = 0;
  // Shows the panel above other windows without taking the keyboard.
  virtual void order_front() = 0;
  virtual void order_out() = 0;
  // Where the panel takes the pointer, in its own points; none: nowhere, every click falls through.
  virtual void set_mouse_area(std::optional<ui::Rect> area) = 0;
  // The outline of what the views draw (the notch's shape, rounded corners and all), in its own points:
  // without a compositing manager only its inside is shown, since transparency would show black.
  virtual void set_drawn_shape(const ui::Path& outline) = 0;
  // Where the drawing changes while the views move, in its own points; none: anywhere. Frames then render
  // and repaint only this part.
  virtual void set_paint_area(std::optional<ui::Rect> area) = 0;
  // Takes the keyboard, so the chat input can type.
  virtual void make_key() = 0;
  // Where the voice conversation places its hidden web view; lives as long as the panel.
  virtual std::shared_ptr<web::HostView> web_host() = 0;
  // The toolkit's window (a GtkWindow*), for dialogs that belong to the panel; none without one.
  virtual void* native_window() const { return nullptr; }
  // `f` runs when the panel loses the keyboard.
  virtual void on_resign_key(std::function<void()> f) = 0;
};

// Makes the panel hosting `root`. The scheduler runs the view runtime's rebuilds.
using PanelFactory = std::function<std::unique_ptr<NotchPanel>(Scheduler&, std::function<ui::View()> root)>;

// The GTK window (X11). Needs gtk_init to have run.
// `open_link` gets the web links clicked in the panel's texts (only http and https addresses reach it).
PanelFactory gtk_panel_factory(std::function<void(const std::string&)> open_link = {});

}  // namespace qv::notch
