/*
 * Builds two capabilities for a server's origin, one per window, and registers them with the shell
 * or withdraws them. Both directions take the pattern from remote_pattern, so a removal must be
 * given a URL of the same origin as the addition. No record of the grants is kept here.
 */
#include "remote_capabilities.h"

#include <array>
#include <cstdio>

#include "navigation.h"

namespace qv::desktop {
namespace {

constexpr std::array<std::string_view, 10> kPanelPermissions = {
    "notification:default",        "allow-remember-notification", "allow-open-external",
    "allow-start-browser-login",   "allow-open-settings",         "allow-show-app-menu",
    "allow-notch-session-request", "allow-notch-set-session",     "allow-notch-logout",
    "allow-server-switch-ready",
};
constexpr std::array<std::string_view, 3> kIslandPermissions = {
    "allow-island-expand",
    "allow-island-open",
    "allow-open-settings",
};
constexpr std::string_view kIslandWindow = "ilha";

// N is deduced from the array, so permission lists of different lengths share this builder.
template <std::size_t N>
shell::Capability capability(std::string_view identifier, std::string pattern, std::string_view window,
                             const std::array<std::string_view, N>& permissions) {
  shell::Capability c;
  c.identifier = std::string(identifier);
  c.remote_patterns = {std::move(pattern)};
  // Also the app's own pages in that window.
  c.local = true;
  c.windows = {std::string(window)};
  for (std::string_view p : permissions) c.permissions.emplace_back(p);
  return c;
}

}  // namespace

std::string remote_pattern(const Url& server) {
  // Only scheme, host and port survive, so a server address with a path such as /painel still
  // yields a pattern for its whole origin.
  return server.origin().ascii_serialization() + "/*";
}

void add_remote_capabilities(shell::App& app, const Url& server) {
  auto panel = app.add_capability(
      capability(kPanelCapability, remote_pattern(server), kMainWindow, kPanelPermissions));
  // A refused panel grant does not hold back the island's.
  if (!panel) std::fprintf(stderr, "capability remota: %s\n", panel.error().c_str());
  auto island = app.add_capability(
      capability(kIslandCapability, remote_pattern(server), kIslandWindow, kIslandPermissions));
  if (!island) std::fprintf(stderr, "capability da ilha: %s\n", island.error().c_str());
}

void remove_remote_capabilities(shell::App& app, const Url& server) {
  const std::string pattern = remote_pattern(server);
  // The identifier is the same for every origin, so the pattern must go with it to single out this
  // server's grant.
  app.authority().remove_capability(kPanelCapability, pattern);
  app.authority().remove_capability(kIslandCapability, pattern);
}

}  // namespace qv::desktop
