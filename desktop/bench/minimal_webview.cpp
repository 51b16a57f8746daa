// The yardstick of the start-up benchmark: the least a WebKitGTK program needs to show the app's start page.
// One 1180 × 800 window with one web view that loads index.html from a custom scheme serving the files of a
// folder, as the app serves its embedded pages. No bridge, no scripts of its own, no plugins, no tray.
//   minimal_webview <folder with index.html>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

std::string g_folder;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* bytes = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (path.find("..") != std::string::npos ||
      !g_file_get_contents((g_folder + path).c_str(), &bytes, &size, &error)) {
    if (error == nullptr) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "não encontrado");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = path.ends_with(".html") ? "text/html" : path.ends_with(".png") ? "image/png" : nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: minimal_webview <pasta com index.html>\n");
    return 2;
  }
  g_folder = argv[1];
  gtk_init(&argc, &argv);
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "qvbench", serve, nullptr,
                                         nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Qel Vesk");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "qvbench://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
