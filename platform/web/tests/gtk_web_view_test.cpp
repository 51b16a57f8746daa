// The WebKitGTK hidden view under Xvfb: where it sits in its host, the page's values as they reach the
// app, scripts into the page and the channel's removal, and the load limit.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <vector>

#include "gtk_test_host.h"
#include "qv/testing/fake_peer.h"
#include "qv/web/gtk_web_view.h"

namespace qv::web {
namespace {

using json = nlohmann::json;

// Wraps a script in a minimal document; the script runs while the page is parsed, so it may post
// before the load has finished. UTF-8 is declared in both the header and the markup, so a literal
// such as 'ção' is decoded correctly.
testing::Reply page(const std::string& script, std::chrono::milliseconds delay = {}) {
  return testing::Reply{.body = "<!doctype html><meta charset=utf-8><script>" + script + "</script>",
                        .content_type = "text/html; charset=utf-8",
                        .delay = delay};
}

// Member order matters here: fixed and host are initialised from test_window, so they must follow
// it. GTK has to be running before the window member is built, which is why it starts in the
// suite's set-up and not in the fixture's constructor.
class GtkWebView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_gtk_with_own_folders("qv-web-gtk-"); }

  // The view goes first, while the window and the messages its delegate writes to still exist. The
  // main loop then runs until the count reaches zero, so one test's view cannot linger into the
  // next.
  void TearDown() override {
    view.reset();
    EXPECT_TRUE(spin([] { return gtk_hidden_view_count() == 0; }, std::chrono::seconds(5)));
  }

  void make_view() {
    WebViewOptions options;
    options.message_handler = "vesk";
    // The position differs from the default 0, 0, so the placement check fails if the frame is
    // ignored.
    options.frame = {3, 4, 2, 2};
    options.opacity = 0.01;
    WebViewDelegate delegate;
    delegate.message = [this](const json& body) { messages.push_back(body); };
    // An empty navigation callback means refusal, so without this one no page would load.
    delegate.navigation = [](const std::string&) { return true; };
    view = factory->create(options, host, std::move(delegate));
  }

  // The returned list belongs to the caller but its widgets do not, so only the list is freed.
  std::vector<GtkWidget*> children() const {
    std::vector<GtkWidget*> out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(fixed));
    for (GList* l = list; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
    g_list_free(list);
    return out;
  }

  testing::FakePeer peer;
  std::unique_ptr<WebViewFactory> factory = make_gtk_web_view_factory();
  TestWindow test_window;
  GtkWidget* fixed = test_window.fixed;
  HostView* host = test_window.host.get();
  std::unique_ptr<HiddenWebView> view;
  std::vector<json> messages;
};

TEST_F(GtkWebView, TheViewSitsTinyAndFaintInItsHostUntilTakenOut) {
  make_view();
  ASSERT_EQ(children().size(), 1u);
  GtkWidget* w = children()[0];
  int width = 0, height = 0;
  gtk_widget_get_size_request(w, &width, &height);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 2);
  // GTK 3 keeps opacity in 8 bits: 0.01 * 255 = 2.55 rounds to 3, which reads back as about
  // 0.0118. An exact comparison would fail.
  EXPECT_NEAR(gtk_widget_get_opacity(w), 0.01, 0.005);
  int x = -1, y = -1;
  gtk_container_child_get(GTK_CONTAINER(fixed), w, "x", &x, "y", &y, nullptr);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
  EXPECT_TRUE(gtk_widget_get_visible(w));
  // No main loop runs between this call and the check, so the widget must leave the host before
  // the call returns.
  view->remove_from_host();
  EXPECT_TRUE(children().empty());
}

