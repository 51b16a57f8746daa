// The GTK main loop of a program whose windows are view-kit windows: opening the display, running the
// loop, ending it. No GTK type appears here.
#pragma once

namespace qv::ui {

struct GtkAppOptions {
  // Whether GDK may use OpenGL. Views draw with cairo; without GL, GDK does not load the GL driver to probe
  // its visuals at start (tens of MB resident). A GDK_GL the user set wins over this.
  bool gl = true;
};

// Opens the display through X11 (under Wayland, through its X server), so windows can keep above others,
// place themselves and shape their input. False when no display can be opened. Main thread, once, before
// any other thread starts.
bool gtk_app_init(GtkAppOptions options = {});
// Runs the main loop until gtk_app_quit().
void gtk_app_run();
// Ends the loop that gtk_app_run() runs; before it runs, makes it return at once. Main thread.
void gtk_app_quit();
// Sends the display what it has not been sent yet: windows destroyed after the loop has ended leave the
// screen now rather than when the process ends. Main thread.
void gtk_app_flush();

}  // namespace qv::ui
