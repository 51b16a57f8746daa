// The app's own permission manifest and the static allow list of its local pages.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "qv/result.h"
#include "qv/shell/acl.h"

namespace qv::desktop {

// The 22 commands that pages may call, in byte order.
std::span<const std::string_view> app_command_names();

// "notch_set_session" -> "allow-notch-set-session" / "deny-notch-set-session".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// The manifest stored under "__app-acl__": an allow and a deny permission for each command, 44 records,
// no default set, no further sets.
shell::Manifest app_manifest();

// The permissions the local pages hold in the windows "config" and "main": the allow permissions of their
// 11 commands, then "core:default".
std::span<const std::string_view> local_page_permissions();

// Window labels that the local pages' grant names.
std::span<const std::string_view> local_page_windows();

// Resolves local_page_permissions() against `manifests` (which must hold "__app-acl__" and the shell's
// "core" manifests) into one local grant per command key, for the windows "config" and "main". Fails,
// naming the reference, when a permission does not resolve.
Result<shell::AllowList> static_allow_list(const shell::Manifests& manifests);

}  // namespace qv::desktop
