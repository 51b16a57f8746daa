#include <gtk/gtk.h>

#include "qv/sys/file_chooser.h"

namespace qv::sys {
namespace {

class GtkFileDialog final : public FileChooser {
 public:
  explicit GtkFileDialog(std::function<void*()> parent) : parent_(std::move(parent)) {}

 protected:
  std::optional<std::vector<std::string>> choose_files_impl() override {
    // The click that asked for the dialog: its time lets the window manager raise the dialog at once.
    const guint32 time = gtk_get_current_event_time();
    GtkWindow* parent = parent_ ? static_cast<GtkWindow*>(parent_()) : nullptr;
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new("Escolher arquivos", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancelar",
                                    GTK_RESPONSE_CANCEL, "_Abrir", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The notch panel floats above everything; the dialog must not open behind it.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_window_present_with_time(GTK_WINDOW(dialog), time);

    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    std::optional<std::vector<std::string>> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      chosen.emplace();
      GSList* uris = gtk_file_chooser_get_uris(chooser);
      for (GSList* l = uris; l; l = l->next) chosen->emplace_back(static_cast<const char*>(l->data));
      g_slist_free_full(uris, g_free);
    }
    gtk_widget_destroy(dialog);
    // The keyboard goes back to the window that asked (a window manager would do it; without one the
    // focus falls to the root window).
    if (parent && gtk_widget_get_visible(GTK_WIDGET(parent)))
      if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(parent)))
        gdk_window_focus(w, gtk_get_current_event_time());
    return chosen;
  }

 private:
  std::function<void*()> parent_;
};

}  // namespace

std::unique_ptr<FileChooser> make_gtk_file_chooser(std::function<void*()> parent) {
  return std::make_unique<GtkFileDialog>(std::move(parent));
}

}  // namespace qv::sys
