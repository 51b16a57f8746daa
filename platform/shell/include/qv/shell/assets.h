// The app's local pages: documents the shell serves from the app's embedded assets under its own URL
// scheme. A document is local exactly when its URL is on that scheme and host.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "qv/result.h"

namespace qv::shell {

// Local pages live at "qvapp://localhost/<path>". There is no http host for them: the web view serves the
// scheme itself.
inline constexpr std::string_view kAssetScheme = "qvapp";
inline constexpr std::string_view kAssetHost = "localhost";

// "qvapp://localhost/" followed by `path` without its leading "/": app_url("index.html").
std::string app_url(std::string_view path);
// True for URLs on the asset scheme and host (scheme and host compared without regard to case).
bool is_app_url(std::string_view url);

// What the scheme answers for one request.
struct Asset {
  std::string bytes;
  std::string mime_type;  // empty: the shell guesses from the path's extension
};

// Supplied by the app. Gets the request's path as the URL carries it ("/index.html", "/config", "/";
// percent-encoded, without query or fragment) and answers the asset to serve, doing any fallback itself;
// an error is answered as "not found". Called on the main thread.
using AssetResolver = std::function<Result<Asset>(std::string_view path)>;

// A MIME type from a file name's extension (case-insensitive); "application/octet-stream" when unknown.
std::string mime_type_for_path(std::string_view path);

}  // namespace qv::shell
