// The app, its windows, handlers, state registry, plugins and lifecycle, on the headless backend.
#include <gtest/gtest.h>

#include <thread>

#include "qv/shell/assets.h"
#include "shell_fixture.h"

namespace qv::shell {
namespace {

using testing::ShellFixture;

// Tests on this fixture call build() themselves, often with a callback that adds plugins, setup or
// a window-event handler to the AppBuilder before the app exists. They then work from two sides:
// through app and Window handles as the program would, and through headless as the user, the page
// or the system would. Posted work waits in scheduler until run_ready() or run() turns the loop,
// so a test decides when it takes effect.
class AppTest : public ShellFixture {};

TEST(AppUrls, LocalPagesAreExactlyTheAssetScheme) {
  EXPECT_EQ(app_url("index.html"), "qvapp://localhost/index.html");
  EXPECT_EQ(app_url("/config.html"), "qvapp://localhost/config.html");
  struct Case {
    const char* url;
    bool local;
  };
  // Scheme and host are compared without regard to case, and the path may be absent. A port, user
  // info, another host, an empty host or a missing // each make the address foreign, and so does
  // http or https, even with qvapp in the host name.
  const Case cases[] = {
      {"qvapp://localhost/index.html", true},
      {"QVAPP://LOCALHOST/x", true},
      {"qvapp://localhost", true},
      {"qvapp://localhost:1/x", false},
      {"qvapp://evil/index.html", false},
      {"qvapp://u@localhost/", false},
      {"qvapp:///index.html", false},
      {"qvapp:index.html", false},
      {"http://localhost/index.html", false},
      {"https://qvapp.localhost/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_app_url(c.url), c.local) << c.url;
}

// The extension comes from the last path segment and is matched without case. In /x.y/noext the
// dot belongs to a folder, so the file counts as having no extension and gets the generic binary
// type.
TEST(AppUrls, MimeTypes) {
  EXPECT_EQ(mime_type_for_path("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for_path("/a/LOGO.PNG"), "image/png");
  EXPECT_EQ(mime_type_for_path("/x.y/noext"), "application/octet-stream");
  EXPECT_EQ(mime_type_for_path("/app.js"), "text/javascript");
}

TEST_F(AppTest, WindowsAreCreatedAndFoundByLabel) {
  build();
  std::vector<PageLoadEvent> loads;
  WindowOptions options;
  options.inner_size = {1180, 800};
  options.min_inner_size = Size{380, 560};
  // The handler captures loads by reference, and both of its events have arrived by the time
  // open_window returns.
  options.on_page_load = [&](Window w, const PageLoadEvent& e) {
    EXPECT_EQ(w.label(), "main");
    loads.push_back(e);
  };
  Window main = open_window("main", app_url("index.html"), options);

  const HeadlessWindow* w = headless->window("main");
  ASSERT_NE(w, nullptr);
  // The options above set no title, and the window shows the product name.
  EXPECT_EQ(w->title, "Qel Vesk");
  EXPECT_EQ(w->inner_size, (Size{1180, 800}));
  EXPECT_EQ(w->min_inner_size, (Size{380, 560}));
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->committed_url, "qvapp://localhost/index.html");
  // This stops the test when the count is wrong, because the lines below index the first two
  // entries.
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0].kind, PageLoad::started);
  EXPECT_EQ(loads[1].kind, PageLoad::finished);
  EXPECT_EQ(loads[1].url, "qvapp://localhost/index.html");

  EXPECT_EQ(main.title().value(), "Qel Vesk");
  EXPECT_EQ(main.url().value(), "qvapp://localhost/index.html");
  EXPECT_TRUE(app->get_window("main").has_value());
  EXPECT_FALSE(app->get_window("config").has_value());
  EXPECT_EQ(app->window_labels(), std::vector<std::string>{"main"});

  // A label belongs to one live window, so a second main is refused while the first exists. A
  // label with a space in it is refused as well.
  WindowOptions again;
  again.label = "main";
  EXPECT_FALSE(app->create_window(again).ok());
  WindowOptions bad;
  bad.label = "no spaces";
  EXPECT_FALSE(app->create_window(bad).ok());
  WindowOptions hidden;
  hidden.label = "config";
  hidden.visible = false;
  ASSERT_TRUE(app->create_window(hidden).ok());
  EXPECT_FALSE(headless->window("config")->visible);
}

TEST_F(AppTest, WindowCallsChangeTheWindow) {
  build();
  Window w = open_window("main", app_url("index.html"));
  ASSERT_TRUE(w.minimize().ok());
  EXPECT_TRUE(w.is_minimized().value());
  ASSERT_TRUE(w.unminimize().ok());
  ASSERT_TRUE(w.set_focus().ok());
  EXPECT_TRUE(w.is_focused().value());
  // Hiding a focused window also takes its focus away, and both changes can be read back without
  // running the scheduler.
  ASSERT_TRUE(w.hide().ok());
  EXPECT_FALSE(w.is_visible().value());
  EXPECT_FALSE(w.is_focused().value());
  ASSERT_TRUE(w.set_title("Outro").ok());
  EXPECT_EQ(w.title().value(), "Outro");
  ASSERT_TRUE(w.set_inner_size({900, 700}).ok());
  EXPECT_EQ(w.inner_size().value(), (Size{900, 700}));
  // A zero side is refused: width 0 fails even though 700 is a usable height.
  EXPECT_FALSE(w.set_inner_size({0, 700}).ok());
  ASSERT_TRUE(w.navigate("https://vesk.test/admin/").ok());
  EXPECT_EQ(w.url().value(), "https://vesk.test/admin/");
  EXPECT_FALSE(w.navigate("not a url").ok());
  // The headless window records the text of the script, so the check sees 1+1 and not 2.
  ASSERT_TRUE(w.eval("1+1").ok());
  EXPECT_EQ(headless->window("main")->evaluated.back(), "1+1");

  // The handle outlives its window. From here on its calls, whether they change or read something,
  // return a failed result, and the error carries the label.
  ASSERT_TRUE(w.destroy().ok());
  EXPECT_FALSE(w.show().ok());
  EXPECT_FALSE(w.is_visible().ok());
  EXPECT_FALSE(w.url().ok());
  EXPECT_EQ(w.show().error(), "janela não existe: main");
}

// Closing asks first. A close_requested event goes to the handler, and the window is destroyed,
// with a destroyed event, only when the handler did not call prevent_close(). Here main is kept
// and hidden while config goes away.
TEST_F(AppTest, CloseRequestsMayBePreventedAndOtherwiseDestroy) {
  std::vector<std::pair<std::string, WindowEvent::Kind>> events;
  build([&](AppBuilder& b) {
    b.on_window_event([&](Window w, WindowEvent& e) {
      events.emplace_back(w.label(), e.kind);
      if (w.label() == "main" && e.kind == WindowEvent::Kind::close_requested) {
        // The event is passed by reference, so whoever raised it can see this mark once the
        // handler returns.
        e.prevent_close();
        (void)w.hide();
      }
    });
  });
  open_window("main", app_url("index.html"));
  open_window("config", app_url("config.html"));

  // This request starts in the backend, the one for config below starts with close() in the app.
  // Both reach the same handler before anything is destroyed.
  headless->user_close("main");
  ASSERT_NE(headless->window("main"), nullptr);
  EXPECT_FALSE(headless->window("main")->visible);

  ASSERT_TRUE(app->get_window("config")->close().ok());
  EXPECT_EQ(headless->window("config"), nullptr);
  EXPECT_FALSE(app->get_window("config").has_value());
  // main has a single entry because its close was prevented. config has the request followed by
  // the destruction.
  const std::vector<std::pair<std::string, WindowEvent::Kind>> expected = {
      {"main", WindowEvent::Kind::close_requested},
      {"config", WindowEvent::Kind::close_requested},
      {"config", WindowEvent::Kind::destroyed}};
  EXPECT_EQ(events, expected);
  // The label is free again.
  open_window("config", app_url("config.html"));
}

TEST_F(AppTest, FocusEventsArriveThroughTheLoop) {
  std::vector<std::pair<std::string, bool>> focus;
  build([&](AppBuilder& b) {
    b.on_window_event([&](Window w, WindowEvent& e) {
      if (e.kind == WindowEvent::Kind::focused) focus.emplace_back(w.label(), e.focused);
    });
  });
  Window main = open_window("main", app_url("index.html"));
  open_window("config", app_url("config.html"));
  // set_focus() succeeds at once, but its event is only queued, which is why the list is still
  // empty until run_ready().
  ASSERT_TRUE(main.set_focus().ok());
  EXPECT_TRUE(focus.empty());
  scheduler.run_ready();
  headless->user_focus("config", true);
  scheduler.run_ready();
  // The first entry comes from set_focus(). Moving the focus to config then adds two more, the
  // gain for config before the loss for main.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"main", true}, {"config", true}, {"main", false}};
  EXPECT_EQ(focus, expected);
}

// The callbacks steer the page through what they return or change in the event: navigation and
// downloads by a bool, the download folder by the destination field, media access by a decision.
TEST_F(AppTest, PageHandlers) {
  build();
  std::vector<std::string> asked, new_windows;
  std::vector<DownloadEvent> downloads;
  std::vector<MediaKind> media_kinds;
  WindowOptions options;
  options.on_navigation = [&](Window, const std::string& url, NavigationFrame frame) {
    asked.push_back(url + (frame == NavigationFrame::top ? " (top)" : ""));
    // rfind from position 0 can match only at the start, so an address that merely contains the
    // server's URL further on is refused.
    return url.rfind("https://vesk.test/", 0) == 0 || is_app_url(url);
  };
  options.on_new_window = [&](Window, const NewWindowRequest& r) { new_windows.push_back(r.url); };
  options.on_download = [&](Window, DownloadEvent& e) {
    // The copy is taken before destination is changed, so downloads keeps each event as it
    // arrived.
    downloads.push_back(e);
    if (e.stage == DownloadStage::requested) e.destination = "/tmp/elsewhere/" + e.suggested_name;
    return e.url.find("refuse") == std::string::npos;
  };
  options.on_media_permission = [&](Window, const MediaRequest& r) {
    media_kinds.push_back(r.kind);
    // The origin has no path and no trailing slash. It is that of the page shown, so vesk.test
    // must be loaded before the media requests below.
    EXPECT_EQ(r.origin, "https://vesk.test");
    return r.kind == MediaKind::microphone ? MediaDecision::grant
           : r.kind == MediaKind::display  ? MediaDecision::deny
                                           : MediaDecision::prompt;
  };
  open_window("main", app_url("index.html"), options);

  // A refused navigation returns false and leaves the window's address as it was.
  EXPECT_FALSE(headless->page_navigate("main", "https://other.test/"));
  EXPECT_EQ(headless->window("main")->url, "qvapp://localhost/index.html");
  EXPECT_TRUE(headless->load_page("main", "https://vesk.test/chat"));
  // Asked first without the frame, then again as the top frame's load once allowed.
  EXPECT_EQ(asked, (std::vector<std::string>{"qvapp://localhost/index.html",
                                             "qvapp://localhost/index.html (top)", "https://other.test/",
                                             "https://vesk.test/chat", "https://vesk.test/chat (top)"}));

  headless->page_new_window("main", "https://youtube.test/watch");
  EXPECT_EQ(new_windows, std::vector<std::string>{"https://youtube.test/watch"});

  // The last argument is the place offered for the file. The handler replaces it at the requested
  // stage, and the changed path is what comes back in start.destination.
  auto start =
      headless->start_download("main", "https://vesk.test/f.pdf", "f.pdf", "/home/u/Downloads/f.pdf");
  EXPECT_TRUE(start.go_on);
  EXPECT_EQ(start.destination, "/tmp/elsewhere/f.pdf");
  EXPECT_FALSE(headless->start_download("main", "https://vesk.test/refuse", "r", "/d/r").go_on);
  EXPECT_TRUE(headless->download_progress("main", "https://vesk.test/f.pdf", 10, 100));
  headless->finish_download("main", "https://vesk.test/f.pdf", "/tmp/elsewhere/f.pdf", true);
  // The four are the request for f.pdf, the refused request, one progress report and one finish.
  // The refused one takes index 1, so progress is found at index 2.
  ASSERT_EQ(downloads.size(), 4u);
  EXPECT_EQ(downloads[2].stage, DownloadStage::progress);
  EXPECT_EQ(downloads[2].received, 10u);
  EXPECT_EQ(downloads[3].stage, DownloadStage::finished);
  EXPECT_TRUE(downloads[3].success);

  // The handler judges one kind at a time, and the strictest decision holds for the whole request.
  // Microphone with camera gives grant and prompt, so prompt; camera with display gives prompt and
  // deny, so deny.
  EXPECT_EQ(headless->request_media("main", {MediaKind::microphone}), MediaDecision::grant);
  EXPECT_EQ(headless->request_media("main", {MediaKind::microphone, MediaKind::camera}),
            MediaDecision::prompt);
  EXPECT_EQ(headless->request_media("main", {MediaKind::camera, MediaKind::display}), MediaDecision::deny);
  // Only the microphone and camera request ended in a prompt; the granted and the denied one are
  // settled without it.
  EXPECT_EQ(headless->media_prompts(), 1);
}

// With no callbacks set, navigation and downloads go ahead, while media access falls back to a
// prompt and not to a grant.
TEST_F(AppTest, WindowsWithoutHandlersKeepTheDefaults) {
  build();
  open_window("main", app_url("index.html"));
  EXPECT_TRUE(headless->load_page("main", "https://anywhere.test/"));
  EXPECT_TRUE(headless->start_download("main", "https://x.test/f", "f", "/d/f").go_on);
  EXPECT_EQ(headless->request_media("main", {MediaKind::microphone}), MediaDecision::prompt);
}

TEST_F(AppTest, FailedLoadKeepsTheDocumentAndReportsFinished) {
  build();
  std::vector<PageLoadEvent> loads;
  WindowOptions options;
  options.on_page_load = [&](Window, const PageLoadEvent& e) { loads.push_back(e); };
  open_window("main", app_url("index.html"), options);
  // This only starts the load, so the failure on the next line hits it before it commits.
  ASSERT_TRUE(headless->page_navigate("main", "https://down.test/"));
  headless->fail_load("main");
  EXPECT_EQ(headless->window("main")->committed_url, "qvapp://localhost/index.html");
  EXPECT_EQ(app->get_window("main")->url().value(), "qvapp://localhost/index.html");
  // Opening the window gave two events, the failed load another two. A finished event therefore
  // does not mean success: it names the address that failed while url() still gives the old page.
  ASSERT_EQ(loads.size(), 4u);
  EXPECT_EQ(loads[3].kind, PageLoad::finished);
  EXPECT_EQ(loads[3].url, "https://down.test/");
}

TEST_F(AppTest, AssetsComeFromTheAppsResolver) {
  build();
  // Query and fragment are cut off before the resolver is asked, so it receives just /index.html.
  auto index = headless->fetch("qvapp://localhost/index.html?x=1#y");
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index->bytes, "<html>start</html>");
  EXPECT_EQ(index->mime_type, "text/html");  // guessed from the path
  EXPECT_EQ(headless->fetch("qvapp://localhost/logo.png")->mime_type, "image/png");
  EXPECT_FALSE(headless->fetch("qvapp://localhost/missing.js").ok());
  EXPECT_FALSE(headless->fetch("https://localhost/index.html").ok());
  // Four fetches leave three paths: the https address has the right host but the wrong scheme, and
  // never reaches the resolver.
  EXPECT_EQ(asset_paths, (std::vector<std::string>{"/index.html", "/logo.png", "/missing.js"}));
}

// State is looked up by C++ type, so Counter and Other serve as two distinct keys. The number
// tells the first registered object from the second.
struct Counter {
  int n = 0;
};
struct Other {};

TEST_F(AppTest, StateObjectsOnePerTypeFromAnyThread) {
  build();
  EXPECT_EQ(app->state<Counter>(), nullptr);
  auto first = std::make_shared<Counter>();
  first->n = 1;
  EXPECT_TRUE(app->manage(first));
  auto second = std::make_shared<Counter>();
  second->n = 2;
  // A second object of a registered type is refused and the first stays in place, so pointers
  // handed out earlier still refer to the current object.
  EXPECT_FALSE(app->manage(second));
  EXPECT_EQ(app->state<Counter>()->n, 1);
  EXPECT_EQ(app->state<Other>(), nullptr);
  std::shared_ptr<Counter> seen;
  std::thread t([&] { seen = app->state<Counter>(); });
  // Joining before seen is read orders the thread's write ahead of the comparison.
  t.join();
  EXPECT_EQ(seen, first);
  EXPECT_EQ(app->expect_state<Counter>(), first);
}

TEST_F(AppTest, MissingExpectedStateStopsTheProcess) {
  build();
  // The call runs in a child process whose error output is matched against the pattern, so the
  // stop does not end the test run. The .* leaves room for the namespace in front of the type's
  // name.
  EXPECT_DEATH((void)app->expect_state<Other>(), "estado não registrado: .*Other");
}

TEST_F(AppTest, WindowCallsOffTheMainThreadStopTheProcess) {
  build();
  open_window("main", app_url("index.html"));
  // The thread is created inside the statement so that it lives in the child process. join() keeps
  // the child from leaving the block before the call has been made, which would count as
  // surviving.
  EXPECT_DEATH(
      {
        std::thread t([&] { (void)app->get_window("main"); });
        t.join();
      },
      "get_window chamado fora da thread principal");
}

// A plugin whose outcome is fixed by its constructor: what start() returns, and whether it asks
// the app to exit on the way. The log is shared by reference, so plugins and the setup callback
// write into one sequence and their order can be compared.
class Recorder final : public Plugin {
 public:
  Recorder(std::string name, std::vector<std::string>& log, Status result = {}, bool exit_app = false)
      : name_(std::move(name)), log_(log), result_(std::move(result)), exit_(exit_app) {}
  std::string_view name() const override { return name_; }
  Status start(App& app) override {
    // Logged before the outcome is decided, so a plugin that fails or ends the launch still leaves
    // its entry.
    log_.push_back("start " + name_);
    if (exit_) app.exit(0);
    return result_;
  }
  void exiting(App&) override { log_.push_back("exiting " + name_); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  Status result_;
  bool exit_;
};

TEST_F(AppTest, PluginsStartInOrderBeforeSetupAndTheExitEventEndsTheRun) {
  std::vector<std::string> log;
  build([&](AppBuilder& b) {
    b.plugin(std::make_unique<Recorder>("single-instance", log));
    b.plugin(std::make_unique<Recorder>("deep-link", log));
    b.setup([&](App& a) {
      log.push_back("setup");
      // Posting the exit lets the launch complete first; the loop then runs it.
      a.post([&a] { a.exit(7); });
      return Status{};
    });
  });
  const int code =
      app->run([&](App&, const RunEvent& e) { log.push_back("run event " + std::to_string(e.exit_code)); });
  EXPECT_EQ(code, 7);
  // Plugins hear of the exit in the order they were started and before the run callback. The code
  // 7 reaches both that callback and the return value of run().
  const std::vector<std::string> expected = {"start single-instance",   "start deep-link",   "setup",
                                             "exiting single-instance", "exiting deep-link", "run event 7"};
  EXPECT_EQ(log, expected);
}

// Work posted from another thread may still be queued when the app goes away; it must not run then.
TEST_F(AppTest, PostedTasksRunWhileTheAppLivesAndAreDroppedAfter) {
  build();
  int ran = 0;
  app->post([&] { ++ran; });
  scheduler.run_ready();
  EXPECT_EQ(ran, 1);
  // The raw pointer is taken before the reset. If the second task ran, it would call into a
  // destroyed app and ran would be 2.
  App* gone = app.get();
  app->post([&ran, gone] {
    ++ran;
    (void)gone->exit_requested();
  });
  app.reset();
  scheduler.run_ready();
  EXPECT_EQ(ran, 1);
}

// exit() inside start() ends the launch on the spot. The second plugin and setup are skipped, and
// unlike an exit from the running loop there is no exiting call and no run event; run() just
// returns the code given, 0.
TEST_F(AppTest, APluginThatEndsTheLaunchSkipsSetupAndTheRest) {
  std::vector<std::string> log;
  build([&](AppBuilder& b) {
    b.plugin(std::make_unique<Recorder>("single-instance", log, Status{}, true));
    b.plugin(std::make_unique<Recorder>("deep-link", log));
    b.setup([&](App&) {
      log.push_back("setup");
      return Status{};
    });
  });
  EXPECT_EQ(app->run([&](App&, const RunEvent&) { log.push_back("run event"); }), 0);
  EXPECT_EQ(log, std::vector<std::string>{"start single-instance"});
}

TEST_F(AppTest, FailedStartOrSetupEndsTheRunWithStatusOne) {
  std::vector<std::string> log;
  build([&](AppBuilder& b) {
    // A failed start stops the launch before setup. The second half of the test covers the other
    // case, where setup itself fails.
    b.plugin(std::make_unique<Recorder>("updater", log, fail("sem chave")));
    b.setup([&](App&) {
      log.push_back("setup");
      return Status{};
    });
  });
  EXPECT_EQ(app->run(), 1);
  EXPECT_EQ(log, std::vector<std::string>{"start updater"});

  testing::ShellHarness other;
  other.build([](AppBuilder& b) { b.setup([](App&) -> Status { return fail("sem janela"); }); });
  // launch() passes on the error text from setup, while run() turns the same failure into status
  // 1.
  auto launched = other.app->launch();
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error(), "sem janela");
  EXPECT_EQ(other.app->run(), 1);
}

TEST_F(AppTest, PluginsAddedToARunningAppStartAtOnceAndNamesAreUnique) {
  std::vector<std::string> log;
  build([&](AppBuilder& b) { b.plugin(std::make_unique<Recorder>("opener", log)); });
  ASSERT_TRUE(app->launch().ok());
  ASSERT_TRUE(app->add_plugin(std::make_unique<Recorder>("global-shortcut", log)).ok());
  // The duplicate name is refused before start() is called, so the log holds "start opener" once.
  // The plugin x is started, fails, and is not kept.
  EXPECT_FALSE(app->add_plugin(std::make_unique<Recorder>("opener", log)).ok());
  EXPECT_FALSE(app->add_plugin(std::make_unique<Recorder>("x", log, fail("não"))).ok());
  EXPECT_EQ(app->plugin("x"), nullptr);
  EXPECT_NE(app->plugin("global-shortcut"), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"start opener", "start global-shortcut", "start x"}));

