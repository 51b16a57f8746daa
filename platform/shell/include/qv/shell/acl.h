// The page bridge's permission model: manifests name permissions, capabilities and the static allow list
// grant them, and the Authority answers, for every call a page makes, whether the command key may run in
// that window for that document. Plain data plus one lock; no toolkit types.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/result.h"

namespace qv::shell {

// A permission allows and/or denies command keys. Keys of the app's own commands are their names
// ("get_settings"); keys of the shell's own page commands are "plugin:<plugin>|<command>".
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A named list of permission references. A reference is a bare identifier of the same manifest, or
// "<manifest key>:<identifier>" for another manifest (which may itself name a set, such as "default").
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
};

struct Manifest {
  std::optional<PermissionSet> default_set;       // referenced as "<manifest key>:default"
  std::map<std::string, Permission> permissions;  // by identifier, byte order
  std::map<std::string, PermissionSet> sets;      // further named sets
};

// Manifests by key: "__app-acl__" for the app's own commands, "core", "core:window", "notification", ...
using Manifests = std::map<std::string, Manifest>;

// Key of the manifest that holds the app's own commands; its permissions are referenced without a prefix.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// Where the calling document comes from.
struct Caller {
  std::string window_label;   // label of the window holding the web view
  std::string webview_label;  // equals the window label for single-web-view windows
  bool local = false;         // true for documents served from the embedded assets
  std::string url;            // the calling document's URL (for remote pattern matching)
};

// One condition under which a command key may run. `local` grants to local documents, `remote_pattern`
// (when set, a URL pattern such as "https://vesk.example:8443/*") to remote documents whose URL matches it;
// a grant may carry both. It holds in a window whose label matches one of `windows` and, when `webviews` is
// not empty, whose web view label matches one of `webviews` too.
struct Grant {
  bool local = false;
  std::optional<std::string> remote_pattern;
  std::vector<std::string> windows;   // glob patterns on the window label
  std::vector<std::string> webviews;  // glob patterns on the web view label; empty: any
  std::string from_capability;        // identifier of the capability that made it; empty for the allow list
};

// The allow list: command key -> grants. The static one is built with the app; capabilities add to it.
using AllowList = std::map<std::string, std::vector<Grant>>;

// A capability as the app adds it at run time. It needs at least one window pattern, and `local` or at
// least one remote pattern. Each remote pattern gives one grant per command (local too when `local`);
// without remote patterns a local capability gives one local grant per command.
struct Capability {
  std::string identifier;
  std::vector<std::string> remote_patterns;  // URL patterns; "<origin>/*"
  bool local = false;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;  // references, resolved against the manifests when added
};

class Authority {
 public:
  Authority(Manifests manifests, AllowList allow);

  // Resolves every permission of `cap` against the manifests and adds its grants (allow and deny). Fails,
  // adding nothing, when a reference does not resolve or a pattern does not parse; the error text names
  // the reference. Adding a grant that is already there changes nothing.
  Status add_capability(const Capability& cap);
  // Removes every grant (allow and deny) that came from a capability with this identifier and this remote
  // pattern; an empty pattern names the grants made without one. Returns how many grants were removed.
  int remove_capability(std::string_view identifier, std::string_view remote_pattern);

  // True when a grant for `command_key` matches the caller and no matching deny applies.
  bool allowed(std::string_view command_key, const Caller& caller) const;

  // Resolves a permission reference (as capabilities write it) into allowed and denied command keys. A bare
  // identifier names a permission or set of "__app-acl__"; otherwise the text after the last ":" names a
  // permission or set of the manifest before it ("core:window:allow-title", "notification:default"), and
  // "default" its default set. Inside a set, bare identifiers name the set's own manifest.
  Result<Permission> resolve(std::string_view reference) const;

  const Manifests& manifests() const { return manifests_; }
  AllowList allow_list() const;

 private:
  mutable std::mutex mu_;
  Manifests manifests_;
  AllowList allow_;
  AllowList deny_;
};

// Glob on labels: "*" any run, "?" one character; everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);
// URL pattern "<scheme>://<host>[:<port>]<glob>": the URL's origin must equal the pattern's exactly (both
// parsed as browsers do, default ports folded; hosts are never wildcards), and the glob must match the rest
// of the URL (path, "?query", "#fragment"). So "<origin>/*" matches every URL of that origin and nothing
// of any other: not "https://a.test.evil/", not "https://a.test@evil/". URLs with an opaque origin (our
// asset scheme, data:, about:) match no pattern.
bool url_pattern_match(std::string_view pattern, std::string_view url);

}  // namespace qv::shell
