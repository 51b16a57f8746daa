/*
 * Opens URLs through the backend, provided the opener plugin is registered: OpenerPlugin adds
 * nothing but its name, and open_url() takes its presence as the switch.
 */
#include "qv/shell/opener.h"

#include "app_core.h"

namespace qv::shell {

namespace {

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return kOpenerPlugin; }
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin() {
  return std::make_unique<OpenerPlugin>();
}

Status open_url(App& app, std::string_view url) {
  app.core().require_main("open_url");
  if (app.plugin(kOpenerPlugin) == nullptr) return fail("opener indisponível");
  return app.core().backend().open_url(url);
}

}  // namespace qv::shell
