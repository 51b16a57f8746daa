// The app on the real GTK/WebKitGTK backend under Xvfb with a server on loopback: the server's page,
// loaded in the real main window, calls the app through the page bridge as a web application would. What
// "painel-remoto" grants passes the permission check; everything else is refused before any command runs.
// Then the local start page in the same window reads the settings summary with its keys in order. Leaves
// a screenshot of the server's page (desktop_gui_remote_page.png) for a person to look at.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "app.h"
#include "commands.h"
#include "qv/desktop/config/assets.h"
#include "qv/shell/assets.h"
#include "qv/shell/gtk.h"
#include "qv/testing/fake_peer.h"
#include "qv/testing/temp_dir.h"
#include "test_app.h"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;

// The server's page: calls each command once, shows the answers and posts them back to the server.
// Commands that "painel-remoto" grants and that would act on the desktop (open a browser, a window, a
// menu) are called with a mistyped argument or not at all, so the permission check is all that runs.
constexpr std::string_view kServerPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Vesk de teste</title>
<style>body{font:15px sans-serif;margin:24px;background:#f4f1ea}pre{font-size:12px;background:#fff;padding:8px}</style>
</head><body><h1>Servidor Vesk de teste</h1><p id="estado">chamando o app...</p><pre id="saida"></pre>
<script>
(async function () {
  const results = {};
  const call = async (name, args) => {
    try {
      results[name] = { ok: true, value: await window.__QV__.invoke(name, args) };
    } catch (e) {
      results[name] = { ok: false, error: String(e) };
    }
  };
  results.bridge = !!window.__QV__;
  if (window.__QV__) {
    await call('remember_notification', { url: '/chat' });
    await call('open_external', { url: 1 });
    await call('notch_session_request', { role: 1 });
    await call('notch_set_session', { token: 1, role: 'dono' });
    await call('notch_logout', {});
    await call('server_switch_ready', {});
    for (const name of ['get_server', 'get_settings', 'save_server', 'change_server', 'check_updates',
                        'set_auto_update', 'install_update', 'set_autostart', 'set_notch', 'notch_settings',
                        'save_shortcuts', 'island_expand', 'island_open']) {
      await call(name, {});
    }
    try {
      results.notification = { ok: true, value: await window.__QV__.notification.isPermissionGranted() };
    } catch (e) {
      results.notification = { ok: false, error: String(e) };
    }
  }
  document.getElementById('estado').textContent = 'respostas do app:';
  document.getElementById('saida').textContent = JSON.stringify(results, null, 1);
  await fetch('/resultado', { method: 'POST', body: JSON.stringify(results) });
})();
</script></body></html>)html";

// From the local page: reads the settings summary and reports it, with its keys in order.
constexpr std::string_view kLocalProbe = R"js((function () {
  if (!window.__QV__ || document.readyState !== 'complete' || window.__probed) return;
  window.__probed = true;
  const report = (r) => window.__QV__.emit('gui-test', r);
  window.__QV__.invoke('get_settings', {}).then(
    (v) => report({ ok: true, value: v, keys: Object.keys(v), notchKeys: Object.keys(v.notch) }),
    (e) => report({ ok: false, error: String(e) }));
})();)js";

