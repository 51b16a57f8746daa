// The real backend: GTK 3 windows holding WebKitGTK (4.1) web views, the asset scheme served by the web
// context, the page bridge on a script message handler with replies, and GLib's main loop. This header
// carries no toolkit type, so product code may include it to choose the backend.
#pragma once

#include <memory>

#include "qv/result.h"
#include "qv/shell/backend.h"

namespace qv::shell {

// Initialises GTK on the calling thread, which must be the main thread, and makes the backend. Fails when
// no display can be opened.
Result<std::unique_ptr<Backend>> make_gtk_backend();

}  // namespace qv::shell
