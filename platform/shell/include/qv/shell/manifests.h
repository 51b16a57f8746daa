// The permission manifests of the shell's core parts and of its plugins, as the shell publishes them. Each
// permission "allow-<command>" / "deny-<command>" names one page command "plugin:<plugin>|<command>" (with
// the command's underscores as hyphens in the identifier); each manifest has a default set "default".
#pragma once

#include <string_view>

#include "qv/shell/acl.h"

namespace qv::shell {

// The 17 manifests by key: "autostart", "core", "core:app", "core:event", "core:image", "core:menu",
// "core:path", "core:resources", "core:tray", "core:webview", "core:window", "deep-link",
// "global-shortcut", "notification", "opener", "updater", "window-state". "core" has no permission of its
// own: its default set gathers the nine core defaults, "core:path" first and "core:tray" last.
Manifests shell_manifests();

// The command key of a shell page command: "plugin:" + plugin + "|" + command.
std::string command_key(std::string_view plugin, std::string_view command);

// The getter of the shell's own version among the "core:app" commands ("plugin:app|shell_version").
inline constexpr std::string_view kShellVersionCommand = "shell_version";

// The page notification commands of the "notification" plugin, all in its default set:
//   is_permission_granted -> bool, request_permission -> "granted" | "denied",
//   notify {title: string, body?: string} -> null.
inline constexpr std::string_view kNotificationPlugin = "notification";

}  // namespace qv::shell
