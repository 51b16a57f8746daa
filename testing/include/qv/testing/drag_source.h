// For GUI tests: a small undecorated window of the test's own whose whole area starts a drag, standing in
// for another app's window (a file manager, a text editor). Needs gtk_init to have run.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

namespace qv::testing {

class DragSourceWindow {
 public:
  // Offers `uris` as a URI list (files, links).
  static DragSourceWindow uris(int x, int y, std::vector<std::string> list) {
    return DragSourceWindow(x, y, true, std::move(list));
  }
  // Offers `text` as plain text only.
  static DragSourceWindow text(int x, int y, std::string text) {
    return DragSourceWindow(x, y, false, {std::move(text)});
  }

  DragSourceWindow(DragSourceWindow&& o) noexcept
      : state_(std::exchange(o.state_, nullptr)), window_(std::exchange(o.window_, nullptr)) {}
  DragSourceWindow& operator=(DragSourceWindow&&) = delete;
  ~DragSourceWindow() {
    if (window_) gtk_widget_destroy(window_);
    delete state_;
  }

  GtkWidget* window() const { return window_; }
  const std::vector<std::string>& payload() const { return state_->payload; }
  // How many drags from this window have ended (dropped or not).
  int drags_ended() const { return state_->ended; }
  // Where a drag starts: the window's centre on the screen (once it is mapped).
  std::pair<int, int> centre() const {
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window_), &x, &y);
    return {x + kSize / 2, y + kSize / 2};
  }

 private:
  static constexpr int kSize = 80;
  struct State {
    bool uris = false;
    std::vector<std::string> payload;
    int ended = 0;
  };

  DragSourceWindow(int x, int y, bool uris, std::vector<std::string> payload)
      : state_(new State{uris, std::move(payload)}) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), kSize, kSize);
    gtk_window_move(GTK_WINDOW(window_), x, y);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window_), box);
    static const GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    static const GtkTargetEntry plain{const_cast<gchar*>("text/plain"), 0, 1};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, uris ? &uri_list : &plain, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data), state_);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_end), state_);
    gtk_widget_show_all(window_);
  }

  static void on_data(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer p) {
    auto* s = static_cast<State*>(p);
    if (!s->uris) {
      gtk_selection_data_set_text(data, s->payload.at(0).c_str(), -1);
      return;
    }
    std::vector<gchar*> list;
    for (auto& u : s->payload) list.push_back(u.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
  }
  static void on_end(GtkWidget*, GdkDragContext*, gpointer p) { ++static_cast<State*>(p)->ended; }

  State* state_;  // owned; its address is the signal handlers' data, so it stays put when this moves
  GtkWidget* window_ = nullptr;
};

}  // namespace qv::testing
