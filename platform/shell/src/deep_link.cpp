/*
 * Picks the URLs with one of the app's configured schemes out of command lines. The plugin filters
 * the launch arguments once, when it starts, and keeps the result to be asked for; argument lists
 * handed over later are filtered the same way but sent out as an event. Starting must come first,
 * because until then the scheme list is empty and nothing matches.
 */
#include "qv/shell/deep_link.h"

#include <algorithm>
#include <utility>

#include "process_arguments.h"
#include "qv/log.h"
#include "qv/url.h"

namespace qv::shell {
namespace {

// A missing or wrongly typed level gives an empty list rather than an error, and entries that are
// not strings are skipped: {"desktop": {"schemes": ["abc", 7]}} gives just "abc".
std::vector<std::string> configured_schemes(const App& app) {
  std::vector<std::string> schemes;
  const nlohmann::json* settings = app.plugin_settings(kDeepLinkPlugin);
  if (!settings || !settings->is_object()) return schemes;
  auto desktop = settings->find("desktop");
  if (desktop == settings->end() || !desktop->is_object()) return schemes;
  auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& s : *list) {
    if (s.is_string()) schemes.push_back(s.get<std::string>());
  }
  return schemes;
}

class DeepLinkPlugin final : public Plugin {
 public:
  explicit DeepLinkPlugin(std::optional<std::vector<std::string>> arguments)
      : arguments_(std::move(arguments)) {}

  std::string_view name() const override { return kDeepLinkPlugin; }

  Status start(App& app) override {
    schemes_ = configured_schemes(app);
    if (schemes_.empty()) log_line("deep link", "nenhum esquema de URL configurado");
    // Needs `schemes_` filled above. Arguments given to the constructor win even when the list is
    // empty; only nullopt falls back to the process's own.
    launch_urls_ = scheme_urls(arguments_ ? *arguments_ : process_arguments(), schemes_);
    arguments_.reset();
    return {};
  }

  const std::vector<std::string>& launch_urls() const { return launch_urls_; }

  void deliver(App& app, const std::vector<std::string>& arguments) const {
    auto urls = scheme_urls(arguments, schemes_);
    // Listeners get no event for a launch without a matching URL.
    if (urls.empty()) return;
    app.emit(kNewUrlEvent, nlohmann::json(std::move(urls)));
  }

 private:
  std::optional<std::vector<std::string>> arguments_;
  std::vector<std::string> schemes_;
  std::vector<std::string> launch_urls_;
};

DeepLinkPlugin* find_plugin(const App& app) {
  // Null both when no plugin has this name and when the one found is of another type; callers must
  // check.
  return dynamic_cast<DeepLinkPlugin*>(app.plugin(kDeepLinkPlugin));
}

}  // namespace

std::unique_ptr<Plugin> deep_link_plugin() {
  return std::make_unique<DeepLinkPlugin>(std::nullopt);
}

std::unique_ptr<Plugin> deep_link_plugin(std::vector<std::string> launch_arguments) {
  return std::make_unique<DeepLinkPlugin>(std::move(launch_arguments));
}

Result<std::vector<std::string>> launch_urls(App& app) {
  const DeepLinkPlugin* plugin = find_plugin(app);
  if (!plugin) return fail("o app não tem o plugin de deep links");
  return plugin->launch_urls();
}

void deliver_launch_arguments(App& app, const std::vector<std::string>& arguments) {
  if (const DeepLinkPlugin* plugin = find_plugin(app)) plugin->deliver(app, arguments);
}

std::vector<std::string> scheme_urls(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& schemes) {
  std::vector<std::string> urls;
  // Index 0 is the program's name, so callers must pass the full argument list; a URL in first
  // place would be ignored.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    auto url = Url::parse(arguments[i]);
    if (!url) continue;
    // The parser lower-cases the scheme; the configured names may be written in any case.
    const bool ours = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) {
      return s.size() == url->scheme().size() &&
             std::equal(s.begin(), s.end(), url->scheme().begin(),
                        [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
    });
    if (ours) urls.push_back(arguments[i]);
  }
  return urls;
}

}  // namespace qv::shell
