// The deep-link plugin: which arguments are scheme URLs, the launch URLs the app asks for, and a later
// launch's URLs as one event. (A later launch through the single-instance guard: single_instance_test.)
#include "qv/shell/deep_link.h"

#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace qv::shell {
namespace {

using Args = std::vector<std::string>;

// `name` becomes the suffix of the generated test name, so it must be unique in the list and hold
// only letters, digits and underscores.
struct SchemeCase {
  const char* name;
  Args arguments;
  Args urls;
};

class SchemeUrlsTest : public ::testing::TestWithParam<SchemeCase> {};

// The scheme is passed without its colon. The comparison covers order and spelling: a kept URL
// must come back exactly as it was given.
TEST_P(SchemeUrlsTest, KeepsTheSchemesUrlsAfterTheProgram) {
  const auto& c = GetParam();
  EXPECT_EQ(scheme_urls(c.arguments, {"qelvesk"}), c.urls);
}

// In `in_order_among_others`, six arguments leave the two at indexes 2 and 4, and `qelvesk:a`
// counts although it has no slashes. A scheme must match up to its colon, so `qelveskx:` and
// `qelvesk-2:` are other schemes, and a bare `qelvesk` is no URL.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SchemeUrlsTest,
    ::testing::Values(
        SchemeCase{"none", {"/opt/Qel Vesk.app/Contents/MacOS/qel-vesk-desktop"}, {}},
        SchemeCase{"one", {"prog", "qelvesk://chat/x?y=1"}, {"qelvesk://chat/x?y=1"}},
        SchemeCase{"in_order_among_others",
                   {"prog", "--flag", "qelvesk://b", "https://x.example/", "qelvesk:a", "outra coisa"},
                   {"qelvesk://b", "qelvesk:a"}},
        SchemeCase{"scheme_in_any_case", {"prog", "QelVesk://login?code=1"}, {"QelVesk://login?code=1"}},
        SchemeCase{"program_itself_never", {"qelvesk://x"}, {}},
        SchemeCase{"prefix_of_another_scheme", {"prog", "qelveskx://chat", "qelvesk-2:x"}, {}},
        SchemeCase{"unparsable", {"prog", "qelvesk://a b@[", "qelvesk"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

class DeepLinkPlugin : public testing::ShellFixture {
 protected:
  // The settings must be in place before `build`, which creates the app. The listener is added
  // after `launch()`, so `events` holds what is sent from then on, not during the launch.
  void start(Args launch, nlohmann::json settings = {{"desktop", {{"schemes", {"qelvesk"}}}}}) {
    plugin_settings["deep-link"] = std::move(settings);
    build([&](AppBuilder& b) { b.plugin(deep_link_plugin(std::move(launch))); });
    ASSERT_TRUE(app->launch().ok());
    app->listen(std::string(kNewUrlEvent), [this](const nlohmann::json& p) { events.push_back(p); });
  }
  std::vector<nlohmann::json> events;
};

TEST_F(DeepLinkPlugin, AnswersTheLaunchUrls) {
  start({"prog", "qelvesk://chat", "--x", "qelvesk://login?code=1&state=2"});
  auto urls = launch_urls(*app);
  ASSERT_TRUE(urls) << urls.error();
  EXPECT_EQ(*urls, (Args{"qelvesk://chat", "qelvesk://login?code=1&state=2"}));
  EXPECT_TRUE(events.empty());
}

TEST_F(DeepLinkPlugin, WithoutConfiguredSchemesNoArgumentIsALink) {
  // The empty object replaces the default settings, so no scheme is configured. The plugin still
  // answers, with an empty list rather than an error.
  start({"prog", "qelvesk://chat"}, nlohmann::json::object());
  EXPECT_TRUE(launch_urls(*app)->empty());
  deliver_launch_arguments(*app, {"prog", "qelvesk://chat"});
  EXPECT_TRUE(events.empty());
}

TEST_F(DeepLinkPlugin, ALaterLaunchsUrlsArriveAsOneEvent) {
  start({"prog"});
  EXPECT_TRUE(launch_urls(*app)->empty());
  deliver_launch_arguments(*app, {"prog", "qelvesk://a", "--b", "qelvesk://c"});
  // A launch without links must send nothing, not an event with an empty list; otherwise the count
  // below would be 3.
  deliver_launch_arguments(*app, {"prog", "--no-links"});
  deliver_launch_arguments(*app, {"prog"});
  ASSERT_EQ(events.size(), 1u);
  // Two plain strings in braces make a JSON array, so the payload is the bare list of URLs in
  // argument order.
  EXPECT_EQ(events[0], nlohmann::json({"qelvesk://a", "qelvesk://c"}));
}

TEST(DeepLinkWithoutPlugin, LaunchUrlsIsAnErrorAndDeliveryDoesNothing) {
  testing::ShellHarness h;
  h.build();
  ASSERT_TRUE(h.app->launch().ok());
  int heard = 0;
  h.app->listen(std::string(kNewUrlEvent), [&](const nlohmann::json&) { ++heard; });
  // Without the plugin the result is an error, which a caller can tell from the empty list of a
  // launch without links.
  EXPECT_FALSE(launch_urls(*h.app));
  deliver_launch_arguments(*h.app, {"prog", "qelvesk://a"});
  EXPECT_EQ(heard, 0);
}

}  // namespace
}  // namespace qv::shell
