#include "server_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "qv/shell/assets.h"

namespace qv::desktop {
namespace {

// The app's own start page, as the main window shows it before a server is configured.
const std::string kStartPage = shell::app_url("index.html");

Url url(std::string_view text) {
  auto u = Url::parse(text);
  if (!u) {
    ADD_FAILURE() << "bad test URL " << text;
    return Url::parse("about:blank").value();
  }
  return std::move(u).value();
}

struct ClassifyCase {
  const char* server;
  const char* address;
  UrlArea expected;
};

class ClassifyTest : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, Classifies) {
  const auto& c = GetParam();
  EXPECT_EQ(classify_url(url(c.server), url(c.address)), c.expected) << c.server << " / " << c.address;
}

INSTANTIATE_TEST_SUITE_P(
    Areas, ClassifyTest,
    testing::Values(
        ClassifyCase{"https://vesk.example/", "https://vesk.example/admin", UrlArea::Admin},
        ClassifyCase{"https://vesk.example/", "https://vesk.example/admin/", UrlArea::Admin},
        ClassifyCase{"https://vesk.example/", "https://vesk.example/admin/x?y=1#z", UrlArea::Admin},
        ClassifyCase{"https://vesk.example/", "https://vesk.example/admin?x", UrlArea::Admin},
        ClassifyCase{"https://vesk.example/", "https://vesk.example/adminx", UrlArea::Member},
        ClassifyCase{"https://vesk.example/", "https://vesk.example/Admin", UrlArea::Member},
        ClassifyCase{"https://vesk.example/", "https://vesk.example/", UrlArea::Member},
        ClassifyCase{"https://vesk.example/", "https://vesk.example/a", UrlArea::Member},
        ClassifyCase{"https://vesk.example/", "https://vesk.example/member", UrlArea::Member},
        ClassifyCase{"https://vesk.example/", "https://vesk.example/media", UrlArea::Member},
        ClassifyCase{"https://vesk.example/", "https://vesk.example/chat?voz=1", UrlArea::Member},
        ClassifyCase{"https://vesk.example/", "https://vesk.example/a/x", UrlArea::Neutral},
        ClassifyCase{"https://vesk.example/", "https://vesk.example/media/x", UrlArea::Neutral},
        ClassifyCase{"https://vesk.example/", "https://vesk.example/member/x", UrlArea::Neutral},
        ClassifyCase{"https://vesk.example/", "https://vesk.example/a/", UrlArea::Neutral},
        // Dot segments are resolved by the parser before the path is looked at.
        ClassifyCase{"https://vesk.example/", "https://vesk.example/media/../admin/x", UrlArea::Admin},
        ClassifyCase{"https://vesk.example/", "https://vesk.example/%61dmin/x", UrlArea::Member},
        // Default ports fold; any other scheme, host or port is another origin.
        ClassifyCase{"https://vesk.example/", "https://vesk.example:443/admin", UrlArea::Admin},
        ClassifyCase{"https://VESK.example/", "https://vesk.EXAMPLE/admin", UrlArea::Admin},
        ClassifyCase{"https://vesk.example/", "http://vesk.example/admin", UrlArea::Neutral},
        ClassifyCase{"https://vesk.example/", "https://vesk.example:8443/admin", UrlArea::Neutral},
        ClassifyCase{"https://vesk.example/", "https://other.example/admin", UrlArea::Neutral},
        ClassifyCase{"https://vesk.example/", "https://sub.vesk.example/", UrlArea::Neutral},
        ClassifyCase{"http://127.0.0.1:8080/", "http://127.0.0.1:8080/admin/", UrlArea::Admin},
        ClassifyCase{"http://127.0.0.1:8080/", "http://localhost:8080/admin/", UrlArea::Neutral},
        // Opaque origins equal nothing.
        ClassifyCase{"https://vesk.example/", "about:blank", UrlArea::Neutral},
        ClassifyCase{"https://vesk.example/", "data:text/html,x", UrlArea::Neutral},
        ClassifyCase{"https://vesk.example/", kStartPage.c_str(), UrlArea::Neutral}));

struct JoinCase {
  const char* server;
  bool member_area;
  const char* path;
  const char* expected;  // nullptr: no URL
};

class JoinTest : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinTest, Joins) {
  const auto& c = GetParam();
  auto got = server_join(url(c.server), c.member_area, c.path);
  if (!c.expected) {
    EXPECT_FALSE(got) << got->href();
    return;
  }
  ASSERT_TRUE(got) << c.path;
  EXPECT_EQ(got->href(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, JoinTest,
    testing::Values(
        JoinCase{"https://vesk.example/", false, "/", "https://vesk.example/admin/"},
        JoinCase{"https://vesk.example/", true, "/", "https://vesk.example/"},
        JoinCase{"https://vesk.example/", false, "/chat?voz=1", "https://vesk.example/admin/chat?voz=1"},
        JoinCase{"https://vesk.example/", true, "/chat?voz=1", "https://vesk.example/chat?voz=1"},
        JoinCase{"https://vesk.example/", false, "/chat#fim", "https://vesk.example/admin/chat#fim"},
        // The path replaces the server's whole path, query and fragment.
        JoinCase{"https://vesk.example/base/x?q=1#f", false, "/", "https://vesk.example/admin/"},
        JoinCase{"https://vesk.example/base/x?q=1#f", true, "/chat", "https://vesk.example/chat"},
        JoinCase{"http://127.0.0.1:8080/", false, "/", "http://127.0.0.1:8080/admin/"},
        JoinCase{"http://127.0.0.1:8080/", true, "/a b", "http://127.0.0.1:8080/a%20b"},
        // A protocol-relative reference would leave the server: callers check paths, the join follows the
        // URL rules.
        JoinCase{"https://vesk.example/", true, "//other.example/x", "https://other.example/x"},
        JoinCase{"https://vesk.example/", false, "//other.example/x",
                 "https://vesk.example/admin//other.example/x"},
        // Dot segments cannot climb above the root.
        JoinCase{"https://vesk.example/", false, "/../../x", "https://vesk.example/x"}));

TEST(ServerUrl, OnlyAbsoluteUrlsCount) {
  EXPECT_FALSE(parse_server_url(std::nullopt));
  EXPECT_FALSE(parse_server_url(std::string()));
  EXPECT_FALSE(parse_server_url(std::string("vesk.example")));
  EXPECT_FALSE(parse_server_url(std::string("/admin")));
  EXPECT_FALSE(parse_server_url(std::string("https://")));
  auto u = parse_server_url(std::string("https://vesk.example"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://vesk.example/");
}

}  // namespace
}  // namespace qv::desktop
