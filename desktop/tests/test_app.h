// Builds the desktop app for a test as run() does (the generated configuration, the given plugins and
// handlers), but under the test's own bundle identifier so tests never share a configuration folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "private_home.h"
#include "qv/desktop/config/assets.h"
#include "qv/desktop/config/context.h"
#include "qv/result.h"
#include "qv/shell/app.h"

namespace qv::desktop::testing {

// `customize` may change the context the shell gets (a test's own update server, say).
inline Result<std::unique_ptr<shell::App>> build_test_app(
    shell::AppBuilder builder, std::string identifier, std::unique_ptr<shell::Backend> backend,
    const std::function<void(shell::Context&)>& customize = nullptr) {
  auto context = build_context(embedded_assets());
  if (!context) return fail(context.error());
  shell::Context c = shell_context(std::move(*context));
  c.identity.identifier = std::move(identifier);
  if (customize) customize(c);
  return std::move(builder).build(std::move(c), std::move(backend));
}

}  // namespace qv::desktop::testing
