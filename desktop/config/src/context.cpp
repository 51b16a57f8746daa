/*
 * Assembles the app's context from constants and the embedded assets, then converts it by move
 * into what the shell takes. Manifests are gathered before the allow list, which is resolved
 * against them. The build can run on a thread with a larger stack: caller and thread share one
 * slot on the caller's stack, and the join decides when the caller may read the result. Errors
 * come back as values, with thread start-up told apart from a failed build.
 */
#include "qv/desktop/config/context.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <utility>

#include "qv/desktop/config/app_acl.h"
#include "qv/desktop/config/build_settings.h"
#include "qv/shell/manifests.h"

namespace qv::desktop {

namespace bs = build_settings;

namespace {

// Gives {"desktop": {"schemes": [scheme]}}. Arrays and objects are made explicitly, here and
// below, because the JSON library guesses between the two from a braced list.
nlohmann::json deep_link_settings() {
  nlohmann::json schemes = nlohmann::json::array();
  schemes.push_back(std::string(bs::kDeepLinkScheme));
  nlohmann::json desktop = nlohmann::json::object();
  desktop["schemes"] = std::move(schemes);
  nlohmann::json value = nlohmann::json::object();
  value["desktop"] = std::move(desktop);
  return value;
}

nlohmann::json updater_settings() {
  nlohmann::json endpoints = nlohmann::json::array();
  endpoints.push_back(update_endpoint_template());
  nlohmann::json windows = nlohmann::json::object();
  windows["installMode"] = "passive";
  nlohmann::json value = nlohmann::json::object();
  value["endpoints"] = std::move(endpoints);
  value["pubkey"] = std::string(bs::kUpdatePubkey);
  value["windows"] = std::move(windows);
  return value;
}

// The app section is left at its defaults: global page object on, no policy, no capabilities.
AppConfig app_config() {
  AppConfig config;
  config.identity = {std::string(bs::kProductName), std::string(bs::kVersion),
                     std::string(bs::kBundleIdentifier)};
  config.build.frontend_dist = "../ui";
  config.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                            "icons/icon.ico"};
  // Filled by position: minimum version, window width and height, then the app's and the link's
  // positions. Reordering the struct's fields changes what these numbers mean.
  config.packaging.macos = {"10.13", 660, 400, {180, 170}, {480, 170}};
  config.packaging.rpm_release = "1";
  config.packaging.ios_minimum_version = "15.0";
  config.packaging.android_min_sdk = 24;
  config.plugins.emplace("deep-link", deep_link_settings());
  config.plugins.emplace("updater", updater_settings());
  return config;
}

// The shell's core script, then the plugins' scripts in the order their members appear on the global.
std::vector<std::string> page_scripts() {
  return {"core",         "autostart", "deep-link", "global-shortcut",
          "notification", "opener",    "updater",   "window-state"};
}

}  // namespace

// The double-braced parts stay in the text as placeholders; nothing is substituted here.
std::string update_endpoint_template() {
  return "https://" + std::string(bs::kUpdateHost) + "/desktop/{{target}}/{{arch}}/{{current_version}}";
}

Result<AppContext> build_context(EmbeddedAssets assets) {
  AppContext context;
  context.config = app_config();
  context.assets = std::make_shared<const AssetStore>(assets);

  auto version = parse_semver(context.config.identity.version);
  if (!version) return fail(version.error());
  // Also filled by position. The product name is copied, as the identity in the config still needs
  // it for shell_context().
  context.package = {context.config.identity.product_name, std::move(*version), std::string(bs::kAuthors),
                     std::string(bs::kDescription), std::string(bs::kPackageName)};

  context.manifests.emplace(std::string(shell::kAppManifestKey), app_manifest());
  for (auto& [key, manifest] : shell::shell_manifests()) {
    // emplace() keeps an existing entry and drops the new one silently, so a clash with the app's
    // key is turned into an error. The app's manifest must already be in the map before
    // static_allow_list() runs.
    if (key == shell::kAppManifestKey) return fail("the shell's manifests hold the app's own key");
    context.manifests.emplace(key, std::move(manifest));
  }

  auto allow = static_allow_list(context.manifests);
  if (!allow) return fail(allow.error());
  context.allow_list = std::move(*allow);

  context.default_icon = default_window_icon();
  context.page_scripts = page_scripts();
  return context;
}

