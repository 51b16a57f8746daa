// The hidden web view on WebKitGTK 4.1.
//
// What the engine tells us, and what it does not (WebKitGTK 2.50, API 4.1):
// - A script message (WebKitJavascriptResult) carries the value only: not the frame that posted it, nor
//   its origin. Every frame of the page sees the channel.
// - A user-media permission request says which kinds of device it wants (audio, video, display), not
//   which frame or origin asked; so requests are judged by the top-level document this view last
//   committed, which we record ourselves.
// - A navigation decision does not say whether it is for the top-level document or a sub-frame (the
//   frame name it offers is the target name of a link or form, often empty). So the app's navigation rule
//   is applied to every frame: a frame can only hold a document of the hosts the app allows, which keeps
//   foreign documents, and with them foreign script messages and capture requests, out of the view.
//   Cross-origin frames cannot ask for the microphone anyway unless the top document delegates it
//   (WebKit enforces the "allow" attribute's feature policy for microphone and camera).
#include "qv/web/gtk_web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>

#include "qv/json.h"
#include "qv/log.h"

namespace qv::web {

namespace {

// Nesting and size beyond which a page's message is cut short: the app's messages are small and flat.
constexpr int kMaxDepth = 32;
constexpr int kMaxItems = 10000;
// How long a dropped view waits for the scripts already sent to it (the page's close) before it goes.
constexpr guint kRetireMs = 2000;

// Views made by this process, live ones and those on their way out, by a number never used again (a
// timer that outlives its view must not find a new view at the same address).
std::map<std::uint64_t, WebKitWebView*>& all_views() {
  static std::map<std::uint64_t, WebKitWebView*> views;
  return views;
}
std::uint64_t next_view_id = 1;

gpointer id_data(std::uint64_t id) {
  return reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id));
}
std::uint64_t data_id(gpointer data) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
}

nlohmann::json to_json(JSCValue* value, int depth) {
  if (depth > kMaxDepth) return nullptr;
  if (jsc_value_is_boolean(value)) return static_cast<bool>(jsc_value_to_boolean(value));
  if (jsc_value_is_number(value)) return jsc_value_to_double(value);
  if (jsc_value_is_string(value)) {
    // The engine's UTF-8 of a string ends at a lone surrogate (half of a pair cut in two) and drops the rest;
    // its JSON text keeps the half as an escape, which the lenient reader makes U+FFFD.
    if (gchar* quoted = jsc_value_to_json(value, 0)) {
      auto read = qv::json::parse_lenient(quoted);
      g_free(quoted);
      if (read && read->is_string()) return std::move(*read);
    }
    gchar* text = jsc_value_to_string(value);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
  }
  if (jsc_value_is_function(value)) return nullptr;
  if (jsc_value_is_array(value)) {
    JSCValue* length = jsc_value_object_get_property(value, "length");
    const int n = std::clamp(jsc_value_to_int32(length), 0, kMaxItems);
    g_object_unref(length);
    nlohmann::json out = nlohmann::json::array();
    for (int i = 0; i < n; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
      out.push_back(to_json(item, depth + 1));
      g_object_unref(item);
    }
    return out;
  }
  if (jsc_value_is_object(value)) {
    nlohmann::json out = nlohmann::json::object();
    gchar** names = jsc_value_object_enumerate_properties(value);
    for (int i = 0; names != nullptr && names[i] != nullptr && i < kMaxItems; ++i) {
      JSCValue* item = jsc_value_object_get_property(value, names[i]);
      out[names[i]] = to_json(item, depth + 1);
      g_object_unref(item);
    }
    g_strfreev(names);
    return out;
  }
  return nullptr;  // undefined, null
}

// Ends a dropped view: destroys it (which closes its page and ends any capture) and drops our reference.
void finish_view(std::uint64_t id) {
  auto it = all_views().find(id);
  if (it == all_views().end()) return;
  WebKitWebView* view = it->second;
  all_views().erase(it);
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
}

