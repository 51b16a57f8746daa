// What this machine's display stack costs a window that animates a small box: a bare GTK window (undecorated,
// RGBA visual, app-paintable, a drawing area in a fixed container, as the view host builds it) whose frame
// clock redraws an 18 × 18 disc every frame, through GDK's paint cycle. It draws nothing else and does no
// other work, so its CPU time is the least any such window pays for the same animation. notch_cpu_bench
// measures it beside the notch. Runs until killed; under a display (xvfb-run -a).
#include <gtk/gtk.h>

#include <cmath>
#include <numbers>

namespace {

constexpr int kWidth = 640, kHeight = 320, kBox = 18;
constexpr int kBoxX = (kWidth - kBox) / 2, kBoxY = 4;

struct Floor {
  double phase = 0;
};

gboolean on_tick(GtkWidget* area, GdkFrameClock*, gpointer data) {
  static_cast<Floor*>(data)->phase += 0.05;
  gtk_widget_queue_draw_area(area, kBoxX, kBoxY, kBox, kBox);
  return G_SOURCE_CONTINUE;
}

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  const double r = kBox / 2.0 - 2 + std::sin(static_cast<Floor*>(data)->phase);
  cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 1);
  cairo_arc(cr, kBoxX + kBox / 2.0, kBoxY + kBox / 2.0, r, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr("ui_frame_floor: no display\n");
    return 1;
  }
  Floor floor;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_widget_set_app_paintable(window, TRUE);
  if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, v);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GtkWidget* fixed = gtk_fixed_new();
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, kWidth, kHeight);
  gtk_fixed_put(GTK_FIXED(fixed), area, 0, 0);
  gtk_container_add(GTK_CONTAINER(window), fixed);
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), &floor);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_add_tick_callback(area, on_tick, &floor, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
