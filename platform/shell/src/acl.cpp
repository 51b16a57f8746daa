/*
 * Decides whether a caller, known by its window, webview and page URL, may run a command. A
 * capability names permissions; these are resolved through the manifests into command keys, and
 * each key receives grants that say which callers it covers. Allow and deny grants sit in two
 * lists guarded by one mutex, and a check needs a matching allow and no matching deny. Window and
 * webview labels are matched by glob, remote pages by exact origin plus a glob over the rest of
 * the URL.
 */
#include "qv/shell/acl.h"

#include <algorithm>

#include "qv/url.h"

namespace qv::shell {

namespace {

// Sets may name sets; a chain this deep is a cycle or a mistake.
constexpr int kMaxSetDepth = 16;

// Keeps the order of first appearance, so several permissions may name the same command without
// repeating its key.
void append_unique(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const std::string& key : from) {
    if (std::find(to.begin(), to.end(), key) == to.end()) to.push_back(key);
  }
}

// The lists are compared in order, so the same windows named in a different order make a different
// grant.
bool same_grant(const Grant& a, const Grant& b) {
  return a.local == b.local && a.remote_pattern == b.remote_pattern && a.windows == b.windows &&
         a.webviews == b.webviews && a.from_capability == b.from_capability;
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, text); });
}

// An empty webview list sets no limit, while an empty window list matches nothing. A local caller
// is judged by the local flag alone; any other caller needs a remote pattern that fits its URL.
bool grant_matches(const Grant& grant, const Caller& caller) {
  if (!any_glob(grant.windows, caller.window_label)) return false;
  if (!grant.webviews.empty() && !any_glob(grant.webviews, caller.webview_label)) return false;
  if (caller.local) return grant.local;
  return grant.remote_pattern && url_pattern_match(*grant.remote_pattern, caller.url);
}

bool any_grant(const AllowList& list, std::string_view key, const Caller& caller) {
  auto it = list.find(std::string(key));
  if (it == list.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Grant& g) { return grant_matches(g, caller); });
}

// Everything of a URL after its origin: path, "?query", "#fragment".
std::string after_origin(const Url& url) {
  std::string rest = url.path();
  if (url.query()) rest += "?" + *url.query();
  if (url.fragment()) rest += "#" + *url.fragment();
  return rest;
}

struct Resolver {
  const Manifests& manifests;

  // Splits at the last colon: "a:b:read" looks up "read" in manifest "a:b", and a bare "read" is
  // looked up in the context manifest. The name "default" goes straight to the default set; for
  // other names a permission wins over a set of the same name.
  Result<Permission> resolve(std::string_view reference, std::string_view context, int depth) const {
    if (depth > kMaxSetDepth) return fail("referência circular de permissões: " + std::string(reference));
    std::string manifest_key(context);
    std::string identifier(reference);
    if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
      manifest_key = std::string(reference.substr(0, colon));
      identifier = std::string(reference.substr(colon + 1));
    }
    auto manifest = manifests.find(manifest_key);
    if (manifest == manifests.end() || identifier.empty()) {
      return fail("permissão não encontrada: " + std::string(reference));
    }
    const Manifest& m = manifest->second;
    if (identifier == "default") {
      if (!m.default_set) return fail("permissão não encontrada: " + std::string(reference));
      return resolve_set(*m.default_set, reference, manifest_key, depth);
    }
    if (auto p = m.permissions.find(identifier); p != m.permissions.end()) return p->second;
    if (auto s = m.sets.find(identifier); s != m.sets.end())
      return resolve_set(s->second, reference, manifest_key, depth);
    return fail("permissão não encontrada: " + std::string(reference));
  }

  // Merges the members' allow and deny keys. Bare member names are looked up in the set's own
  // manifest, not in the one that referred to it, and one unresolved member fails the whole set.
  Result<Permission> resolve_set(const PermissionSet& set, std::string_view reference,
                                 std::string_view manifest_key, int depth) const {
    Permission out;
    out.identifier = std::string(reference);
    for (const std::string& inner : set.permissions) {
      auto p = resolve(inner, manifest_key, depth + 1);
      if (!p) return p;
      append_unique(out.allow, p->allow);
      append_unique(out.deny, p->deny);
    }
    return out;
  }
};

}  // namespace

Authority::Authority(Manifests manifests, AllowList allow)
    : manifests_(std::move(manifests)), allow_(std::move(allow)) {}

