// Deep-link registration and delivery. On Linux a URL scheme belongs to a desktop entry
// (MimeType=x-scheme-handler/<scheme>), so the system hands a scheme URL to the program as an argument:
// either to the first launch, whose scheme URLs the app asks for once it is set up, or to a later launch,
// which the single-instance guard ends at once after handing its arguments to the running app. The plugin
// turns a later launch's scheme URLs into one kNewUrlEvent for the app's listeners.
//
// The schemes come from the plugin's settings in the context: {"desktop": {"schemes": ["<scheme>", ...]}}.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/result.h"
#include "qv/shell/app.h"

namespace qv::shell {

inline constexpr std::string_view kDeepLinkPlugin = "deep-link";
// Its payload is a JSON array of the URL texts, in argument order. Only the shell emits it: pages may not
// (names holding "://" are the shell's own, see docs/page-bridge.md).
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The plugin, taking the launch arguments from the process's own command line.
std::unique_ptr<Plugin> deep_link_plugin();
// The same with given launch arguments (program first), for tests.
std::unique_ptr<Plugin> deep_link_plugin(std::vector<std::string> launch_arguments);

// The scheme URLs with which the app was launched, in argument order (possibly none); an error when the app
// has no deep-link plugin. Main thread.
Result<std::vector<std::string>> launch_urls(App& app);

// A later launch's arguments (program first) reached the running app: its scheme URLs, when it has any,
// go out as one kNewUrlEvent. Nothing without a deep-link plugin. Main thread.
void deliver_launch_arguments(App& app, const std::vector<std::string>& arguments);

// The arguments after the program that are absolute URLs of one of `schemes` (compared without letter case,
// as schemes are), in their order.
std::vector<std::string> scheme_urls(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& schemes);

}  // namespace qv::shell
