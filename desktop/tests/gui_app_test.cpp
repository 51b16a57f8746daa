// The app assembled as the program assembles it, on the real GTK/WebKitGTK backend under Xvfb: with an
// empty configuration folder the main window shows the embedded start page, and that page's bridge calls
// reach the dispatcher only when the permission tables allow them. Leaves a screenshot beside the test
// (desktop_gui_start_page.png) for a person to look at.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app.h"
#include "qv/desktop/config/assets.h"
#include "qv/shell/assets.h"
#include "qv/shell/gtk.h"
#include "qv/testing/temp_dir.h"
#include "test_app.h"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;

// Calls `command` from the page and reports the outcome as the page event "gui-test".
std::string probe_script(std::string_view command) {
  std::string c(command);
  return "(function(){ if (!window.__QV__ || document.readyState !== 'complete') return;"
         " if (window.__probe_" +
         std::to_string(std::hash<std::string>{}(c)) +
         ") return;"
         " window.__probe_" +
         std::to_string(std::hash<std::string>{}(c)) +
         " = true;"
         " var report = function(r){ window.__QV__.emit('gui-test', r); };"
         " window.__QV__.invoke('" +
         c +
         "', {}).then("
         "   function(v){ report({command: '" +
         c +
         "', ok: true, value: v}); },"
         "   function(e){ report({command: '" +
         c +
         "', ok: false, error: String(e)}); });"
         " if (!window.__title_sent) { window.__title_sent = true;"
         "   report({command: 'page', title: document.title, text: document.body.innerText.slice(0, 400)}); }"
         "})();";
}

TEST(GuiApp, StartPageAndBridge) {
  const qv::testing::TempDir dir("qv-desktop-gui");
  const fs::path root = dir.path();
  ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);  // private, as a session's is: the single-instance guard's

  auto builder = shell::AppBuilder::make_default();
  ASSERT_TRUE(builder);
  assemble(*builder);
  auto backend = shell::make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error();
  auto built = testing::build_test_app(std::move(*builder), "test.qelvesk.gui" + std::to_string(::getpid()),
                                       std::move(*backend));
  ASSERT_TRUE(built) << built.error();
  shell::App& app = **built;

  std::map<std::string, nlohmann::json> results;
  app.listen("gui-test", [&](const nlohmann::json& payload) {
    if (payload.is_object() && payload.contains("command"))
      results[payload["command"].get<std::string>()] = payload;
  });

  const fs::path shot = fs::path(QV_TEST_OUTPUT_DIR) / "desktop_gui_start_page.png";
  fs::remove(shot);
  bool timed_out = false;
  int ticks = 0;
  std::function<void()> tick = [&] {
    if (++ticks > 300) {  // 30 s
      timed_out = true;
      app.exit(1);
      return;
    }
    auto main = app.get_window("main");
    if (main) {
      (void)main->eval(probe_script("get_server"));
      (void)main->eval(probe_script("open_settings"));
    }
    if (results.size() == 3) {
      // Let the page settle before the picture is taken.
      app.scheduler().post_after(std::chrono::milliseconds(500), [&] {
        const std::string cmd = "import -window root '" + shot.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        app.exit(0);
      });
      return;
    }
    app.scheduler().post_after(std::chrono::milliseconds(100), tick);
  };
  app.scheduler().post_after(std::chrono::milliseconds(100), tick);

  std::string title;
  std::string url;
  std::vector<std::string> labels;
  bool exit_seen = false;
  const int code = app.run([&](shell::App& a, const shell::RunEvent&) {
    exit_seen = true;
    labels = a.window_labels();
    if (auto main = a.get_window("main")) {
      title = main->title().value_or("");
      url = main->url().value_or("");
    }
  });

  EXPECT_FALSE(timed_out) << "the start page never answered; results: " << results.size();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(exit_seen);
  EXPECT_EQ(labels, std::vector<std::string>{"main"});
  EXPECT_EQ(title, "Qel Vesk");
  EXPECT_EQ(url, shell::app_url("index.html"));

  // The start page itself rendered from the embedded assets.
  ASSERT_TRUE(results.count("page"));
  EXPECT_FALSE(results["page"]["text"].get<std::string>().empty());

  // Allowed to the local pages: the dispatcher answered (no server configured: null).
  ASSERT_TRUE(results.count("get_server"));
  EXPECT_TRUE(results["get_server"]["ok"].get<bool>()) << results["get_server"].dump();
  EXPECT_TRUE(results["get_server"]["value"].is_null());
  // Not granted to the local pages without a server: the shell refused it before the dispatcher.
  ASSERT_TRUE(results.count("open_settings"));
  EXPECT_FALSE(results["open_settings"]["ok"].get<bool>());
  EXPECT_EQ(results["open_settings"]["error"], "comando não permitido: open_settings");

  EXPECT_TRUE(fs::exists(shot));
  // Loading the start page wrote no settings file.
  EXPECT_FALSE(fs::exists(root / ("test.qelvesk.gui" + std::to_string(::getpid())) / "settings.json"));
  built->reset();
}

}  // namespace
}  // namespace qv::desktop
