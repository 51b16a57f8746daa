// Where a server path opens: behind "/admin" for the admin panel, at the root for the member area. The
// pure rules live here; the parts that read the app's state and move the main window are in navigation.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv/url.h"

namespace qv::desktop {

// The area of an address relative to the configured server.
enum class UrlArea {
  Admin,    // the server's origin, path "/admin" or under "/admin/"
  Member,   // any other page of the server's origin
  Neutral,  // another origin, or a path under "/a/", "/media/" or "/member/"
};

// The stored server address as a URL; nothing when absent or not an absolute URL.
std::optional<Url> parse_server_url(const std::optional<std::string>& server_url);

UrlArea classify_url(const Url& server, const Url& address);

// Joins a member-area path ("/", "/chat?voz=1") to the server, behind "/admin" unless `member_area`.
// Nothing when the reference does not resolve.
std::optional<Url> server_join(const Url& server, bool member_area, std::string_view path);

// Whether outside text (a page's `island_open`, the notch app's "open" line) may be opened as a server
// path: valid UTF-8, non-empty, beginning with "/" but not "//", without a backslash and without control
// characters (U+0000 to U+001F, U+007F to U+009F). Percent escapes are not decoded: "%09" is text.
bool is_valid_server_path(std::string_view path);

}  // namespace qv::desktop
