#include "qv/shell/updater.h"

#include <utility>

#include "qv/json.h"
#include "qv/shell/update_probation.h"

namespace qv::shell {
namespace {

// Settings of the "updater" plugin, registered when it starts so any thread can find them.
struct UpdaterPluginOptions {
  UpdaterOptions options;
};

// The probation record that this start holds for an old process that could not watch it to its end, and
// when this start began on the app's scheduler: the probation is counted from there, as that process
// counts it from the moment it started the program.
struct HeldProbation {
  ProbationRecord record;
  TimePoint started;
};

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}
  std::string_view name() const override { return "updater"; }
  Status start(App& app) override {
    app.manage(std::make_shared<UpdaterPluginOptions>(UpdaterPluginOptions{options_}));
    // A probation that the old process could not finish (it was killed, the session ended) is finished
    // before the sweep below, which leaves the previous bundle of an open one alone. Before the setup hook:
    // a version put back starts again before anything of this one shows.
    if (auto updater = build_updater(app)) {
      ResumedProbation resumed = resume_probation(*updater, "atualização");
      if (resumed.outcome == ResumedProbation::Outcome::rolled_back) {
        app.restart_with(std::move(resumed.program), std::move(resumed.hand_on));
        return {};
      }
      if (resumed.record.held()) {
        app.manage(std::make_shared<HeldProbation>(
            HeldProbation{std::move(resumed.record), options_.started.value_or(app.scheduler().now())}));
      }
    }
    // What a killed installation left beside the bundle. A second launch has ended at the single-instance
    // guard, which starts first. On a task: a whole old bundle may take a while to remove.
    app.spawn([bundle = options_.bundle_dir] { remove_update_leftovers(bundle); });
    return {};
  }
  void exiting(App& app) override {
    if (auto held = app.state<HeldProbation>()) held->record.quit();
  }

 private:
  UpdaterOptions options_;
};

}  // namespace

std::unique_ptr<Plugin> updater_plugin(UpdaterOptions options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

void report_running(App& app) {
  if (auto report = app.state<StartReport>()) report->send();
  auto held = app.state<HeldProbation>();
  if (!held) return;
  held->record.reported();
  auto updater = build_updater(app);
  if (!updater) return;
  app.post_after(time_until_passed(held->started, app.scheduler().now(), updater->probation()),
                 [held] { held->record.pass(); });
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
