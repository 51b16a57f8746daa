// The one function the WebKitGTK web view module exports, between the module and its loader.
#pragma once

#include "qv/web/gtk_web_view.h"

namespace qv::web {

// Makes a factory the caller owns.
using GtkWebViewModuleEntry = WebViewFactory* (*)(const GtkWebViewOptions* options);
inline constexpr char kGtkWebViewModuleEntry[] = "qv_web_gtk_module_factory";

}  // namespace qv::web