Result<Permission> Authority::resolve(std::string_view reference) const {
  // The manifests never change after construction, so no lock is needed to read them.
  return Resolver{manifests_}.resolve(reference, kAppManifestKey, 0);
}

// All checks and lookups come before the first change to the lists, so a refused capability leaves
// them as they were.
Status Authority::add_capability(const Capability& cap) {
  if (cap.identifier.empty()) return fail("capability sem identificador");
  if (cap.windows.empty()) return fail("capability sem janelas: " + cap.identifier);
  if (!cap.local && cap.remote_patterns.empty()) return fail("capability sem contexto: " + cap.identifier);
  for (const std::string& pattern : cap.remote_patterns) {
    auto parsed = Url::parse(pattern);
    if (!parsed || parsed->origin().is_opaque()) return fail("padrão de URL inválido em " + cap.identifier);
  }

  Permission all;
  for (const std::string& reference : cap.permissions) {
    auto p = resolve(reference);
    if (!p) return fail(p.error());
    append_unique(all.allow, p->allow);
    append_unique(all.deny, p->deny);
  }

  std::vector<Grant> grants;
  // Makes one grant per remote pattern, or a single one without a pattern. With two patterns and
  // three allowed commands the allow list gains up to six grants, each carrying the capability's
  // local flag.
  auto make = [&](std::optional<std::string> pattern) {
    Grant g;
    g.local = cap.local;
    g.remote_pattern = std::move(pattern);
    g.windows = cap.windows;
    g.webviews = cap.webviews;
    g.from_capability = cap.identifier;
    grants.push_back(std::move(g));
  };
  if (cap.remote_patterns.empty()) make(std::nullopt);
  for (const std::string& pattern : cap.remote_patterns) make(pattern);

  std::lock_guard lock(mu_);
  auto add = [&](AllowList& list, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      auto& existing = list[key];
      for (const Grant& g : grants) {
        // Adding the same capability twice changes nothing the second time.
        const bool present =
            std::any_of(existing.begin(), existing.end(), [&](const Grant& e) { return same_grant(e, g); });
        if (!present) existing.push_back(g);
      }
    }
  };
  add(allow_, all.allow);
  add(deny_, all.deny);
  return {};
}

// Removes the grants made for one pattern only; an empty pattern selects those made without one.
// Grants that carry no capability name are never removed here. The count covers both lists, and
// keys left without grants are dropped.
int Authority::remove_capability(std::string_view identifier, std::string_view remote_pattern) {
  std::lock_guard lock(mu_);
  int removed = 0;
  auto sweep = [&](AllowList& list) {
    for (auto it = list.begin(); it != list.end();) {
      auto& grants = it->second;
      const auto before = grants.size();
      std::erase_if(grants, [&](const Grant& g) {
        const bool same_pattern = remote_pattern.empty()
                                      ? !g.remote_pattern.has_value()
                                      : g.remote_pattern && *g.remote_pattern == remote_pattern;
        return !g.from_capability.empty() && g.from_capability == identifier && same_pattern;
      });
      removed += static_cast<int>(before - grants.size());
      it = grants.empty() ? list.erase(it) : std::next(it);
    }
  };
  sweep(allow_);
  sweep(deny_);
  return removed;
}

// Deny wins, even if it came from another capability, but only for callers that its own grant
// matches.
bool Authority::allowed(std::string_view command_key, const Caller& caller) const {
  std::lock_guard lock(mu_);
  return any_grant(allow_, command_key, caller) && !any_grant(deny_, command_key, caller);
}

AllowList Authority::allow_list() const {
  std::lock_guard lock(mu_);
  return allow_;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy match with one backtrack point: the last "*" seen absorbs one more character on a mismatch.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    // The wildcard comes first: a "*" in the text where the pattern has its "*" is no literal match.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_t = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // For "a*c" against "abcbc", the "*" first absorbs "b" and "c" matches, but text is left
      // over. The search returns to just after the star, which now takes "bc" and then "bcb", and
      // the last "c" matches.
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_pattern_match(std::string_view pattern, std::string_view url) {
  auto p = Url::parse(pattern);
  auto u = Url::parse(url);
  if (!p || !u) return false;
  const Origin po = p->origin();
  const Origin uo = u->origin();
  if (po.is_opaque() || uo.is_opaque() || !(po == uo)) return false;
  return glob_match(after_origin(*p), after_origin(*u));
}

}  // namespace qv::shell
