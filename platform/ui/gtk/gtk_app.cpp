#include "qv/ui/gtk_app.h"

#include <stdlib.h>

#include <cstdlib>

#include <gtk/gtk.h>

namespace qv::ui {

namespace {
bool quit_early = false;
}

bool gtk_app_init(GtkAppOptions options) {
  gdk_set_allowed_backends("x11");
  // GDK reads GDK_GL once, while it initialises. Set only for that moment, so that the programs this one
  // starts (a browser, the desktop app) keep their own GL.
  const bool disable_gl = !options.gl && std::getenv("GDK_GL") == nullptr;
  if (disable_gl) ::setenv("GDK_GL", "disable", 0);
  const bool ok = gtk_init_check(nullptr, nullptr);
  if (disable_gl) ::unsetenv("GDK_GL");
  return ok;
}

void gtk_app_run() {
  if (quit_early) return;
  gtk_main();
}

void gtk_app_flush() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

void gtk_app_quit() {
  if (gtk_main_level() > 0) {
    gtk_main_quit();
  } else {
    quit_early = true;
  }
}

}  // namespace qv::ui
