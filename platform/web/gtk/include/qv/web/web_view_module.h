// The WebKitGTK web views as a module opened on first use: a program that may never show a page does not
// load WebKit, JavaScriptCore and the libraries they pull in (some tens of MB resident) until it makes
// its first view.
#pragma once

#include <filesystem>
#include <memory>

#include "qv/web/gtk_web_view.h"

namespace qv::web {

// The module's file name. It is installed beside the program that opens it.
inline constexpr char kGtkWebViewModule[] = "libqv-web-gtk.so";

// The module beside the running program's own file (read from /proc/self/exe, never from the environment
// or a search path); empty when the program's file cannot be read.
std::filesystem::path gtk_web_view_module_path();

// The environment variable with which a test runs a program's views on WebKit's mock microphone and camera
// (a generated tone and picture instead of the machine's devices, so no sound card is needed).
inline constexpr char kMockCaptureEnv[] = "QV_WEB_MOCK_CAPTURE";

// The engine options a program gives its views, from the value of QV_WEB_MOCK_CAPTURE (null when unset):
// exactly "1" switches the mock capture devices on, and says so in the log; any other value leaves the
// machine's devices. Read from the environment only, once at start, never from settings or a page.
GtkWebViewOptions gtk_web_view_options(const char* mock_capture);

// A factory that loads `module` (an absolute path) when it makes its first view, and from then on makes
// every view through the module's WebKitGTK factory. A module that cannot be loaded, or that is no longer
// the file installed when the factory was made (an update replaced it: it belongs to another build), is
// logged once, and every view made is then one that never loads a page.
// Needs gtk_init to have run before the first view; main thread.
std::unique_ptr<WebViewFactory> make_module_web_view_factory(std::filesystem::path module,
                                                             GtkWebViewOptions options = {});

}  // namespace qv::web
