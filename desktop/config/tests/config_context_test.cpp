// The application context as start-up gets it, and the thread it is built on.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>

#include <stdexcept>
#include <string>
#include <vector>

#include "qv/crypto.h"
#include "qv/desktop/config/app_acl.h"
#include "qv/desktop/config/build_settings.h"
#include "qv/desktop/config/context.h"

namespace {

namespace bs = qv::desktop::build_settings;
using qv::desktop::AppContext;
using qv::desktop::ContextError;

// Checks the application context that start-up receives and the thread it is built on. The fixture
// builds a new context from the compiled-in page table for each of its tests and keeps it in c,
// which the last of them moves into the shell's own context. The thread tests use
// build_context_on_thread instead, passing their own builder to look at the thread from inside or
// to fail on purpose. An optional third argument is work for the calling thread while the build is
// under way.
class ConfigContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = qv::desktop::build_context(qv::desktop::embedded_assets());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test reads a context
    // that was not built.
    ASSERT_TRUE(built.ok()) << built.error();
    c = std::move(built).value();
  }
  AppContext c;
};

TEST_F(ConfigContextTest, IdentityAndPackage) {
  EXPECT_EQ(c.config.identity.product_name, "Qel Vesk");
  EXPECT_EQ(c.config.identity.version, "0.3.5");
  EXPECT_EQ(c.config.identity.identifier, bs::kBundleIdentifier);
  // The comparison above would also hold if both sides were empty, so this is checked separately.
  EXPECT_FALSE(c.config.identity.identifier.empty());

  EXPECT_EQ(c.package.name, "Qel Vesk");
  // The version is held twice, as the text "0.3.5" and split into numbers, and the two have to
  // agree.
  EXPECT_EQ(c.package.version.major, 0u);
  EXPECT_EQ(c.package.version.minor, 3u);
  EXPECT_EQ(c.package.version.patch, 5u);
  EXPECT_TRUE(c.package.version.pre_release.empty());
  EXPECT_TRUE(c.package.version.build.empty());
  EXPECT_EQ(c.package.authors, "Qelworks");
  EXPECT_EQ(c.package.description, "Qel Vesk desktop");
  EXPECT_EQ(c.package.package_name, "qel-vesk-desktop");

  EXPECT_TRUE(c.config.app.global_page_object);
  EXPECT_FALSE(c.config.app.csp.has_value());
  EXPECT_TRUE(c.config.app.capabilities.empty());
  EXPECT_EQ(c.config.build.frontend_dist, "../ui");
  // Compared as a vector, so the order of the icons counts as well as their names.
  EXPECT_EQ(c.config.packaging.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.config.packaging.macos.minimum_system_version, "10.13");
  EXPECT_EQ(c.config.packaging.macos.dmg_window_width, 660);
  EXPECT_EQ(c.config.packaging.macos.dmg_window_height, 400);
  EXPECT_EQ(c.config.packaging.macos.dmg_app_position.x, 180);
  EXPECT_EQ(c.config.packaging.macos.dmg_applications_link.x, 480);
  EXPECT_EQ(c.config.packaging.macos.dmg_applications_link.y, 170);
  EXPECT_EQ(c.config.packaging.rpm_release, "1");
  EXPECT_EQ(c.config.packaging.ios_minimum_version, "15.0");
  EXPECT_EQ(c.config.packaging.android_min_sdk, 24);
}

