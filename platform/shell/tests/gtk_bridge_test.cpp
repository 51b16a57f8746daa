// The real backend under Xvfb: a local page served by the asset scheme calls the app through the page
// bridge; an allowed command reaches the dispatcher, a refused one, a wrong key and a foreign frame never
// do, and an event the app emits reaches the page's listener; once the app is destroyed its window has left
// the X server. Leaves a screenshot in the build folder.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "qv/shell/assets.h"
#include "qv/shell/gtk.h"
#include "shell_fixture.h"
#include "x_windows.h"

extern char** environ;

namespace qv::shell {
namespace {

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Grabs the whole X screen with ImageMagick's import; answers whether it wrote the file.
bool screenshot(const std::string& path) {
  std::vector<std::string> args = {"/usr/bin/import", "-window", "root", path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(GtkBridge, PageCallsAreCheckedBeforeTheDispatcher) {
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend.ok()) << backend.error();

  const std::string page = read_text(QV_SHELL_TEST_DATA "/bridge_page.html");
  ASSERT_FALSE(page.empty());

  std::vector<std::string> dispatched;
  nlohmann::json report;
  nlohmann::json pong;
  std::vector<PageLoadEvent> loads;
  bool timed_out = false;

  auto builder = AppBuilder::make_default();
  ASSERT_TRUE(builder.ok());
  builder->invoke_handler([&](Invocation& call) {
    dispatched.push_back(call.command);
    if (call.command == "get_settings") {
      call.responder.resolve({{"tema", "verde"}, {"de", call.args.value("from", "")}});
    } else if (call.command == "report") {
      report = call.args;
      call.responder.resolve(nullptr);
      call.app.emit("ping", {{"n", 1}});
    } else if (call.command == "pong") {
      pong = call.args;
      call.responder.resolve(nullptr);
      // Give the page a moment to paint its last line, then take the picture and end.
      App& app = call.app;
      app.scheduler().post_after(std::chrono::milliseconds(700), [&app] {
        EXPECT_TRUE(screenshot(QV_SHELL_SCREENSHOT));
        app.exit(0);
      });
    } else {
      return false;
    }
    return true;
  });
  builder->setup([&](App& app) -> Status {
    // A hang must fail the test, not stall it until ctest's timeout.
    app.scheduler().post_after(std::chrono::seconds(60), [&app, &timed_out] {
      timed_out = true;
      app.exit(2);
    });
    WindowOptions options;
    options.label = "main";
    options.title = "Qel Vesk";
    options.inner_size = {900, 620};
    options.url = app_url("index.html");
    options.on_page_load = [&](Window, const PageLoadEvent& e) { loads.push_back(e); };
    auto w = app.create_window(std::move(options));
    if (!w) return fail(w.error());
    return {};
  });

  Context context;
  context.identity = {"Qel Vesk", "0.3.5", "test.qv.shell.gtk"};
  context.manifests = testing::all_manifests();
  // The page may call get_settings, report and pong (and the core set), not open_settings.
  {
    Manifest& m = context.manifests[std::string(kAppManifestKey)];
    m.permissions["allow-report"] = Permission{"allow-report", {"report"}, {}};
    m.permissions["allow-pong"] = Permission{"allow-pong", {"pong"}, {}};
    Authority resolver(context.manifests, {});
    for (const char* ref : {"allow-get-settings", "allow-report", "allow-pong", "core:default"}) {
      auto p = resolver.resolve(ref);
      ASSERT_TRUE(p.ok()) << ref;
      for (const auto& key : p->allow)
        context.allow_list[key].push_back(Grant{true, std::nullopt, {"main"}, {}, {}});
    }
  }
  context.assets = [&page](std::string_view path) -> Result<Asset> {
    if (path == "/index.html") return Asset{page, "text/html"};
    return fail("não encontrado");
  };

  auto app = std::move(*builder).build(std::move(context), std::move(*backend));
  ASSERT_TRUE(app.ok()) << app.error();
  const int code = (*app)->run();
  ASSERT_FALSE(timed_out) << "the page never finished; dispatched " << dispatched.size() << " calls";
  EXPECT_EQ(code, 0);

  // The dispatcher saw the allowed calls only, in the page's order.
  EXPECT_EQ(dispatched, (std::vector<std::string>{"get_settings", "get_settings", "report", "pong"}));
  EXPECT_EQ(report["allowed"]["value"], nlohmann::json({{"tema", "verde"}, {"de", "page"}}));
  EXPECT_EQ(report["refused"],
            nlohmann::json({{"ok", false}, {"error", "comando não permitido: open_settings"}}));
  EXPECT_EQ(report["wrongKey"], nlohmann::json({{"ok", false}, {"error", "chave de chamada inválida"}}));
  EXPECT_EQ(report["sameOriginFrame"]["value"], nlohmann::json({{"tema", "verde"}, {"de", "mesma-origem"}}));
  EXPECT_EQ(report["foreignFrame"],
            nlohmann::json({{"ok", false}, {"error", "chamada recusada: quadro de outra origem"}}));
  EXPECT_EQ(report["listening"]["ok"], true);
  EXPECT_EQ(pong, nlohmann::json({{"n", 1}}));
  ASSERT_FALSE(loads.empty());
  EXPECT_EQ(loads.back().kind, PageLoad::finished);
  EXPECT_EQ(loads.back().url, "qvapp://localhost/index.html");

  // A process may live on after its app (the old one while a new version is on probation): its window
  // leaves the screen with the app, not with the process.
  EXPECT_TRUE(testing::x_server_has_window("Qel Vesk"));
  app->reset();
  EXPECT_FALSE(testing::x_server_has_window("Qel Vesk"));
}

}  // namespace
}  // namespace qv::shell
