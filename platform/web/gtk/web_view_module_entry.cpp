// The WebKitGTK web view module's entry: everything else in the module stays hidden.
#include "web_view_module_entry.h"

extern "C" __attribute__((visibility("default"))) qv::web::WebViewFactory* qv_web_gtk_module_factory(
    const qv::web::GtkWebViewOptions* options) {
  return qv::web::make_gtk_web_view_factory(*options).release();
}