TEST_F(GtkWebView, ThePagesValuesArriveAsJson) {
  peer.route("GET", "/values", page(R"(
      window.webkit.messageHandlers.vesk.postMessage({
        type: 'level', prob: NaN, big: Infinity, small: -Infinity, n: 0.25, i: 3, yes: true, none: null,
        list: [1, 'dois', false, null, [ ]], nested: {deep: {text: 'ção'}},
        nothing: undefined});
      window.webkit.messageHandlers.vesk.postMessage('só texto');
      window.webkit.messageHandlers.vesk.postMessage(7);
      window.webkit.messageHandlers.vesk.postMessage({type: 'assistant', text: '\ud800\udc00ok \ud800 fim'});)"));
  make_view();
  view->load(peer.url("/values"), std::chrono::seconds(10));
  ASSERT_TRUE(spin([&] { return messages.size() == 4; }, std::chrono::seconds(20)));
  const json& m = messages[0];
  ASSERT_TRUE(m.is_object());
  EXPECT_EQ(m["type"], "level");
  ASSERT_TRUE(m["prob"].is_number());
  // NaN is not equal even to itself, so it can't be compared with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(m["prob"].get<double>()));
  EXPECT_EQ(m["big"].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(m["small"].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(m["n"].get<double>(), 0.25);
  EXPECT_EQ(m["i"].get<double>(), 3);
  EXPECT_EQ(m["yes"], true);
  EXPECT_TRUE(m["none"].is_null());
  // The JSON library compares integers and floating-point numbers by value, so the parsed 1
  // matches whether the page's number arrives as 1 or 1.0.
  EXPECT_EQ(m["list"], json::parse(R"([1, "dois", false, null, []])"));
  EXPECT_EQ(m["nested"], json::parse(R"({"deep": {"text": "ção"}})"));
  // An undefined property may be dropped or sent as null. The contains check must come first,
  // because indexing a const object with a missing key is undefined behaviour.
  EXPECT_TRUE(!m.contains("nothing") || m["nothing"].is_null());
  EXPECT_EQ(messages[1], "só texto");
  EXPECT_EQ(messages[2], 7.0);
  // Half of a surrogate pair cut in two costs only itself: it arrives as U+FFFD, and the text after it too.
  EXPECT_EQ(messages[3]["text"], "\U00010000ok \uFFFD fim");
}

TEST_F(GtkWebView, ScriptsRunInThePageAndNothingArrivesOnceTheChannelIsGone) {
  peer.route("GET", "/quiet", page("window.ready = true;"));
  make_view();
  view->load(peer.url("/quiet"), std::chrono::seconds(10));
  // Until the page has set window.ready, the && stops before the post, so an early evaluation does
  // nothing.
  const std::string send = "window.ready && window.webkit.messageHandlers.vesk.postMessage('do app')";
  // Loading is asynchronous, so the script is sent again on each pass of the loop until a message
  // comes back. Several copies may be under way by then, so only the first message is checked.
  ASSERT_TRUE(spin(
      [&] {
        if (messages.empty()) view->evaluate(send);
        return !messages.empty();
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(messages[0], "do app");
  view->remove_message_handler();
  // Cleared after the removal, so copies already received from the retries above don't count as
  // late arrivals.
  messages.clear();
  view->evaluate(send);
  view->evaluate("window.webkit.messageHandlers.vesk.postMessage('outra')");
  // The condition never holds, so this simply runs the main loop for the full 800 ms and gives a
  // stray message time to show up.
  spin([] { return false; }, std::chrono::milliseconds(800));
  EXPECT_TRUE(messages.empty());
}

// The reply is held for 2500 ms, so the first load, limited to 300 ms, must end without the page's
// script running, while the second, limited to 20 s, must succeed.
TEST_F(GtkWebView, ALoadWithoutAResponseInTimeIsGivenUp) {
  peer.route(
      "GET", "/slow",
      page("window.webkit.messageHandlers.vesk.postMessage('chegou')", std::chrono::milliseconds(2500)));
  make_view();
  view->load(peer.url("/slow"), std::chrono::milliseconds(300));
  // Waiting 4000 ms goes past the 2500 ms delay, so a load that ignored its limit would have
  // posted by now.
  EXPECT_FALSE(spin([&] { return !messages.empty(); }, std::chrono::milliseconds(4000)));
  // The same page within its limit.
  view->load(peer.url("/slow"), std::chrono::seconds(20));
  EXPECT_TRUE(spin([&] { return !messages.empty(); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace qv::web