TEST(GuiRemotePage, ServerPageGetsThePanelCommandsAndNothingElse) {
  qv::testing::FakePeer peer;
  peer.route(
      "GET", "/admin/",
      qv::testing::Reply{.body = std::string(kServerPage), .content_type = "text/html; charset=utf-8"});
  peer.route("POST", "/resultado", qv::testing::Reply{.status = 204, .content_type = ""});

  const qv::testing::TempDir dir("qv-desktop-gui-remote");
  const fs::path root = dir.path();
  ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);  // private, as a session's is: the single-instance guard's
  const std::string identifier = "test.qelvesk.guiremote" + std::to_string(::getpid());
  fs::create_directories(root / identifier);
  std::ofstream(root / identifier / "settings.json") << R"({"server_url": ")" << peer.base_url() << R"(/"})";

  auto builder = shell::AppBuilder::make_default();
  ASSERT_TRUE(builder);
  assemble(*builder);
  auto backend = shell::make_gtk_backend();
  ASSERT_TRUE(backend) << backend.error();
  auto built = testing::build_test_app(std::move(*builder), identifier, std::move(*backend));
  ASSERT_TRUE(built) << built.error();
  shell::App& app = **built;

  std::optional<nlohmann::json> local;
  app.listen("gui-test", [&](const nlohmann::json& payload) { local = payload; });

  const fs::path shot = fs::path(QV_TEST_OUTPUT_DIR) / "desktop_gui_remote_page.png";
  fs::remove(shot);
  std::optional<nlohmann::json> remote;
  std::string first_url;
  bool timed_out = false;
  int ticks = 0;
  std::function<void()> tick = [&] {
    if (++ticks > 600) {  // 60 s
      timed_out = true;
      app.exit(1);
      return;
    }
    auto main = app.get_window("main");
    if (!remote) {
      for (const auto& r : peer.requests()) {
        if (r.method == "POST" && r.path == "/resultado")
          remote = nlohmann::json::parse(r.body, nullptr, false);
      }
      if (remote && main) {
        first_url = main->url().value_or("");
        // Let the page paint its answers, take the picture, then show the local start page.
        app.scheduler().post_after(std::chrono::milliseconds(700), [&] {
          const std::string cmd = "import -window root '" + shot.string() + "'";
          EXPECT_EQ(std::system(cmd.c_str()), 0);
          if (auto m = app.get_window("main")) (void)m->navigate(shell::app_url("index.html"));
          app.scheduler().post_after(std::chrono::milliseconds(100), tick);
        });
        return;
      }
    } else if (local) {
      app.exit(0);
      return;
    } else if (main) {
      (void)main->eval(kLocalProbe);
    }
    app.scheduler().post_after(std::chrono::milliseconds(100), tick);
  };
  app.scheduler().post_after(std::chrono::milliseconds(100), tick);

  const int code = app.run();
  EXPECT_FALSE(timed_out) << "remote answered: " << remote.has_value() << ", local: " << local.has_value();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(first_url, peer.url("/admin/"));

  ASSERT_TRUE(remote);
  ASSERT_TRUE(remote->is_object()) << "the page's report did not parse";
  EXPECT_EQ((*remote)["bridge"], true);
  const std::set<std::string> granted = {"remember_notification", "open_external", "notch_session_request",
                                         "notch_set_session",     "notch_logout",  "server_switch_ready"};
  for (const CommandRow& row : command_table()) {
    const std::string name(row.name);
    if (name == "start_browser_login" || name == "open_settings" || name == "show_app_menu") continue;
    ASSERT_TRUE(remote->contains(name)) << name;
    const nlohmann::json& r = (*remote)[name];
    if (granted.count(name)) {
      // Past the permission check: the command's own answer or the argument error.
      EXPECT_NE(r.value("error", ""), "comando não permitido: " + name) << r.dump();
    } else {
      EXPECT_EQ(r, (nlohmann::json{{"ok", false}, {"error", "comando não permitido: " + name}})) << name;
    }
  }
  EXPECT_EQ((*remote)["remember_notification"], (nlohmann::json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ((*remote)["open_external"]["error"], "argumento inválido em open_external: `url` deve ser texto");
  EXPECT_EQ((*remote)["notch_set_session"]["error"],
            "argumento inválido em notch_set_session: `token` deve ser texto");
  // The notification plugin's default commands pass the check too (the plugin answers for itself).
  EXPECT_NE((*remote)["notification"].value("error", "").rfind("comando não permitido", 0), 0u)
      << (*remote)["notification"].dump();
  // Every request went to the server's own origin: the first page and the report.
  EXPECT_GE(peer.request_count(), 2u);

  // The local start page in the same window: the summary, keys in their order.
  ASSERT_TRUE(local);
  ASSERT_TRUE((*local)["ok"].get<bool>()) << local->dump();
  EXPECT_EQ((*local)["keys"], (nlohmann::json{"server", "autostart", "shortcutChat", "shortcutVoice",
                                              "version", "autoUpdate", "updateReady", "notch"}));
  EXPECT_EQ((*local)["notchKeys"], (nlohmann::json{"enabled", "available", "kind"}));
  EXPECT_EQ((*local)["value"]["server"], peer.base_url() + "/");

  EXPECT_TRUE(fs::exists(shot));
  built->reset();
}

}  // namespace
}  // namespace qv::desktop
