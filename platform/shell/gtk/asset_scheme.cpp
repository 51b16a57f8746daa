// The asset scheme: local pages served by the web context from the app's resolver.
#include <gio/gio.h>

#include "gtk_p.h"

namespace qv::shell::gtk {

namespace {

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
  BackendHost* host = *static_cast<BackendHost* const*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  Result<Asset> asset = host != nullptr ? host->asset(path != nullptr && *path != '\0' ? path : "/")
                                        : Result<Asset>(fail("sem app"));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = asset->bytes.size();
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, BackendHost* const* host) {
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &answer_request,
                                         const_cast<BackendHost**>(host), nullptr);
  // A secure context, like https, so the local pages get the same web platform as the server's pages.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
}

}  // namespace qv::shell::gtk
