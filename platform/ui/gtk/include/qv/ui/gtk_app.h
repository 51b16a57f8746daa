// The GTK main loop of a program whose windows are view-kit windows: opening the display, running the
// loop, ending it. No GTK type appears here.
#pragma once

namespace qv::ui {

// Opens the display through X11 (under Wayland, through its X server), so windows can keep above others,
// place themselves and shape their input. False when no display can be opened. Main thread, once.
bool gtk_app_init();
// Runs the main loop until gtk_app_quit().
void gtk_app_run();
// Ends the loop that gtk_app_run() runs; before it runs, makes it return at once. Main thread.
void gtk_app_quit();

}  // namespace qv::ui
