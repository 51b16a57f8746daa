// The hidden web view on WebKitGTK 4.1. A HostView's native pointer is a GtkContainer* (a GtkFixed places
// the view at its frame; any other container just adds it).
#pragma once

#include <memory>

#include "qv/web/hidden_web_view.h"

namespace qv::web {

struct GtkWebViewOptions {
  // WebKit's built-in fake microphone and camera instead of the machine's devices (tests, CI).
  bool mock_capture_devices = false;
};

// Needs gtk_init to have run; the views live on the GTK main loop.
std::unique_ptr<WebViewFactory> make_gtk_web_view_factory(GtkWebViewOptions options = {});

// How many hidden views made by this process hold the microphone right now, views on their way out
// included: a stopped conversation must bring it to 0.
int gtk_hidden_views_capturing_microphone();
// How many hidden views made by this process still exist, views on their way out included.
int gtk_hidden_view_count();

}  // namespace qv::web
