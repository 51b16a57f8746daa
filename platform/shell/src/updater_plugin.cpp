#include "qv/shell/updater.h"

#include <utility>

#include "qv/json.h"

namespace qv::shell {
namespace {

// Settings of the "updater" plugin, registered when it starts so any thread can find them.
struct UpdaterPluginOptions {
  UpdaterOptions options;
};

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}
  std::string_view name() const override { return "updater"; }
  Status start(App& app) override {
    app.manage(std::make_shared<UpdaterPluginOptions>(UpdaterPluginOptions{options_}));
    // What a killed installation left beside the bundle. A second launch has ended at the single-instance
    // guard, which starts first. On a task: a whole old bundle may take a while to remove.
    app.spawn([bundle = options_.bundle_dir] { remove_update_leftovers(bundle); });
    return {};
  }

 private:
  UpdaterOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> updater_plugin(UpdaterOptions options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

Result<Updater> build_updater(const App& app) {
  const nlohmann::json* settings = app.plugin_settings("updater");
  if (settings == nullptr || !settings->is_object()) return fail("atualizações não configuradas");
  auto endpoints = json::get_array(*settings, "endpoints");
  if (!endpoints || endpoints->empty() || !(*endpoints)[0].is_string()) {
    return fail("atualizações sem endereço configurado");
  }
  auto pubkey = json::get_string(*settings, "pubkey");
  if (!pubkey) return fail("atualizações sem chave de verificação");
  UpdaterOptions options;
  if (auto plugin = app.state<UpdaterPluginOptions>()) options = plugin->options;
  // A version that did not start here is remembered with the app's own configuration.
  if (options.failed_update_file.empty()) options.failed_update_file = app.config_dir() / kFailedUpdateFile;
  return Updater::make((*endpoints)[0].get<std::string>(), *pubkey, app.identity().version,
                       std::move(options));
}

}  // namespace qv::shell
