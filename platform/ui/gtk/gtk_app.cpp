#include "qv/ui/gtk_app.h"

#include <gtk/gtk.h>

namespace qv::ui {

namespace {
bool quit_early = false;
}

bool gtk_app_init() {
  gdk_set_allowed_backends("x11");
  return gtk_init_check(nullptr, nullptr);
}

void gtk_app_run() {
  if (quit_early) return;
  gtk_main();
}

void gtk_app_quit() {
  if (gtk_main_level() > 0) {
    gtk_main_quit();
  } else {
    quit_early = true;
  }
}

}  // namespace qv::ui