// Takes the context by value so its strings, maps and lists can be moved out. Package information
// and the build and packaging sections are not passed on.
shell::Context shell_context(AppContext context) {
  shell::Context out;
  out.identity = {std::move(context.config.identity.product_name), std::move(context.config.identity.version),
                  std::move(context.config.identity.identifier)};
  // The callback takes over this context's share of the store, which then lives at least as long
  // as the callback.
  out.assets = asset_resolver(std::move(context.assets));
  out.manifests = std::move(context.manifests);
  out.allow_list = std::move(context.allow_list);
  out.plugin_settings = std::move(context.config.plugins);
  out.page_scripts = std::move(context.page_scripts);
  // The pixels are copied into a vector, since the default icon is just a view of constant data.
  out.default_window_icon = shell::Icon{
      static_cast<int>(context.default_icon.width), static_cast<int>(context.default_icon.height),
      std::vector<std::uint8_t>(context.default_icon.rgba.begin(), context.default_icon.rgba.end())};
  return out;
}

namespace {

// Shared between the caller and the thread. `build` points at the caller's function and is not
// owned; `result` stays empty until the thread fills it, and the caller reads it after the join.
struct ThreadSlot {
  EmbeddedAssets assets;
  const ContextBuilder* build;
  std::optional<Result<AppContext>> result;
};

void* context_thread(void* arg) {
  auto* slot = static_cast<ThreadSlot*>(arg);
  // Linux limits thread names to 15 characters plus the terminator; this one has 11. A failure to
  // set it is ignored.
  pthread_setname_np(pthread_self(), kContextThreadName);
  // Nothing may unwind out of a thread; an exception (allocation failure, a JSON type error) is a failed
  // build like any other.
  try {
    slot->result.emplace((*slot->build)(slot->assets));
  } catch (const std::exception& e) {
    slot->result.emplace(fail(std::string("exception while building: ") + e.what()));
  } catch (...) {
    slot->result.emplace(fail("unknown exception while building"));
  }
  return nullptr;
}

}  // namespace

Result<AppContext, ContextError> build_context_on_thread(EmbeddedAssets assets, const ContextBuilder& build,
                                                         const std::function<void()>& meanwhile) {
  // Lives in this frame while the thread writes to it, so the function must not return between a
  // successful pthread_create() and the join.
  ThreadSlot slot{assets, &build, std::nullopt};
  pthread_attr_t attr;
  if (const int err = pthread_attr_init(&attr); err != 0) {
    return fail(ContextError{ContextError::Kind::thread_start, std::strerror(err)});
  }
  int err = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  // Skipped when the stack size was refused, so both failures share the check below. The pthread
  // calls return their error code instead of setting errno, hence strerror(err). The attributes
  // can be destroyed at once, as a created thread no longer depends on them.
  if (err == 0) err = pthread_create(&thread, &attr, &context_thread, &slot);
  pthread_attr_destroy(&attr);
  if (err != 0) return fail(ContextError{ContextError::Kind::thread_start, std::strerror(err)});
  if (meanwhile) meanwhile();
  // Besides waiting, the join makes the thread's write to the slot visible here. If it fails, the
  // result is not read.
  if (const int join_err = pthread_join(thread, nullptr); join_err != 0) {
    return fail(
        ContextError{ContextError::Kind::build, std::string("join failed: ") + std::strerror(join_err)});
  }
  if (!slot.result) return fail(ContextError{ContextError::Kind::build, "the thread gave no result"});
  // Two layers: the optional says whether the thread stored anything, the inner result whether the
  // build succeeded. The build's message is kept and gains the kind `build`.
  if (!slot.result->ok()) return fail(ContextError{ContextError::Kind::build, slot.result->error()});
  return std::move(*slot.result).value();
}

}  // namespace qv::desktop
