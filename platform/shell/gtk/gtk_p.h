// Private parts of the GTK backend shared by its files. Only this folder includes GTK and WebKit.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "qv/shell/backend.h"

namespace qv::shell::gtk {

// Serves the asset scheme from `*host` (read at each request, so it may be attached later).
void register_asset_scheme(WebKitWebContext* context, BackendHost* const* host);

// Asks the user whether `origin` may capture from `kinds`, in a dialog over `parent`, and answers
// `request` with the choice. Takes its own reference on the request; a dialog closed without a choice
// (or destroyed with its window) denies.
void ask_media_permission(GtkWindow* parent, WebKitPermissionRequest* request, const std::string& origin,
                          const std::vector<MediaKind>& kinds);

// A desktop notification through libnotify, sent under `app_name`; the error is the service's own text.
Status show_notification(std::string_view app_name, const Notification& notification);

// Opens `url` with GIO's default handler for its scheme (a program started directly, no shell).
Status open_with_default_handler(std::string_view url);

}  // namespace qv::shell::gtk
