// The GTK backend of the view kit: hosts a view tree in a GTK 3 window with an RGBA (transparent)
// visual. It draws only when the tree changed, an animation runs or a timeline ticks, so an idle window
// costs nothing; a frame that only changes a few boxes is painted straight onto the X window, without
// GDK's paint cycle. It delivers pointer, scroll, key and file-drop events, shows context menus and tooltips
// with real GTK widgets, hosts a GtkTextView at each text field's frame (input methods, selection,
// clipboard) and exposes the tree's accessibility nodes through ATK. Text selected in selectable texts is
// the window's primary selection, and Ctrl+C copies it to the clipboard as plain text.
//
// No GTK type appears here: a hosted toolkit widget is passed as an opaque pointer (a GtkWidget*).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qv/clock.h"
#include "qv/ui/path.h"
#include "qv/ui/runtime.h"

namespace qv::ui {

struct GtkWindowOptions {
  std::string title;
  Size size{400, 300};
  bool decorated = true;
  bool keep_above = false;
  bool skip_taskbar = false;
  bool all_workspaces = false;
  bool accept_focus = true;
  // Whether showing the window gives it the keyboard; false leaves the focus where it is until focus().
  bool focus_on_map = true;
  // A transparent window draws only what the views draw; else the background is black.
  bool transparent = true;
  // Whether the user may resize the window; a fixed one keeps `size`.
  bool resizable = true;
  // Whether the window manager offers to minimise the window. Without, it is a dialog-like window whose
  // Motif hints allow only moving (and resizing, when resizable) and closing.
  bool minimizable = true;
  // Placed at the centre of the screen when first shown.
  bool centered = false;
  // The window manager's close only hides the window, which show() brings back as it was.
  bool hide_on_close = false;
};

class GtkViewWindow {
 public:
  // Needs gtk_init to have run. `scheduler` must run on the GTK main loop (the GLib scheduler).
  GtkViewWindow(Scheduler& scheduler, std::function<View()> root, GtkWindowOptions options);
  ~GtkViewWindow();
  GtkViewWindow(const GtkViewWindow&) = delete;
  GtkViewWindow& operator=(const GtkViewWindow&) = delete;

  ViewRuntime& runtime();
  void show();
  void hide();
  bool visible() const;
  // Raises the window and gives it the keyboard.
  void focus();
  // Called with true when the window gets the keyboard and false when it loses it.
  void set_focus_hook(std::function<void(bool)> hook);
  void move(Point top_left);
  void resize(Size size);
  // Only this rectangle (in points) takes pointer input; elsewhere clicks fall through to what lies
  // below. Nothing: the whole window takes input.
  void set_input_region(std::optional<Rect> region);
  // Without a compositing manager a transparent window shows black where it draws nothing; then only
  // the inside of this outline (in points, rounded corners and all) of the window is shown. Nothing: the
  // whole window. With a compositor the whole window is shown either way, its transparent parts
  // see-through.
  void set_opaque_shape(std::optional<Path> outline);
  // Only this rectangle (in points) of the window changes while the views move: frames render and repaint
  // just it. Nothing: the whole window. A change of the region redraws the whole window once.
  void set_paint_region(std::optional<Rect> region);
  // Keeps `gtk_widget` (a GtkWidget*) at the frame of the view with explicit `view_id`, hidden while no
  // such view is shown. The window takes a reference and drops it when the widget is released or the
  // window goes.
  void host_widget(const std::string& view_id, void* gtk_widget);
  void release_widget(const std::string& view_id);

  // The GtkWindow*, for the owner's own window settings.
  void* native_window() const;
  // The GtkFixed* that fills the window and holds the drawing and the hosted widgets: a place for toolkit
  // widgets of the owner's own at fixed points (such as a hidden web view).
  void* native_container() const;
  // How many frames were drawn (tests and idle checks), by either path below.
  int frames_drawn() const;
  // How many of them were painted straight onto the X window from the frame clock (frames that only
  // change a few boxes), and how many times GTK's draw signal painted the window.
  int frames_painted_directly() const;
  int draw_signals() const;
  // How many frames gave the accessibility tree anew (only those in which it may have changed).
  int accessibility_syncs() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::ui