  auto builder = AppBuilder::make_default();
  // plugin() returns the builder for chaining, so the repeated name is reported by build().
  builder->plugin(std::make_unique<Recorder>("a", log)).plugin(std::make_unique<Recorder>("a", log));
  EXPECT_FALSE(std::move(*builder).build(Context{}, std::make_unique<HeadlessBackend>(scheduler)).ok());
}

TEST_F(AppTest, ExitFromAnotherThreadEndsTheLoop) {
  build([](AppBuilder& b) {
    b.setup([](App& a) {
      // The thread is detached because setup has to return before the loop can run. run() must end
      // with 3 whether the exit comes before or after the loop starts to wait.
      std::thread([&a] { a.exit(3); }).detach();
      return Status{};
    });
  });
  EXPECT_EQ(app->run(), 3);
  EXPECT_TRUE(app->exit_requested());
}

TEST_F(AppTest, WorkPostedForAnAppThatIsGoneDoesNothing) {
  build();
  Window main = open_window("main", app_url("index.html"));
  ASSERT_TRUE(main.set_focus().ok());  // its focus event waits in the loop
  // An exit from another thread also goes through the loop, so together with the focus event two
  // tasks are waiting. Joining makes sure the second is queued before the app is destroyed.
  std::thread([this] { app->exit(1); }).join();
  EXPECT_EQ(scheduler.pending_timers(), 0u);
  app.reset();
  EXPECT_EQ(scheduler.run_ready(), 2);  // both ran, and found nothing to act on
}

// Of the four calls between listen and the check, only the first emit counts: the next has another
// name and the last comes after unlisten(). Delivery happens inside emit(), without turning the
// loop.
TEST_F(AppTest, AppListenersGetEventsTheAppEmits) {
  build();
  std::vector<nlohmann::json> got;
  const ListenerId id =
      app->listen("deep-link://new-url", [&](const nlohmann::json& p) { got.push_back(p); });
  app->emit("deep-link://new-url", {"qelvesk://login"});
  app->emit("other", 1);
  app->unlisten(id);
  app->emit("deep-link://new-url", 2);
  EXPECT_EQ(got, std::vector<nlohmann::json>{nlohmann::json({"qelvesk://login"})});
}

TEST_F(AppTest, ConfigFolderIsNamedAfterTheIdentifier) {
  build();
  EXPECT_EQ(app->config_dir().filename(), "test.qv.shell");
  EXPECT_EQ(app->identity().product_name, "Qel Vesk");
  // No settings are present for this plugin, and the lookup says so with a null pointer, which a
  // caller has to check.
  EXPECT_EQ(app->plugin_settings("updater"), nullptr);
}

}  // namespace
}  // namespace qv::shell
