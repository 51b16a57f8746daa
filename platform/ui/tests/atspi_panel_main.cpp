// A panel in a real window for the screen-reader test: bare-symbol buttons with help texts, a pill button,
// texts, a text field with a placeholder and a labelled drawing. Runs until its standard input closes.
#include <gtk/gtk.h>

#include <cstdio>

#include "qv/ui/gtk_host.h"

using namespace qv::ui;

// GTK must be initialised before the window is built, so a machine without a display ends here
// with status 1. Otherwise control stays in the main loop until the watch on standard input quits
// it.
int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "ui: no display\n");
    return 1;
  }
  auto sched = qv::make_glib_scheduler();
  // The view builder captures this state by reference, so it is declared before the window: locals
  // are destroyed in reverse order, and the window goes first.
  State<std::string> draft = State<std::string>::detached("");
  auto icon = [](const char* symbol_name, const char* help_text) {
    return button(symbol(symbol_name).font(Font::system(12)).frame(26, 24), [] {}).help(help_text);
  };
  GtkViewWindow win(
      *sched,
      [&] {
        return vstack(
                   HAlign::leading, 10,
                   {hstack(VAlign::center, 6,
                           {canvas_view([](Canvas& c, Size s) {
                              c.fill(Path::ellipse({0, 0, s.width, s.height}), Color::rgb(0.24, 0.72, 0.47));
                            })
                                .frame(20, 20)
                                .accessibility_label("Qel Vesk sem conexão"),
                            icon("house.fill", "Início"), icon("gearshape.fill", "Configurações"), spacer()}),
                    text("Relatório de vendas de setembro").font(Font::system(13, FontWeight::semibold)),
                    button(text("Enviar").padding(EdgeInsets::horizontal(12)).frame(std::nullopt, 28), [] {}),
                    text_field(draft, {.placeholder = "Pergunte algo…", .max_lines = 3})})
            .padding(16)
            .frame(400, 240, Alignment::top_leading())
            .background(Color::black());
      },
      {.title = "Painel", .size = {400, 240}, .decorated = false});
  win.show();
  GIOChannel* in = g_io_channel_unix_new(0);
  // Hang-up and error are watched along with input, so a closed pipe wakes the loop even when no
  // byte is waiting.
  g_io_add_watch(
      in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel* ch, GIOCondition, gpointer) -> gboolean {
        gchar buf[64];
        gsize n = 0;
        // The bytes read are thrown away. Only a normal read of at least one byte keeps the watch;
        // end of file or an error quits the loop.
        if (g_io_channel_read_chars(ch, buf, sizeof buf, &n, nullptr) == G_IO_STATUS_NORMAL && n > 0)
          return G_SOURCE_CONTINUE;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  // The watch holds a reference of its own, so this one releases only what g_io_channel_unix_new
  // returned.
  g_io_channel_unref(in);
  return 0;
}
