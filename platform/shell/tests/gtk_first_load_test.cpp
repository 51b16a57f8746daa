// The real backend under Xvfb: a navigation asked for while a window's first page is still loading waits
// for that load, which is stopped once it has started, and is loaded, once, however the first load goes:
// its web process ended before the load started (the engine then reports no load), the navigation policy
// refused the first page (the engine reports no load at all), or stopped it once it had started, the load
// failed (nothing listens at its address), the page loaded, a redirect of it was refused, or its server
// never answers. Each load that ends is reported under the address it started with (or none), never under
// that of the navigation that waited.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <functional>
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

// What the first page does.
enum class First { web_process_ended, refused, stopped, failed, loads, redirect_refused, never_answers };

// When the navigation is asked for: right after the window is made, or once the first page's request has
// reached its server (its web process runs by then).
enum class Ask { at_once, once_requested };

struct Case {
  const char* name;
  First first;
  Ask ask;
};

TEST(GtkFirstLoad, ANavigationAskedForDuringTheFirstLoadLoadsOnceHoweverThatLoadGoes) {
  const Case cases[] = {
      {"the web process ends before the first page's load starts", First::web_process_ended, Ask::at_once},
      {"the navigation policy refuses the first page", First::refused, Ask::at_once},
      {"the first page is refused once its load has started", First::stopped, Ask::at_once},
      {"nothing listens at the first page's address", First::failed, Ask::at_once},
      {"the first page loads", First::loads, Ask::at_once},
      {"a redirect of the first page is refused", First::redirect_refused, Ask::at_once},
      {"the first page's server never answers", First::never_answers, Ask::at_once},
      {"the first page's server never answers, asked for once it has the request", First::never_answers,
       Ask::once_requested},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakePeer server;
    // Answered only once the server stops, so the load stays provisional.
    server.route("GET", "/slow",
                 testing::Reply{.body = "<!doctype html>lenta", .content_type = "text/html", .delay = 600s});
    server.route(
        "GET", "/first",
        testing::Reply{.body = "<!doctype html><title>first</title>primeira", .content_type = "text/html"});
    server.route(
        "GET", "/next",
        testing::Reply{.body = "<!doctype html><title>next</title>seguinte", .content_type = "text/html"});
    // Another origin on the same server, which the policy below refuses.
    const std::string elsewhere_url = server.base_url("localhost") + "/elsewhere";
    server.route("GET", "/redirect", testing::Reply{.status = 302, .headers = {{"Location", elsewhere_url}}});
    std::string closed_url;
    {
      testing::FakePeer gone;
      closed_url = gone.url("/nada");
    }
    const std::string refused_url = server.url("/refused");
    const std::string stopped_url = server.url("/stopped");
    const std::string next_url = server.url("/next");
    std::string first_url = server.url("/slow");
    if (c.first == First::web_process_ended || c.first == First::loads) first_url = server.url("/first");
    if (c.first == First::refused) first_url = refused_url;
    if (c.first == First::stopped) first_url = stopped_url;
    if (c.first == First::failed) first_url = closed_url;
    if (c.first == First::redirect_refused) first_url = server.url("/redirect");

    auto backend = make_gtk_backend();
    ASSERT_TRUE(backend.ok()) << backend.error();
    auto builder = AppBuilder::make_default();
    ASSERT_TRUE(builder.ok());

    std::vector<PageLoadEvent> loads;
    bool timed_out = false;
    std::function<void()> ask_later;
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
        return url != refused_url && url != elsewhere_url &&
               (url != stopped_url || frame != NavigationFrame::top);
      };
      options.on_page_load = [&](Window w, const PageLoadEvent& e) {
        loads.push_back(e);
        if (e.kind == PageLoad::finished && e.url == next_url) w.app().exit(0);
      };
      auto window = app.create_window(std::move(options));
      if (!window) return fail(window.error());
      if (c.ask == Ask::at_once) {
        // Asked for while the first page has not started loading: it waits.
        if (Status s = window->navigate(next_url); !s) return s;
      } else {
        ask_later = [&app, &server, &ask_later, &next_url] {
          if (server.request_count() == 0) {
            app.scheduler().post_after(20ms, ask_later);
            return;
          }
          EXPECT_TRUE(Window(app, "main").navigate(next_url));
        };
        app.scheduler().post(ask_later);
      }
      // The web process ends while it is still starting, before the first page's load has started.
      if (c.first == First::web_process_ended) webkit_web_view_terminate_web_process(web_view_of(kTitle));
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
    // A load ends under the address it started with, or under none when it left no document.
    std::string last_started;
    for (const PageLoadEvent& e : loads) {
      if (e.kind == PageLoad::started) last_started = e.url;
      if (e.kind == PageLoad::finished && !e.url.empty()) {
        EXPECT_EQ(e.url, last_started) << seen;
      }
    }
    std::size_t next_requests = 0;
    for (const auto& r : server.requests()) {
      EXPECT_NE(r.path, "/refused");
      EXPECT_NE(r.path, "/elsewhere");
      if (r.path == "/next") ++next_requests;
    }
    EXPECT_EQ(next_requests, 1u);
    app->reset();
    server.stop();
  }
}

}  // namespace
}  // namespace qv::shell
