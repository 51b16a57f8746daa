// The application context: everything the shell is told about the app before it is built (identity,
// plugin settings, package information, embedded pages, default icon, permission manifests, the local
// pages' allow list, the page scripts to run). Built once per process from compiled-in constants and the
// embedded assets; reads no file, no environment and no network.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv/desktop/config/assets.h"
#include "qv/result.h"
#include "qv/semver.h"
#include "qv/shell/acl.h"
#include "qv/shell/app.h"

namespace qv::desktop {

struct Identity {
  std::string product_name;  // "Qel Vesk"
  std::string version;       // "0.3.5"
  std::string identifier;    // bundle identifier, also the name of the configuration folder
};

// The app section. Windows and the tray are made at run time, so none are declared here.
struct AppSection {
  bool global_page_object = true;         // every page gets the page bridge's global object
  std::optional<std::string> csp;         // none: the shell adds no content security policy
  std::vector<std::string> capabilities;  // none: grants come from the allow list and at run time
};

struct BuildSection {
  std::string frontend_dist;  // "../ui", relative to the desktop app's build folder
};

struct Point {
  int x = 0;
  int y = 0;
};

struct MacOsPackaging {
  std::string minimum_system_version;  // "10.13"
  int dmg_window_width = 0;            // 660 x 400
  int dmg_window_height = 0;
  Point dmg_app_position;       // (180, 170)
  Point dmg_applications_link;  // (480, 170)
};

struct PackagingSection {
  std::vector<std::string> icons;  // relative to the build folder, in order
  MacOsPackaging macos;
  std::string rpm_release;          // "1"
  std::string ios_minimum_version;  // "15.0"
  int android_min_sdk = 0;          // 24
};

struct AppConfig {
  Identity identity;
  AppSection app;
  BuildSection build;
  PackagingSection packaging;
  // Plugin name -> its settings: exactly "deep-link" and "updater", built as JSON values.
  std::map<std::string, nlohmann::json> plugins;
};

struct PackageInfo {
  std::string name;  // the product name
  SemVer version;    // parsed from the configured version text
  std::string authors;
  std::string description;
  std::string package_name;  // "qel-vesk-desktop"
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  // Shared so the asset-scheme callback handed to the shell can keep the store alive by itself.
  std::shared_ptr<const AssetStore> assets;
  DefaultIcon default_icon;
  // 18 manifests by key: "__app-acl__" and the shell's 17.
  shell::Manifests manifests;
  // The local pages' grants. Nothing is denied and no permission has a scope, so there are no deny or
  // scope tables; the shell's Authority is made from `manifests` and this.
  shell::AllowList allow_list;
  // Names of the global page scripts the shell runs in every page, in order: its core script, then the
  // plugins' (the scripts themselves are the shell's).
  std::vector<std::string> page_scripts;
};

// The desktop updater's endpoint template: https://<update
// host>/desktop/{{target}}/{{arch}}/{{current_version}}.
std::string update_endpoint_template();

// Builds the whole context from the build settings, the shell's manifests and `assets`. Fails only when a
// compiled-in constant does not parse (the version) or a permission of the allow list does not resolve.
Result<AppContext> build_context(EmbeddedAssets assets);

// What the shell's build step takes, made from the context by move: identity, the asset-scheme callback
// (holding the asset store), the manifests, the allow list, the plugin settings and the default icon.
shell::Context shell_context(AppContext context);

// Thread settings of the context build.
inline constexpr std::size_t kContextThreadStack = 8u * 1024 * 1024;
inline constexpr const char* kContextThreadName = "gen-context";

struct ContextError {
  enum class Kind {
    thread_start,  // the thread could not be made; start-up stops with "unable to create thread with 8MiB
                   // stack"
    build,         // building failed on the thread; start-up prints one line and exits with status 101
  };
  Kind kind = Kind::build;
  std::string message;
};

using ContextBuilder = std::function<Result<AppContext>(EmbeddedAssets)>;

// Runs `build` (build_context unless a test says otherwise) on a thread of its own, named
// kContextThreadName with a stack of kContextThreadStack, and waits for it. The context is moved out to
// the caller. An exception escaping the build is caught on the thread and reported as a build failure.
// `meanwhile`, when given, runs on the calling thread once the thread has started and before the wait;
// it does not run when the thread cannot be started.
Result<AppContext, ContextError> build_context_on_thread(EmbeddedAssets assets,
                                                         const ContextBuilder& build = build_context,
                                                         const std::function<void()>& meanwhile = nullptr);

}  // namespace qv::desktop
