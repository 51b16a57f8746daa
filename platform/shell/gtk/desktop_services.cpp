// Desktop services of the GTK backend: notifications through libnotify (the freedesktop notification
// service on the session bus) and the opener through GIO's default handler for a URL's scheme.
#include <libnotify/notify.h>

#include <string>

#include "gtk_p.h"

namespace qv::shell::gtk {

namespace {

Status from_error(GError* error, std::string_view fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return fail(std::move(text));
}

}  // namespace

Status show_notification(std::string_view app_name, const Notification& notification) {
  if (!notify_is_initted()) {
    const std::string name(app_name);
    if (!notify_init(name.c_str())) return fail("o serviço de notificações não pôde ser iniciado");
  }
  NotifyNotification* n = notify_notification_new(
      notification.title.c_str(), notification.body ? notification.body->c_str() : nullptr, nullptr);
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!shown) return from_error(error, "nenhum serviço de notificações respondeu");
  return {};
}

Status open_with_default_handler(std::string_view url) {
  const std::string u(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
    return from_error(error, "nenhum aplicativo abre este endereço");
  }
  return {};
}

}  // namespace qv::shell::gtk