class GtkHiddenWebView final : public HiddenWebView {
 public:
  GtkHiddenWebView(const WebViewOptions& options, HostView* host, WebViewDelegate delegate,
                   const GtkWebViewOptions& engine)
      : handler_(options.message_handler), delegate_(std::move(delegate)) {
    content_ = webkit_user_content_manager_new();
    if (!handler_.empty()) {
      // Connected before registering, so no message can arrive unheard.
      const std::string signal = "script-message-received::" + handler_;
      g_signal_connect(content_, signal.c_str(), G_CALLBACK(&GtkHiddenWebView::on_message), this);
      registered_ = webkit_user_content_manager_register_script_message_handler(content_, handler_.c_str());
      if (!registered_) log_line("voz", "o canal de mensagens da página não pôde ser registrado");
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, !options.autoplay_without_gesture);
    webkit_settings_set_enable_mock_capture_devices(settings, engine.mock_capture_devices);
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
        "autoplay", options.autoplay_without_gesture ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_DENY, nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, "settings",
                                         settings, "website-policies", policies, nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
    g_object_ref_sink(view_);
    id_ = next_view_id++;
    all_views().emplace(id_, view_);

    gtk_widget_set_size_request(GTK_WIDGET(view_), std::max(1, options.frame.width),
                                std::max(1, options.frame.height));
    gtk_widget_set_opacity(GTK_WIDGET(view_), options.opacity);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHiddenWebView::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkHiddenWebView::on_create), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkHiddenWebView::on_permission), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkHiddenWebView::on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkHiddenWebView::on_terminated), this);

    GtkWidget* container = host != nullptr ? static_cast<GtkWidget*>(host->native()) : nullptr;
    if (container != nullptr && GTK_IS_FIXED(container)) {
      gtk_fixed_put(GTK_FIXED(container), GTK_WIDGET(view_), options.frame.x, options.frame.y);
    } else if (container != nullptr && GTK_IS_CONTAINER(container)) {
      gtk_container_add(GTK_CONTAINER(container), GTK_WIDGET(view_));
    }
    gtk_widget_show(GTK_WIDGET(view_));
  }

  ~GtkHiddenWebView() override {
    if (timeout_ != 0) g_source_remove(timeout_);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    remove_message_handler();
    remove_from_host();
    // Scripts run in the order they were sent: once this one answers, the ones before it (the page's
    // close) have run, and the view can go. A page that hangs gets kRetireMs.
    webkit_web_view_evaluate_javascript(view_, "0", -1, nullptr, nullptr, nullptr,
                                        &GtkHiddenWebView::on_barrier, id_data(id_));
    g_timeout_add(kRetireMs, &GtkHiddenWebView::on_retire_timeout, id_data(id_));
    g_object_unref(content_);
  }

  GtkHiddenWebView(const GtkHiddenWebView&) = delete;
  GtkHiddenWebView& operator=(const GtkHiddenWebView&) = delete;

  void load(const std::string& url, Duration timeout) override {
    committed_ = false;
    if (timeout_ != 0) g_source_remove(timeout_);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    timeout_ =
        g_timeout_add(static_cast<guint>(std::max<std::int64_t>(ms, 1)), &GtkHiddenWebView::on_timeout, this);
    webkit_web_view_load_uri(view_, url.c_str());
  }

  void evaluate(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void remove_message_handler() override {
    if (!registered_) return;
    registered_ = false;
    g_signal_handlers_disconnect_by_func(content_, reinterpret_cast<gpointer>(&GtkHiddenWebView::on_message),
                                         this);
    webkit_user_content_manager_unregister_script_message_handler(content_, handler_.c_str());
  }

  void remove_from_host() override {
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_))) {
      gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
    }
  }

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, GtkHiddenWebView* self) {
    if (!self->delegate_.message) return;
    const nlohmann::json body = to_json(webkit_javascript_result_get_js_value(result), 0);
    // A copy: the app may drop this view while handling the message.
    auto message = self->delegate_.message;
    message(body);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, GtkHiddenWebView* self) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string url = uri != nullptr ? uri : "";
        auto navigation = self->delegate_.navigation;
        if (navigation && navigation(url)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // What the view cannot show is not downloaded.
        if (webkit_response_policy_decision_is_mime_type_supported(
                WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, GtkHiddenWebView*) { return nullptr; }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, GtkHiddenWebView* self) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    MediaCaptureRequest asked;
    asked.document_url = self->committed_url_;
    asked.audio = webkit_user_media_permission_is_for_audio_device(media);
    asked.video = webkit_user_media_permission_is_for_video_device(media);
    asked.display = webkit_user_media_permission_is_for_display_device(media);
    auto decide = self->delegate_.media_capture;
    if (decide && decide(asked)) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, GtkHiddenWebView* self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    self->committed_url_ = uri != nullptr ? uri : "";
    self->committed_ = true;
    if (self->timeout_ != 0) {
      g_source_remove(self->timeout_);
      self->timeout_ = 0;
    }
  }

  static gboolean on_timeout(gpointer data) {
    auto* self = static_cast<GtkHiddenWebView*>(data);
    self->timeout_ = 0;
    if (!self->committed_) webkit_web_view_stop_loading(self->view_);
    return G_SOURCE_REMOVE;
  }

  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, GtkHiddenWebView*) {
    log_line("voz", std::string("o processo da página terminou (") +
                        (reason == WEBKIT_WEB_PROCESS_CRASHED ? "falha" : "memória") + ")");
  }

  static void on_barrier(GObject* source, GAsyncResult* result, gpointer id) {
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (value != nullptr) g_object_unref(value);
    finish_view(data_id(id));
  }

  static gboolean on_retire_timeout(gpointer id) {
    finish_view(data_id(id));
    return G_SOURCE_REMOVE;
  }

  std::string handler_;
  WebViewDelegate delegate_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::uint64_t id_ = 0;
  bool registered_ = false;
  bool committed_ = false;
  std::string committed_url_;
  guint timeout_ = 0;
};

class GtkWebViewFactory final : public WebViewFactory {
 public:
  explicit GtkWebViewFactory(GtkWebViewOptions options) : options_(options) {}
  std::unique_ptr<HiddenWebView> create(const WebViewOptions& options, HostView* host,
                                        WebViewDelegate delegate) override {
    return std::make_unique<GtkHiddenWebView>(options, host, std::move(delegate), options_);
  }

 private:
  GtkWebViewOptions options_;
};

}  // namespace

std::unique_ptr<WebViewFactory> make_gtk_web_view_factory(GtkWebViewOptions options) {
  return std::make_unique<GtkWebViewFactory>(options);
}

int gtk_hidden_views_capturing_microphone() {
  int n = 0;
  for (const auto& [id, view] : all_views()) {
    n += webkit_web_view_get_microphone_capture_state(view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE ? 1 : 0;
  }
  return n;
}

int gtk_hidden_view_count() {
  return static_cast<int>(all_views().size());
}

}  // namespace qv::web
