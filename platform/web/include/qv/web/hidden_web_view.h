// A web view that runs a page out of sight: a tiny, nearly transparent view placed in a host view of the
// app, with one script-message channel from the page, script evaluation into it, and the app's say over
// navigation and media capture. The notch app's voice conversation runs in one.
//
// Everything here is used on the main thread. Product code sees only these interfaces; the WebKitGTK
// backend (gtk_web_view.h) and the in-memory one (fake_web_view.h) implement them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "qv/clock.h"

namespace qv::web {

// Where a hidden web view is placed: a native container of the app's window (a GtkContainer* on GTK,
// nothing in the in-memory backend). The app owns it; views only borrow it while they are placed in it.
class HostView {
 public:
  explicit HostView(void* native = nullptr) : native_(native) {}
  void* native() const { return native_; }

 private:
  void* native_;
};

// A point rectangle inside the host.
struct Frame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct WebViewOptions {
  // The script-message channel the page posts to (window.webkit.messageHandlers.<name>.postMessage).
  std::string message_handler;
  Frame frame{0, 0, 2, 2};
  double opacity = 1.0;
  // Audio and video may start playing without a click or key press in the page.
  bool autoplay_without_gesture = false;
};

// A page asks for capture devices.
struct MediaCaptureRequest {
  // The top-level document the view last committed (the engine does not say which frame asked).
  std::string document_url;
  bool audio = false;
  bool video = false;
  bool display = false;
};

// What the app decides for the view. Each callback may be empty: no messages are wanted, or the request
// is refused.
struct WebViewDelegate {
  // One message posted to the channel, converted from the page's value: strings, numbers (NaN and
  // infinities kept), Booleans, null, arrays and objects; other values (functions, undefined) become null.
  std::function<void(const nlohmann::json& body)> message;
  // True grants the request; it is never put to the user.
  std::function<bool(const MediaCaptureRequest&)> media_capture;
  // A navigation of the view's page or of one of its frames to `url` (new windows are always refused).
  // True lets it go on.
  std::function<bool(const std::string& url)> navigation;
};

class HiddenWebView {
 public:
  virtual ~HiddenWebView() = default;
  // Loads `url` with the default cache policy; when no response has arrived after `timeout`, the load
  // is given up.
  virtual void load(const std::string& url, Duration timeout) = 0;
  // Runs `script` in the page's top-level document; its result and errors are ignored.
  virtual void evaluate(const std::string& script) = 0;
  // The page's channel goes away: later posts reach nobody.
  virtual void remove_message_handler() = 0;
  // Takes the view out of its host view (and so off the screen). The page keeps running until the view
  // is destroyed.
  virtual void remove_from_host() = 0;
};

class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  // A new view placed in `host` at `options.frame`, or in no view when `host` is null. The view calls the
  // delegate only while it exists, and never after its destruction.
  virtual std::unique_ptr<HiddenWebView> create(const WebViewOptions& options, HostView* host,
                                                WebViewDelegate delegate) = 0;
};

}  // namespace qv::web
