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
  std::optional<PermissionSet> default_set;           // referenced as "<manifest key>:default"
  std::map<std::string, Permission> permissions;      // by identifier, byte order
  std::map<std::string, PermissionSet> sets;          // further named sets
};

// Manifests by key: "__app-acl__" for the app's own commands, "core", "core:window", "notification", ...
using Manifests = std::map<std::string, Manifest>;

// Key of the manifest that holds the app's own commands; its permissions are referenced without a prefix.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// Where the calling document comes from.
struct Caller {
  std::string window_label;  // label of the window holding the web view
  std::string webview_label; // equals the window label for single-web-view windows
  bool local = false;        // true for documents served from the embedded assets
  std::string url;           // the calling document's URL (for remote pattern matching)
};

// One condition under which a command key may run. `local` grants to local documents, `remote_pattern`
// (when set, a URL pattern such as "https://vesk.example:8443/*") to documents whose URL matches it.
struct Grant {
  bool local = false;
  std::optional<std::string> remote_pattern;
  std::vector<std::string> windows;   // glob patterns on the window label
  std::vector<std::string> webviews;  // glob patterns on the web view label; empty: any
  std::string from_capability;        // identifier of the capability that made it; empty for the allow list
};

// The allow list: command key -> grants. The static one is built with the app; capabilities add to it.
using AllowList = std::map<std::string, std::vector<Grant>>;

// A capability as the app adds it at run time.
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

  // Resolves every permission of `cap` against the manifests and adds its grants. Fails, adding nothing,
  // when a reference does not resolve; the error text names the reference.
  Status add_capability(const Capability& cap);
  // Removes every grant that came from a capability with this identifier and this remote pattern.
  // Returns how many grants were removed.
  int remove_capability(std::string_view identifier, std::string_view remote_pattern);

  // True when a grant for `command_key` matches the caller and no matching deny applies.
  bool allowed(std::string_view command_key, const Caller& caller) const;

  // Resolves a permission reference (as capabilities write it) into allowed and denied command keys.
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
// URL pattern: glob over the whole URL, where the pattern "<origin>/*" matches every URL of that origin.
bool url_pattern_match(std::string_view pattern, std::string_view url);

}  // namespace qv::shell
