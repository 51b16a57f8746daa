// A headless app with a small command surface of its own, for the shell's tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qv/manual_scheduler.h"
#include "qv/shell/app.h"
#include "qv/shell/headless.h"
#include "qv/shell/manifests.h"

namespace qv::shell::testing {

// The app's own commands in these tests; "allow-<name>" / "deny-<name>" as the app manifest writes them.
inline const std::vector<std::string> kAppCommands = {"get_settings", "open_settings", "later", "unhandled"};

inline Manifest app_manifest() {
  Manifest m;
  for (const std::string& c : kAppCommands) {
    std::string h = c;
    for (char& ch : h) {
      if (ch == '_') ch = '-';
    }
    m.permissions["allow-" + h] = Permission{"allow-" + h, {c}, {}};
    m.permissions["deny-" + h] = Permission{"deny-" + h, {}, {c}};
  }
  return m;
}

inline Manifests all_manifests() {
  Manifests m = shell_manifests();
  m.emplace(std::string(kAppManifestKey), app_manifest());
  return m;
}

// The local pages may call get_settings, later, unhandled and the core default set, in "main" and "config".
inline AllowList local_allow_list(const Manifests& manifests) {
  Authority resolver(manifests, {});
  AllowList allow;
  for (const char* ref : {"allow-get-settings", "allow-later", "allow-unhandled", "core:default"}) {
    auto p = resolver.resolve(ref);
    EXPECT_TRUE(p.ok()) << ref;
    if (!p) continue;
    for (const std::string& key : p->allow) {
      Grant g;
      g.local = true;
      g.windows = {"config", "main"};
      allow[key].push_back(g);
    }
  }
  return allow;
}

struct Call {
  std::string window;
  std::string command;
  nlohmann::json args;
  Caller caller;
};

// The app and its helpers; ShellFixture makes it a test fixture, and a test may make a second one.
struct ShellHarness {
  // The context's list of page scripts by name; empty: the shell's default order.
  std::vector<std::string> page_scripts;

  // Builds the app; `customize` may add plugins or hooks to the builder first.
  void build(const std::function<void(AppBuilder&)>& customize = nullptr) {
    auto builder = AppBuilder::make_default();
    ASSERT_TRUE(builder.ok());
    builder->invoke_handler([this](Invocation& call) {
      calls.push_back({call.window.label(), call.command, call.args, call.caller});
      if (call.command == "get_settings") {
        call.responder.resolve({{"ok", true}});
        return true;
      }
      if (call.command == "open_settings") {
        call.responder.resolve(nullptr);
        return true;
      }
      if (call.command == "later") {
        held.push_back(std::move(call.responder));
        return true;
      }
      return false;
    });
    if (customize) customize(*builder);
    auto backend = std::make_unique<HeadlessBackend>(scheduler);
    headless = backend.get();
    Context context;
    context.identity = {"Qel Vesk", "0.3.5", identifier};
    context.manifests = all_manifests();
    context.allow_list = local_allow_list(context.manifests);
    context.plugin_settings = plugin_settings;
    context.page_scripts = page_scripts;
    context.assets = [this](std::string_view path) -> Result<Asset> {
      asset_paths.emplace_back(path);
      if (path == "/index.html" || path == "/") return Asset{"<html>start</html>", ""};
      if (path == "/logo.png") return Asset{"PNG", "image/png"};
      return fail("não encontrado");
    };
    auto built = std::move(*builder).build(std::move(context), std::move(backend));
    ASSERT_TRUE(built.ok()) << built.error();
    app = std::move(*built);
  }

  // A window whose first page has loaded.
  Window open_window(const std::string& label, const std::string& url, WindowOptions options = {}) {
    options.label = label;
    options.title = "Qel Vesk";
    options.url = url;
    auto w = app->create_window(std::move(options));
    EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error());
    headless->finish_load(label);
    return Window(*app, label);
  }

  std::shared_ptr<const CallAnswer> invoke(const std::string& label, const std::string& command,
                                           nlohmann::json args = nlohmann::json::object()) {
    PageCall call;
    call.command = command;
    call.args = std::move(args);
    return headless->page_invoke(label, std::move(call));
  }

  std::string identifier = "test.qv.shell";
  std::map<std::string, nlohmann::json> plugin_settings;
  ManualScheduler scheduler;
  HeadlessBackend* headless = nullptr;
  std::unique_ptr<App> app;
  std::vector<Call> calls;
  std::vector<Responder> held;
  std::vector<std::string> asset_paths;
};

class ShellFixture : public ::testing::Test, public ShellHarness {};

}  // namespace qv::shell::testing