TEST_F(ConfigContextTest, PluginSettings) {
  const auto& plugins = c.config.plugins;
  ASSERT_EQ(plugins.size(), 2u);
  ASSERT_EQ(plugins.count("deep-link"), 1u);
  ASSERT_EQ(plugins.count("updater"), 1u);

  // In this notation a list of name and value pairs becomes an object, while the innermost braces,
  // holding one plain string, become an array. The value is {"desktop": {"schemes": ["qelvesk"]}}.
  EXPECT_EQ(plugins.at("deep-link"), nlohmann::json({{"desktop", {{"schemes", {"qelvesk"}}}}}));

  const nlohmann::json& updater = plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  EXPECT_EQ(updater.size(), 3u);
  EXPECT_EQ(updater.at("windows"), nlohmann::json({{"installMode", "passive"}}));
  const nlohmann::json& endpoints = updater.at("endpoints");
  ASSERT_TRUE(endpoints.is_array());
  ASSERT_EQ(endpoints.size(), 1u);
  const std::string url = endpoints[0].get<std::string>();
  // The doubled braces have to be in the setting literally: the context carries the address as a
  // template, with no target, architecture or version filled in.
  EXPECT_EQ(url,
            "https://" + std::string(bs::kUpdateHost) + "/desktop/{{target}}/{{arch}}/{{current_version}}");
  const auto target = url.find("{{target}}"), arch = url.find("{{arch}}"),
             version = url.find("{{current_version}}");
  ASSERT_NE(target, std::string::npos);
  // find gives npos, the largest value, for a marker that is absent. A missing arch would pass
  // this line but fail the next one, where it has to come before version.
  EXPECT_LT(target, arch);
  EXPECT_LT(arch, version);

  // The key: 152 characters of base64 of a two-line minisign public-key text that our updater can read.
  const std::string pubkey = updater.at("pubkey").get<std::string>();
  // 152 characters are 38 groups of four, which decode to at most 114 bytes.
  EXPECT_EQ(pubkey.size(), 152u);
  auto text = qv::crypto::base64_decode(pubkey);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->rfind("untrusted comment: ", 0), 0u);
  // Two line ends for two lines means that the second line is terminated as well.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 2);
  // The parser takes the key still in base64, as it stands in the settings, not the text decoded
  // above.
  EXPECT_TRUE(qv::crypto::parse_public_key_base64(pubkey).ok());
}

TEST_F(ConfigContextTest, ManifestsAllowListAssetsIconScripts) {
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : c.manifests) keys.push_back(key);
  // The keys are expected in byte order, where "_" sorts before the lower-case letters, so the
  // app's manifest comes first and "core" precedes its "core:" entries.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "__app-acl__", "autostart", "core", "core:app", "core:event", "core:image", "core:menu",
                      "core:path", "core:resources", "core:tray", "core:webview", "core:window", "deep-link",
                      "global-shortcut", "notification", "opener", "updater", "window-state"}));
  EXPECT_EQ(c.manifests.at("__app-acl__").permissions.size(), 44u);
  for (const auto& [key, manifest] : c.manifests) {
    // The app's manifest is the one without a default set. Its commands are granted by name, as
    // the tests of the manifest also require.
    if (key != "__app-acl__") {
      EXPECT_TRUE(manifest.default_set.has_value()) << key;
    }
  }
  // "core" has a default set but no permissions of its own, and still cannot be left out: the
  // allow list fails to build without it.
  EXPECT_TRUE(c.manifests.at("core").permissions.empty());

  EXPECT_EQ(c.allow_list.size(), 103u);
  // Built again from the manifests stored in the context, to show that the stored list belongs to
  // them. Only the sizes are compared.
  auto again = qv::desktop::static_allow_list(c.manifests);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->size(), c.allow_list.size());

  ASSERT_NE(c.assets, nullptr);
  const auto table = qv::desktop::embedded_assets().table;
  const auto asset_keys = c.assets->keys();
  // Has to be fatal, since the loop below indexes both lists by the table's size.
  ASSERT_EQ(asset_keys.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(asset_keys[i], table[i].key);
  auto start = c.assets->resolve("/");
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(start->key, "/index.html");

  EXPECT_EQ(c.default_icon.width, 32u);
  EXPECT_EQ(c.default_icon.height, 32u);
  EXPECT_EQ(c.default_icon.rgba.size(), 4096u);

  // "core" stands first and the rest follow in alphabetical order. The nested "core:" manifests
  // and the app's own one have no entry here.
  EXPECT_EQ(c.page_scripts, (std::vector<std::string>{"core", "autostart", "deep-link", "global-shortcut",
                                                      "notification", "opener", "updater", "window-state"}));
}

TEST_F(ConfigContextTest, HandsTheShellWhatItNeeds) {
  // Taken before the move below, after which the contents of c can no longer be relied on.
  const std::size_t manifests = c.manifests.size(), grants = c.allow_list.size();
  const qv::shell::Context shell = qv::desktop::shell_context(std::move(c));
  EXPECT_EQ(shell.identity.product_name, "Qel Vesk");
  EXPECT_EQ(shell.identity.version, "0.3.5");
  EXPECT_EQ(shell.identity.identifier, bs::kBundleIdentifier);
  EXPECT_EQ(shell.manifests.size(), manifests);
  EXPECT_EQ(shell.allow_list.size(), grants);
  EXPECT_EQ(shell.plugin_settings.size(), 2u);
  ASSERT_TRUE(shell.default_window_icon.has_value());
  EXPECT_EQ(shell.default_window_icon->width, 32);
  EXPECT_EQ(shell.default_window_icon->rgba.size(), 4096u);
  ASSERT_TRUE(shell.assets);
  // The shell gets a callback instead of the store. Calling it after c was moved from shows that
  // it keeps what it needs.
  auto page = shell.assets("/");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->mime_type, "text/html");
  EXPECT_NE(page->bytes.find("<title>Qel Vesk</title>"), std::string::npos);
}

