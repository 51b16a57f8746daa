// The real backend under Xvfb: a navigation asked for while a window's first page is still loading waits
// for that load, and is loaded, once, however the first load ends: its web process ended while the load
// was provisional (the engine then reports no further load), the navigation policy refused the first page
// (the engine reports no load at all), or stopped it once it had started, or the load failed (nothing
// listens at its address).
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qv/shell/app.h"
#include "qv/shell/gtk.h"
#include "qv/testing/fake_peer.h"

namespace qv::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Primeira carga";

// The web view of the window with `title`, found the way GTK knows it.
WebKitWebView* web_view_of(const char* title) {
  struct Search {
    WebKitWebView* found = nullptr;
    static void in(GtkWidget* widget, gpointer data) {
      auto* s = static_cast<Search*>(data);
      if (s->found != nullptr) return;
      if (WEBKIT_IS_WEB_VIEW(widget)) {
        s->found = WEBKIT_WEB_VIEW(widget);
      } else if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), &Search::in, s);
      }
    }
  } search;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l != nullptr; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t != nullptr && std::string(t) == title) Search::in(GTK_WIDGET(l->data), &search);
  }
  g_list_free(tops);
  return search.found;
}

// How the first page's load ends.
enum class FirstEnd { web_process_ended, refused, stopped, failed };

struct Case {
  const char* name;
  FirstEnd end;
};

TEST(GtkFirstLoad, ANavigationThatWaitedForTheFirstPageLoadsOnceWhenThatLoadEnds) {
  const Case cases[] = {
      {"the web process ends while the first page is provisional", FirstEnd::web_process_ended},
      {"the navigation policy refuses the first page", FirstEnd::refused},
      {"the first page is refused once its load has started", FirstEnd::stopped},
      {"nothing listens at the first page's address", FirstEnd::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakePeer server;
    // Answered only once the server stops, so the load stays provisional.
    server.route("GET", "/slow",
                 testing::Reply{.body = "<!doctype html>lenta", .content_type = "text/html", .delay = 600s});
    server.route(
        "GET", "/next",
        testing::Reply{.body = "<!doctype html><title>next</title>seguinte", .content_type = "text/html"});
    std::string closed_url;
    {
      testing::FakePeer gone;
      closed_url = gone.url("/nada");
    }
    const std::string refused_url = server.url("/refused");
    const std::string stopped_url = server.url("/stopped");
    const std::string next_url = server.url("/next");
    std::string first_url = server.url("/slow");
    if (c.end == FirstEnd::refused) first_url = refused_url;
    if (c.end == FirstEnd::stopped) first_url = stopped_url;
    if (c.end == FirstEnd::failed) first_url = closed_url;

    auto backend = make_gtk_backend();
    ASSERT_TRUE(backend.ok()) << backend.error();
    auto builder = AppBuilder::make_default();
    ASSERT_TRUE(builder.ok());

    std::vector<PageLoadEvent> loads;
    bool timed_out = false;
    builder->setup([&](App& app) -> Status {
      // A navigation that never loads must fail the test, not stall it until ctest's timeout.
      app.scheduler().post_after(30s, [&app, &timed_out] {
        timed_out = true;
        app.exit(2);
      });
      WindowOptions options;
      options.label = "main";
      options.title = kTitle;
      options.url = first_url;
      options.on_navigation = [&](Window, const std::string& url, NavigationFrame frame) {
        return url != refused_url && (url != stopped_url || frame != NavigationFrame::top);
      };
      options.on_page_load = [&](Window w, const PageLoadEvent& e) {
        loads.push_back(e);
        if (e.kind == PageLoad::finished && e.url == next_url) w.app().exit(0);
      };
      auto window = app.create_window(std::move(options));
      if (!window) return fail(window.error());
      // Asked for while the first page has not committed: it waits.
      if (Status s = window->navigate(next_url); !s) return s;
      if (c.end == FirstEnd::web_process_ended) {
        // Once the first page's request is at the server its web process runs and the load is provisional.
        auto end_process = std::make_shared<std::function<void()>>();
        *end_process = [&app, &server, end_process] {
          if (server.request_count() == 0) {
            app.scheduler().post_after(20ms, *end_process);
            return;
          }
          WebKitWebView* view = web_view_of(kTitle);
          ASSERT_NE(view, nullptr);
          webkit_web_view_terminate_web_process(view);
        };
        app.scheduler().post(*end_process);
      }
      return {};
    });

    Context context;
    context.identity = {"Qel Vesk", "0.3.5", "test.qv.shell.first_load"};
    auto app = std::move(*builder).build(std::move(context), std::move(*backend));
    ASSERT_TRUE(app.ok()) << app.error();
    const int code = (*app)->run();

    std::string seen;
    for (const PageLoadEvent& e : loads)
      seen += (e.kind == PageLoad::started ? " started " : " finished ") + e.url;
    EXPECT_EQ(code, 0);
    if (timed_out) {
      ADD_FAILURE() << "the waiting navigation never loaded; loads:" << seen;
      continue;
    }
    const auto next_loads = std::count_if(loads.begin(), loads.end(), [&](const PageLoadEvent& e) {
      return e.kind == PageLoad::started && e.url == next_url;
    });
    EXPECT_EQ(next_loads, 1) << seen;
    std::size_t next_requests = 0;
    for (const auto& r : server.requests()) {
      EXPECT_NE(r.path, "/refused");
      if (r.path == "/next") ++next_requests;
    }
    EXPECT_EQ(next_requests, 1u);
    app->reset();
    server.stop();
  }
}

}  // namespace
}  // namespace qv::shell
