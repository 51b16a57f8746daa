// For GUI tests of GTK dialogs that run their own loop (gtk_dialog_run): finding the dialog and its
// widgets, and driving it from timeouts of the main loop it spins. Header only; the tests link GTK.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace qv::testing {

// The mapped file chooser dialog on screen, if any.
inline GtkWidget* open_file_dialog() {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  g_list_free(tops);
  return found;
}

// The first mapped widget at or below `widget` (internal children included) that `match` accepts.
inline GtkWidget* find_widget(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match) {
  if (gtk_widget_get_mapped(widget) && match(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  struct Search {
    const std::function<bool(GtkWidget*)>* match;
    GtkWidget* found = nullptr;
  } search{&match};
  gtk_container_forall(
      GTK_CONTAINER(widget),
      +[](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (!s->found) s->found = find_widget(child, *s->match);
      },
      &search);
  return search.found;
}

// The dialog's list of files once it shows exactly `rows` of them.
inline GtkWidget* file_list_with(GtkWidget* dialog, int rows) {
  return find_widget(dialog, [rows](GtkWidget* w) {
    GtkTreeModel* m = GTK_IS_TREE_VIEW(w) ? gtk_tree_view_get_model(GTK_TREE_VIEW(w)) : nullptr;
    return m && gtk_tree_model_iter_n_children(m, nullptr) == rows;
  });
}

// Runs `step` from the main loop every `ms` until it returns true (also inside a dialog's own loop).
inline void every_tick(std::function<bool()> step, unsigned ms = 20) {
  auto* f = new std::function<bool()>(std::move(step));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      +[](gpointer p) -> gboolean {
        return (*static_cast<std::function<bool()>*>(p))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      f, +[](gpointer p) { delete static_cast<std::function<bool()>*>(p); });
}

}  // namespace qv::testing