TEST(ConfigContextThreadTest, BuildsOnANamedThreadWithAnEightMebibyteStack) {
  std::string name;
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  // The lambda writes to locals of this test from the other thread. They are read without a lock
  // only after the call has returned, which relies on the call not returning before the builder
  // has finished.
  auto result = qv::desktop::build_context_on_thread(qv::desktop::embedded_assets(),
                                                     [&](qv::desktop::EmbeddedAssets assets) {
                                                       // Linux limits a thread name to 15 characters and a
                                                       // terminator, so kContextThreadName has to fit in
                                                       // that.
                                                       char buf[16] = {};
                                                       pthread_getname_np(pthread_self(), buf, sizeof buf);
                                                       name = buf;
                                                       pthread_attr_t attr;
                                                       // Reads the attributes of the running thread, so the
                                                       // stack size is the one in effect and not merely the
                                                       // one asked for. The attribute object has to be
                                                       // destroyed afterwards.
                                                       pthread_getattr_np(pthread_self(), &attr);
                                                       pthread_attr_getstacksize(&attr, &stack);
                                                       pthread_attr_destroy(&attr);
                                                       other_thread = !pthread_equal(caller, pthread_self());
                                                       return qv::desktop::build_context(assets);
                                                     });
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(name, qv::desktop::kContextThreadName);
  // 8 * 1024 * 1024 = 8388608 bytes.
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(result->manifests.size(), 18u);
  EXPECT_EQ(result->allow_list.size(), 103u);
}

TEST(ConfigContextThreadTest, TheDefaultBuilderGivesTheContext) {
  auto result = qv::desktop::build_context_on_thread(qv::desktop::embedded_assets());
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->config.identity.version, "0.3.5");
}

// What the caller does meanwhile runs on its own thread while the context is being built: here the build
// waits for it, which it could not if the two ran one after the other.
TEST(ConfigContextThreadTest, TheCallerWorksWhileTheContextIsBuilt) {
  std::promise<void> caller_ran;
  std::shared_future<void> ran = caller_ran.get_future().share();
  bool overlapped = false;
  bool on_caller = false;
  const pthread_t caller = pthread_self();
  auto result = qv::desktop::build_context_on_thread(
      qv::desktop::embedded_assets(),
      [&](qv::desktop::EmbeddedAssets assets) {
        // The time limit turns a hang into a failure. If the caller's work were held back until
        // the build was over, this wait would run out after 10 seconds and leave overlapped false.
        overlapped = ran.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        return qv::desktop::build_context(assets);
      },
      [&] {
        on_caller = pthread_equal(caller, pthread_self()) != 0;
        // Releases the builder. on_caller is set first, although only this thread and the checks
        // after the call read it.
        caller_ran.set_value();
      });
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(on_caller);
  EXPECT_TRUE(overlapped);
}

TEST(ConfigContextThreadTest, FailuresComeBackAsBuildErrors) {
  struct Case {
    const char* what;
    qv::desktop::ContextBuilder build;
    const char* in_message;
  };
  // The cases cover a returned error, a standard exception, a thrown int, which has no what() to
  // quote, and a builder that holds no function. An exception leaving a thread's function would
  // end the process, so each one has to be caught on the build thread and brought back as a
  // result.
  const Case cases[] = {
      {"an error",
       [](qv::desktop::EmbeddedAssets) -> qv::Result<AppContext> { return qv::fail("bad version"); },
       "bad version"},
      {"an exception",
       [](qv::desktop::EmbeddedAssets) -> qv::Result<AppContext> { throw std::runtime_error("boom"); },
       "boom"},
      {"a throw of something else", [](qv::desktop::EmbeddedAssets) -> qv::Result<AppContext> { throw 7; },
       "exception"},
      {"no builder", qv::desktop::ContextBuilder{}, "exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = qv::desktop::build_context_on_thread(qv::desktop::embedded_assets(), c.build);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ContextError::Kind::build);
    // Searched for as a part of the message, so other text may surround it.
    EXPECT_NE(result.error().message.find(c.in_message), std::string::npos) << result.error().message;
  }
}

}  // namespace
