// The question a capture request gets when the window's media handler answers "prompt": WebKitGTK has no
// prompt of its own (an unanswered request is denied), so the shell asks, as a browser would.
#include "gtk_p.h"

namespace qv::shell::gtk {

namespace {

struct Pending {
  WebKitPermissionRequest* request;
  bool answered = false;
};

std::string devices_text(const std::vector<MediaKind>& kinds) {
  std::string text;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) text += i + 1 == kinds.size() ? " e " : ", ";
    switch (kinds[i]) {
      case MediaKind::microphone:
        text += "o microfone";
        break;
      case MediaKind::camera:
        text += "a câmera";
        break;
      case MediaKind::display:
        text += "a tela";
        break;
    }
  }
  return text;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  if (!p->answered) {
    p->answered = true;
    if (response == GTK_RESPONSE_ACCEPT) {
      webkit_permission_request_allow(p->request);
    } else {
      webkit_permission_request_deny(p->request);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Runs however the dialog ends (a choice, or its window going away): the request never stays open.
void on_destroy(GtkWidget*, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  if (!p->answered) webkit_permission_request_deny(p->request);
  g_object_unref(p->request);
  delete p;
}

}  // namespace

void ask_media_permission(GtkWindow* parent, WebKitPermissionRequest* request, const std::string& origin,
                          const std::vector<MediaKind>& kinds) {
  auto* pending = new Pending{WEBKIT_PERMISSION_REQUEST(g_object_ref(request))};
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s quer usar %s.", origin.c_str(),
      devices_text(kinds).c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Negar", GTK_RESPONSE_REJECT, "Permitir", GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), pending);
  gtk_widget_show(dialog);
}

}  // namespace qv::shell::gtk
