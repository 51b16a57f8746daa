// The opener: hands a URL to the system's default application for its scheme (the browser, the mail
// client). Never through a shell, so nothing in the URL can become a command.
#pragma once

#include <memory>
#include <string_view>

#include "qv/result.h"
#include "qv/shell/app.h"

namespace qv::shell {

inline constexpr std::string_view kOpenerPlugin = "opener";

// The plugin "opener". Pages get none of its commands: they reach the browser only through the app's own
// commands and policies.
std::unique_ptr<Plugin> opener_plugin();

// Opens `url` (absolute) with the default handler of its scheme; the error is the system's own text.
// Fails with "opener indisponível" when the app has no opener plugin. Main thread.
Status open_url(App& app, std::string_view url);

}  // namespace qv::shell
