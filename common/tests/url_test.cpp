/*
 * Checks URL handling from typed text to stored value: what is accepted, how it is normalised,
 * which error refuses it, and how the result is joined, compared and edited. The table tests run
 * rows of string views through one loop and compare serialised text, parts and error messages
 * exactly, so a changed escape or a reworded error fails here. Tests where parsing is just the
 * preparation go through must_parse and then look at a setter, an origin, the query pairs or the
 * host record.
 */
#include "qv/url.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// Records a failure and still returns a usable Url, because the fatal ASSERT macros cannot be used
// in a function that returns a value. The caller carries on with about:invalid, so later
// mismatches in the same test may be mere echoes of this one. The fallback is dereferenced
// unchecked, so about:invalid has to stay parseable without a base.
Url must_parse(std::string_view input, const Url* base = nullptr) {
  auto url = Url::parse(input, base);
  if (!url) ADD_FAILURE() << "parse failed for " << input << ": " << url.error();
  return url ? *url : *Url::parse("about:invalid");
}

// Addresses a user types as a server, in the forms browsers accept: the stored text, the host and port used
// for the http allow list, and the origin that permissions are granted to.
TEST(UrlParse, ServerAddresses) {
  struct Row {
    std::string_view input;
    // Normalised text: the host is lower-cased, a default port dropped, dot segments resolved and
    // an empty path turned into a slash.
    std::string_view href;
    std::string_view host;
    int port;  // port_or_default
    std::string_view origin;
  };
  // Some results need working out. 2130706433 is 0x7F000001, whose bytes read 127.0.0.1. Port 0080
  // is read as 80, which http implies, so it vanishes from the href while port_or_default still
  // gives 80. In a@b@c the last @ ends the credentials, which leaves host c and turns the earlier
  // @ into %40. Tabs and newlines inside the text are dropped before it is split up.
  const Row rows[] = {
      {"  HTTPS://Vesk.Example.COM:443/a/b?q=1#frag  ", "https://vesk.example.com/a/b?q=1#frag",
       "vesk.example.com", 443, "https://vesk.example.com"},
      {"https://vesk.example.com:8443/admin/x?y#z", "https://vesk.example.com:8443/admin/x?y#z",
       "vesk.example.com", 8443, "https://vesk.example.com:8443"},
      {"http://user:pw@nas.local:8080/x", "http://user:pw@nas.local:8080/x", "nas.local", 8080,
       "http://nas.local:8080"},
      {"http://LocalHost/", "http://localhost/", "localhost", 80, "http://localhost"},
      {"http://nas./", "http://nas./", "nas.", 80, "http://nas."},
      {"http://nas../", "http://nas../", "nas..", 80, "http://nas.."},
      {"http://Printer.LAN/", "http://printer.lan/", "printer.lan", 80, "http://printer.lan"},
      {"http://10.1.2.3/", "http://10.1.2.3/", "10.1.2.3", 80, "http://10.1.2.3"},
      {"http://172.31.255.254:80/", "http://172.31.255.254/", "172.31.255.254", 80, "http://172.31.255.254"},
      {"http://[::1]:8080/", "http://[::1]:8080/", "[::1]", 8080, "http://[::1]:8080"},
      {"http://[FD12::1]/", "http://[fd12::1]/", "[fd12::1]", 80, "http://[fd12::1]"},
      {"http://[0:0:0:0:0:ffff:c0a8:101]/", "http://[::ffff:c0a8:101]/", "[::ffff:c0a8:101]", 80,
       "http://[::ffff:c0a8:101]"},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", 80, "http://127.0.0.1"},
      {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1", 80, "http://127.0.0.1"},
      {"http://0177.0.0.1/", "http://127.0.0.1/", "127.0.0.1", 80, "http://127.0.0.1"},
      {"http://100.127.255.255./", "http://100.127.255.255/", "100.127.255.255", 80,
       "http://100.127.255.255"},
      {"https://b\xc3\xbc"
       "cher.example/",
       "https://xn--bcher-kva.example/", "xn--bcher-kva.example", 443, "https://xn--bcher-kva.example"},
      {"https://\xef\xbc\xa5\xef\xbc\xb8\xef\xbc\xa1\xef\xbc\xad\xef\xbc\xb0\xef\xbc\xac\xef\xbc\xa5.com/",
       "https://example.com/", "example.com", 443, "https://example.com"},
      {"https://fa\xc3\x9f.de/", "https://xn--fa-hia.de/", "xn--fa-hia.de", 443, "https://xn--fa-hia.de"},
      {"http://ex%41mple.com/", "http://example.com/", "example.com", 80, "http://example.com"},
      {"http:example.com/a", "http://example.com/a", "example.com", 80, "http://example.com"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b", "example.com", 80, "http://example.com"},
      {"https:///vesk.example/x", "https://vesk.example/x", "vesk.example", 443, "https://vesk.example"},
      {"http://example.com/a/../b/./c/%2e%2E/d", "http://example.com/b/d", "example.com", 80,
       "http://example.com"},
      {"http://example.com/../../x", "http://example.com/x", "example.com", 80, "http://example.com"},
      {"http://ex\tam\nple.com/p\tq", "http://example.com/pq", "example.com", 80, "http://example.com"},
      {"\x01 http://example.com/ \x1f", "http://example.com/", "example.com", 80, "http://example.com"},
      {"ws://h:80/", "ws://h/", "h", 80, "ws://h"},
      {"wss://h:443/", "wss://h/", "h", 443, "wss://h"},
      {"ftp://h:21/f", "ftp://h/f", "h", 21, "ftp://h"},
      {"ftp://h:2121/f", "ftp://h:2121/f", "h", 2121, "ftp://h:2121"},
      {"http://example.com:0080/", "http://example.com/", "example.com", 80, "http://example.com"},
      {"http://example.com:65535/", "http://example.com:65535/", "example.com", 65535,
       "http://example.com:65535"},
      {"http://example.com:/x", "http://example.com/x", "example.com", 80, "http://example.com"},
      {"http://example.com:8080", "http://example.com:8080/", "example.com", 8080, "http://example.com:8080"},
      {"https://@host/", "https://host/", "host", 443, "https://host"},
      {"http://a@b@c/", "http://a%40b@c/", "c", 80, "http://c"},
      {"http://h/a b?c d#e f", "http://h/a%20b?c%20d#e%20f", "h", 80, "http://h"},
      {"https://h/?'x'", "https://h/?%27x%27", "h", 443, "https://h"},
      {"http://h/a^b{c}`d", "http://h/a%5Eb%7Bc%7D%60d", "h", 80, "http://h"},
  };
  for (const auto& row : rows) {
    // Names the row in any failure below, since those checks do not print the input themselves.
    SCOPED_TRACE(row.input);
    auto url = Url::parse(row.input);
    // Ends the whole test at the first row that does not parse, because the lines below read the
    // value. The error text is evaluated only in that case.
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), row.href);
    EXPECT_EQ(url->host(), row.host);
    // 0 stands in for a missing port. No row expects 0, so a scheme that lost its default port
    // would fail here.
    EXPECT_EQ(url->port_or_default().value_or(0), row.port);
    EXPECT_EQ(url->origin().ascii_serialization(), row.origin);
  }
}

// Deep links, and the schemes that the link policy meets: no default port, opaque origins, and paths that
// keep what special schemes would rewrite.
TEST(UrlParse, OtherSchemes) {
  struct Row {
    std::string_view input;
    std::string_view href;
    bool has_host;
    std::string_view host;
    std::string_view path;
    // nullopt means there is no question mark at all, which is a different value from an empty
    // query.
    std::optional<std::string_view> query;
    // Only the blob URL around an https address overrides this, since a blob takes the origin of
    // the URL inside it. A blob around a qelvesk URL stays opaque.
    std::string_view origin = "null";
  };
  // In an opaque path only the space right before the query is escaped, so "a b " becomes "a
  // b%20". web+demo has the path //not-a-host/ and no host, so the href keeps a "/." in front;
  // without it the text would parse back with not-a-host as the host. A drive letter survives
  // climbing: C|/x/../.. ends at /C:/ and not at the root.
  const Row rows[] = {
      {"qelvesk://login?code=C&state=S", "qelvesk://login?code=C&state=S", true, "login", "",
       "code=C&state=S"},
      {"qelvesk://chat/a?voz=1&x=a b", "qelvesk://chat/a?voz=1&x=a%20b", true, "chat", "/a", "voz=1&x=a%20b"},
      {"qelvesk://Chat/X", "qelvesk://Chat/X", true, "Chat", "/X", std::nullopt},  // opaque hosts keep case
      {"qelvesk:chat", "qelvesk:chat", false, "", "chat", std::nullopt},
      {"qelvesk://", "qelvesk://", true, "", "", std::nullopt},
      {"qelvesk:////chat", "qelvesk:////chat", true, "", "//chat", std::nullopt},
      {"qelvesk://../x", "qelvesk://../x", true, "..", "/x", std::nullopt},
      {"qelvesk://%2E%2E", "qelvesk://%2E%2E", true, "%2E%2E", "", std::nullopt},
      {"qelvesk://chat/a\\b", "qelvesk://chat/a\\b", true, "chat", "/a\\b", std::nullopt},
      {"qelvesk://chat/a/../b", "qelvesk://chat/b", true, "chat", "/b", std::nullopt},
      {"QELVESK://chat#frag", "qelvesk://chat#frag", true, "chat", "", std::nullopt},
      {"mailto:Someone@Example.com?subject=oi tudo", "mailto:Someone@Example.com?subject=oi%20tudo", false,
       "", "Someone@Example.com", "subject=oi%20tudo"},
      {"javascript:alert(1)", "javascript:alert(1)", false, "", "alert(1)", std::nullopt},
      {"data:text/html,<b>oi</b>", "data:text/html,<b>oi</b>", false, "", "text/html,<b>oi</b>",
       std::nullopt},
      {"about:blank", "about:blank", false, "", "blank", std::nullopt},
      {"blob:https://vesk.example.com:8443/uuid", "blob:https://vesk.example.com:8443/uuid", false, "",
       "https://vesk.example.com:8443/uuid", std::nullopt, "https://vesk.example.com:8443"},
      {"blob:qelvesk://x/y", "blob:qelvesk://x/y", false, "", "qelvesk://x/y", std::nullopt},
      {"file:///etc/passwd", "file:///etc/passwd", true, "", "/etc/passwd", std::nullopt},
      {"file://localhost/etc/x", "file:///etc/x", true, "", "/etc/x", std::nullopt},
      {"file://server/share/x", "file://server/share/x", true, "server", "/share/x", std::nullopt},
      {"file:c:\\x\\..\\y", "file:///c:/y", true, "", "/c:/y", std::nullopt},
      {"file:///C|/x/../..", "file:///C:/", true, "", "/C:/", std::nullopt},
      {"sc:a b ?x", "sc:a b%20?x", false, "", "a b%20", "x"},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/", false, "", "//not-a-host/", std::nullopt},
      {"sc://\xc3\xbc.example/x", "sc://%C3%BC.example/x", true, "%C3%BC.example", "/x", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    auto url = Url::parse(row.input);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), row.href);
    EXPECT_EQ(url->has_host(), row.has_host);
    EXPECT_EQ(url->host(), row.host);
    EXPECT_EQ(url->path(), row.path);
    // Turns the view into a string but leaves nullopt alone, so an absent query cannot pass for an
    // empty one.
    EXPECT_EQ(url->query(), row.query ? std::optional<std::string>(*row.query) : std::nullopt);
    EXPECT_EQ(url->origin().ascii_serialization(), row.origin);
    // No row names a port and none of these schemes has a default, file included.
    EXPECT_EQ(url->port_or_default(), std::nullopt);
  }
  // With no default to fold into, a written port is kept for such a scheme.
  EXPECT_EQ(must_parse("qelvesk://h:8080/x").port(), 8080);
  EXPECT_EQ(must_parse("about:blank#x").fragment(), "x");
  // A path is opaque when no slash follows the scheme's colon. The four slashes below are an empty
  // authority followed by the path //chat, which is an ordinary path.
  EXPECT_TRUE(must_parse("mailto:x").has_opaque_path());
  EXPECT_FALSE(must_parse("qelvesk:////chat").has_opaque_path());
}

TEST(UrlParse, RefusesMalformedAddresses) {
  struct Row {
    std::string_view input;
    // Compared word for word, so the messages are part of what is tested.
    std::string_view error;
  };
  // The numeric rows sit just past a limit: 65536 is one more than the largest port, and
  // 0x100000000 is one more than the largest 32-bit address. %zz is no valid escape, so its
  // percent sign stays and is refused as a host character, while %2f decodes to a slash and is
  // refused for that. An address without a scheme fails because no base is given here.
  const Row rows[] = {
      {"", "relative URL without a base"},
      {"vesk.example", "relative URL without a base"},
      {"/chat", "relative URL without a base"},
      {"https://", "empty host"},
      {"https:\\\\", "empty host"},
      {"https://user@/", "missing host"},
      {"http://exa mple.com/", "forbidden host code point"},
      {"http://ex%00mple.com/", "forbidden host code point"},
      {"http://%zz/", "forbidden host code point"},
      {"http://a<b/", "forbidden host code point"},
      {"http://a%2fb/", "forbidden host code point"},
      {"qelvesk://a\\b", "forbidden host code point"},
      {"qelvesk://a b", "forbidden host code point"},
      {"http://example.com:65536/", "invalid port number"},
      {"http://example.com:99999999999999999999/", "invalid port number"},
      {"http://example.com:8o/", "invalid port number"},
      {"https://h:1x/", "invalid port number"},
      {"qelvesk://h:65536/", "invalid port number"},
      {"http://[::1", "invalid IPv6 address"},
      {"http://[::1]x/", "invalid IPv6 address"},
      {"http://[]/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://[::1::2]/", "invalid IPv6 address"},
      {"sc://[::1/", "invalid IPv6 address"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://999999999999/", "invalid IPv4 address"},
      {"http://foo.09/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://xn--abc.com/", "invalid international domain name"},
      {"http://%FF.com/", "invalid international domain name"},
      {"http://a\xe2\x80\x8c"
       "b/",
       "invalid international domain name"},
      {"file://a%00b/", "forbidden host code point"},
  };
  for (const auto& row : rows) {
    auto url = Url::parse(row.input);
    // The href is evaluated only when a row was wrongly accepted, which is the one case where
    // there is a value to print.
    ASSERT_FALSE(url.ok()) << row.input << " parsed as " << url->href();
    EXPECT_EQ(url.error(), row.error) << row.input;
  }
}

TEST(UrlParse, RefusesHostileBytes) {
  struct Row {
    std::string_view input;
    std::string_view error;
  };
  using namespace std::string_view_literals;
  const Row rows[] = {
      {"http://h/a\0b"sv, "URL contains a NUL character"},
      {"http://h\0.evil.example/"sv, "URL contains a NUL character"},
      {"\xff", "URL is not valid UTF-8"},
      {"http://h/\xc3", "URL is not valid UTF-8"},              // cut short
      {"http://h/\xe2\x82", "URL is not valid UTF-8"},          // cut short
      {"http://h/\xed\xa0\x80", "URL is not valid UTF-8"},      // a surrogate
      {"http://h/\xc0\xaf", "URL is not valid UTF-8"},          // overlong "/"
      {"http://h/\xf4\x90\x80\x80", "URL is not valid UTF-8"},  // past U+10FFFF
      {"http://\xc3\x28/", "URL is not valid UTF-8"},
  };
  for (const auto& row : rows) {
    auto url = Url::parse(row.input);
    ASSERT_FALSE(url.ok()) << url->href();
    EXPECT_EQ(url.error(), row.error);
  }
  // NUL at the ends is trimmed like any other C0 control, and U+FFFD itself is a valid character.
  EXPECT_EQ(must_parse("\0http://h/\0"sv).href(), "http://h/");
  // The three UTF-8 bytes of U+FFFD are escaped one by one, like other non-ASCII text in a path.
  EXPECT_EQ(must_parse("http://h/\xef\xbf\xbd").href(), "http://h/%EF%BF%BD");
}

// No time is measured. The repeated inputs are long enough for work that grows with the square of
// the length to show as a very slow test.
TEST(UrlParse, LargeInputIsBoundedAndLinear) {
  const std::string prefix = "http://h/";
  // Pads the nine characters of the prefix to exactly the limit. The letter a needs no escaping,
  // so the href has the same length as the input.
  const std::string at_limit = prefix + std::string(kMaxUrlLength - prefix.size(), 'a');
  auto url = Url::parse(at_limit);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->href().size(), kMaxUrlLength);
  // One character more is refused.
  auto too_long = Url::parse(at_limit + "a");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "URL too long");

  // Climbs 200,000 levels above the root, where each extra step must have no effect. This input is
  // 600,010 bytes long, so kMaxUrlLength cannot go below that without breaking the test.
  std::string climb = prefix;
  for (int i = 0; i < 200000; ++i) climb += "../";
  EXPECT_EQ(must_parse(climb + "x").href(), "http://h/x");

  // Only the last of the 100,000 @ signs ends the credentials. The 99,999 before it become %40, so
  // the user name has 100,000 + 3 × 99,999 = 399,997 characters.
  std::string ats = "http://";
  for (int i = 0; i < 100000; ++i) ats += "a@";
  url = Url::parse(ats + "h/");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->host(), "h");
  EXPECT_EQ(url->username().size(), 100000u * 4 - 3);  // "a" joined by "%40"

  // The port is judged by its value and not by its number of digits: after the zeros it is 80,
  // which http folds away.
  EXPECT_EQ(must_parse("http://h:" + std::string(100000, '0') + "80/").href(), "http://h/");
  // An IPv6 address has at most eight groups, so this long list must be refused.
  std::string pieces = "http://[";
  for (int i = 0; i < 100000; ++i) pieces += "1:";
  EXPECT_FALSE(Url::parse(pieces + "]/").ok());
}

TEST(UrlJoin, ResolvesReferences) {
  struct Row {
    std::string_view base;
    std::string_view reference;
    std::string_view href;  // empty: must fail
  };
  // A relative path replaces the last segment of the base: from /a/b/c, "../d" first drops c, then
  // climbs past b and gives /a/d. "http:x" repeats the special scheme of its base and counts as
  // relative, while "https:x" changes the scheme and makes x the host. An empty reference keeps
  // the query but drops the fragment. A backslash acts as a slash under http and is an ordinary
  // character under qelvesk.
  const Row rows[] = {
      {"https://vesk.example.com/", "/admin/", "https://vesk.example.com/admin/"},
      {"https://vesk.example.com/", "/admin/chat?voz=1", "https://vesk.example.com/admin/chat?voz=1"},
      {"https://vesk.example.com:8443/x/y?q=1#f", "/admin/api/desktop-handoff/claim",
       "https://vesk.example.com:8443/admin/api/desktop-handoff/claim"},
      {"http://[::1]:3000/admin/", "/chat?voz=1", "http://[::1]:3000/chat?voz=1"},
      {"http://h/a/b/c", "d", "http://h/a/b/d"},
      {"http://h/a/b/c", "../d", "http://h/a/d"},
      {"http://h/a/b/c", "../../../../d", "http://h/d"},
      {"http://h/a/b/c", "./", "http://h/a/b/"},
      {"http://h/a/b/c?q", "?x", "http://h/a/b/c?x"},
      {"http://h/a/b/c?q#g", "#f", "http://h/a/b/c?q#f"},
      {"http://h/a/b/c?q#g", "", "http://h/a/b/c?q"},
      {"http://h/a/b/c", "//other:81/x", "http://other:81/x"},
      {"http://h/a/b/c", "\\\\other\\x", "http://other/x"},
      {"http://h/a/b/c", "http:x", "http://h/a/b/x"},
      {"http://h/a/b/c", "https:x", "https://x/"},
      {"http://h/a/b/c", "/%2e%2e/x/%2E", "http://h/x/"},
      {"http://h/a", "qelvesk://chat", "qelvesk://chat"},
      {"qelvesk://chat/a/b", "c", "qelvesk://chat/a/c"},
      {"qelvesk://chat/a/b", "\\c", "qelvesk://chat/a/\\c"},
      {"qelvesk://chat/a/b", "//x/y", "qelvesk://x/y"},
      {"mailto:x", "y", ""},
      {"mailto:x", "#f", "mailto:x#f"},
      {"file:///C:/a/b", "/x", "file:///C:/x"},
      {"file:///C:/a/b", "..", "file:///C:/"},
      {"file:///tmp/a", "b", "file:///tmp/b"},
      {"file:///tmp/a", "//srv/x", "file://srv/x"},
      {"file://host/a", "C|/x", "file://host/C:/x"},
  };
  for (const auto& row : rows) {
    // Both halves go into the trace, because several rows share a base.
    SCOPED_TRACE(std::string(row.base) + " + " + std::string(row.reference));
    const Url base = must_parse(row.base);
    auto joined = base.join(row.reference);
    if (row.href.empty()) {
      ASSERT_FALSE(joined.ok()) << joined->href();
      // The one failing row is a relative path on a mailto base, so a single message covers this
      // branch. A reference that is just a fragment still works on such a base.
      EXPECT_EQ(joined.error(), "relative URL with an opaque base");
    } else {
      ASSERT_TRUE(joined.ok()) << joined.error();
      EXPECT_EQ(joined->href(), row.href);
      // join and parse with a base pointer are two ways to the same result and have to agree.
      EXPECT_EQ(Url::parse(row.reference, &base)->href(), row.href);
    }
  }
}

TEST(UrlOrigin, ComparesSchemeHostAndPortWithDefaultsFolded) {
  struct Row {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  // Hosts are compared after normalising, so [0::1] equals [::1] and 0x7f.1 equals 127.0.0.1. A
  // trailing dot still counts as a different host, and so does a subdomain.
  const Row rows[] = {
      {"https://vesk.example.com/", "https://VESK.example.com:443/admin?x#y", true},
      {"http://h/", "http://h:80/x", true},
      {"http://[::1]:8080/", "http://[0::1]:8080/", true},
      {"http://127.0.0.1/", "http://0x7f.1/", true},
      {"blob:https://h/uuid", "https://h/", true},
      {"http://h/", "https://h/", false},
      {"https://h/", "https://h:8443/", false},
      {"https://h/", "https://h./", false},
      {"https://h/", "wss://h/", false},
      {"https://a.h/", "https://h/", false},
      {"qelvesk://chat", "qelvesk://chat", false},  // opaque origins equal nothing
      {"about:blank", "about:blank", false},
      {"file:///x", "file:///x", false},
  };
  for (const auto& row : rows) {
    // Both sides are parsed separately, so even two identical texts give unequal origins when the
    // origin is opaque.
    EXPECT_EQ(must_parse(row.a).origin() == must_parse(row.b).origin(), row.same) << row.a << " vs " << row.b;
  }
  EXPECT_TRUE(Origin::opaque().is_opaque());
  // Every opaque origin checked here prints as "null", so equal text does not mean equal origins;
  // compare the Origin values instead.
  EXPECT_EQ(Origin::opaque().ascii_serialization(), "null");
}

// Reducing a typed address to the server root keeps scheme, host, port and fragment, as the stored server
// address needs.
TEST(UrlSetters, ReduceToServerRoot) {
  struct Row {
    std::string_view input;
    std::string_view root;
  };
  const Row rows[] = {
      {"https://vesk.example.com/a/b?q=1#frag", "https://vesk.example.com/#frag"},
      {"HTTPS://user:pw@Vesk.Example.com:443/x?y", "https://vesk.example.com/"},
      {"http://user@nas.local:8080", "http://nas.local:8080/"},
      {"http://[::1]:3000/admin/../chat?", "http://[::1]:3000/"},
      {"https://h/#", "https://h/#"},
  };
  for (const auto& row : rows) {
    // Setting an empty query also removes the question mark, as the row ending in "chat?" shows.
    // The fragment is left alone, and an empty one keeps its # sign.
    Url url = must_parse(row.input);
    url.set_path("/");
    url.set_query("");
    url.set_username("");
    url.set_password("");
    EXPECT_EQ(url.href(), row.root) << row.input;
    // href(true) leaves the fragment out. When the root has no # sign, find returns npos and
    // substr keeps the whole text.
    EXPECT_EQ(url.href(true), std::string(row.root.substr(0, row.root.find('#'))));
  }
}

TEST(UrlSetters, FollowBrowserRules) {
  // Selects the setter a row calls, so one table can cover all five.
  enum class Op { path, query, fragment, username, password };
  struct Row {
    std::string_view url;
    Op op;
    std::string_view value;
    std::string_view href;
  };
  const Row rows[] = {
      {"http://h/a/b?q#f", Op::path, "", "http://h/?q#f"},
      {"http://h/a/b?q#f", Op::path, "x/../y", "http://h/y?q#f"},
      {"http://h/a", Op::path, "a?b#c", "http://h/a%3Fb%23c"},
      {"http://h/a", Op::path, "\\x\\y", "http://h/x/y"},
      {"http://h/a", Op::path, "%2e%2e", "http://h/"},
      {"sc://h/a", Op::path, "", "sc://h"},
      {"sc:/a/b", Op::path, "//x", "sc:/.//x"},
      {"mailto:a@b", Op::path, "/x", "mailto:a@b"},  // an opaque path cannot be replaced
      {"http://h/", Op::query, "?a=b c", "http://h/?a=b%20c"},
      {"http://h/", Op::query, "??x#y", "http://h/??x%23y"},
      {"http://h/", Op::query, "'", "http://h/?%27"},
      {"sc://h/", Op::query, "'", "sc://h/?'"},
      {"http://h/?q#f", Op::query, "", "http://h/#f"},
      {"http://h/", Op::fragment, "#a b", "http://h/#a%20b"},
      {"http://h/#f", Op::fragment, "", "http://h/"},
      {"http://h/", Op::username, "a:b@c", "http://a%3Ab%40c@h/"},
      {"http://u@h/", Op::password, ":@/", "http://u:%3A%40%2F@h/"},
      {"mailto:a@b", Op::username, "x", "mailto:a@b"},  // no host, no credentials
      {"file:///x", Op::password, "x", "file:///x"},
  };
  for (const auto& row : rows) {
    Url url = must_parse(row.url);
    // A setter that does not apply is expected to change nothing, so a refusal shows up as an
    // unchanged href.
    switch (row.op) {
      case Op::path:
        url.set_path(row.value);
        break;
      case Op::query:
        url.set_query(row.value);
        break;
      case Op::fragment:
        url.set_fragment(row.value);
        break;
      case Op::username:
        url.set_username(row.value);
        break;
      case Op::password:
        url.set_password(row.value);
        break;
    }
    EXPECT_EQ(url.href(), row.href) << row.url << " <- " << row.value;
  }
}

TEST(UrlSetters, PortFoldsTheDefault) {
  // Starts from a port that is not the default, so that folding 443 away is visible in the href.
  Url url = must_parse("https://h:8443/");
  url.set_port(443);
  EXPECT_EQ(url.href(), "https://h/");
  // port() reports only a stored port. The default is found through port_or_default.
  EXPECT_EQ(url.port(), std::nullopt);
  url.set_port(8080);
  EXPECT_EQ(url.href(), "https://h:8080/");
  // nullopt clears the port, which puts the scheme's default back in force.
  url.set_port(std::nullopt);
  EXPECT_EQ(url.href(), "https://h/");
  Url file = must_parse("file:///x");
  // A file URL takes no port, so the call has no effect.
  file.set_port(8080);
  EXPECT_EQ(file.href(), "file:///x");
}

TEST(UrlQuery, PairsAreAppendedAndRead) {
  Url signin = must_parse("https://vesk.example.com:8443/admin/entrar-no-app");
  // Names and values are form-encoded: a space becomes + and a real plus becomes %2B, so "x y+z"
  // is written as x+y%2Bz.
  signin.append_query_pairs({{"state", "A-b_c"}, {"challenge", "x y+z"}});
  EXPECT_EQ(signin.href(), "https://vesk.example.com:8443/admin/entrar-no-app?state=A-b_c&challenge=x+y%2Bz");
  // Reading undoes the encoding, so the pairs come back as they were given.
  EXPECT_EQ(signin.query_pairs(), (QueryPairs{{"state", "A-b_c"}, {"challenge", "x y+z"}}));

  // An existing query is kept byte for byte; an empty one is replaced.
  Url signed_link = must_parse("https://h/f?sig=a%2Fb~&e=1");
  signed_link.append_query_pairs({{"code", "C"}});
  EXPECT_EQ(signed_link.href(), "https://h/f?sig=a%2Fb~&e=1&code=C");
  // The query is present but empty, so the new pair follows the question mark without an & and
  // lands before the fragment.
  Url empty = must_parse("https://h/f?#x");
  empty.append_query_pairs({{"a", "1"}});
  EXPECT_EQ(empty.href(), "https://h/f?a=1#x");

  // Values come back decoded: the space stored as %20 is a space again, and %31 reads as 1.
  const Url deep = must_parse("qelvesk://chat/a?voz=1&x=a b&dl=%31");
  EXPECT_EQ(deep.query_pairs(), (QueryPairs{{"voz", "1"}, {"x", "a b"}, {"dl", "1"}}));
  EXPECT_TRUE(must_parse("qelvesk://chat").query_pairs().empty());
}

// The http allow list looks at the parsed host, so numeric forms must arrive as addresses.
TEST(UrlHost, RecordsShowTheHostKind) {
  // The first part fills the top byte and the last part the remaining three, so 0x7f.1 is
  // 0x7f000001.
  const Url v4 = must_parse("http://0x7f.1/");
  ASSERT_TRUE(v4.host_record().has_value());
  EXPECT_EQ(v4.host_record()->kind, Host::Kind::ipv4);
  EXPECT_EQ(v4.host_record()->ipv4, 0x7f000001u);

  const Url v6 = must_parse("http://[fd12::1]/");
  EXPECT_EQ(v6.host_record()->kind, Host::Kind::ipv6);
  // Index 0 is the leftmost group, held as a plain number.
  EXPECT_EQ(v6.host_record()->ipv6[0], 0xfd12);

  const Url name = must_parse("http://NAS./");
  EXPECT_EQ(name.host_record()->kind, Host::Kind::domain);
  // The name is lower-cased but keeps its trailing dot, so code that matches names has to expect
  // one.
  EXPECT_EQ(name.host_record()->name, "nas.");

  // A file URL without a server still has a host record, of kind empty, whereas a mailto URL has
  // no record at all.
  EXPECT_EQ(must_parse("file:///x").host_record()->kind, Host::Kind::empty);
  EXPECT_FALSE(must_parse("mailto:x").host_record().has_value());
  EXPECT_EQ(must_parse("qelvesk://chat").host_record()->kind, Host::Kind::opaque);
}

TEST(UrlValue, EqualUrlsHaveEqualValues) {
  EXPECT_EQ(must_parse("HTTP://H:80/a/./b"), must_parse("http://h/a/b"));
  // A bare question mark is an empty query, which is not the same value as no query.
  EXPECT_FALSE(must_parse("http://h/a?") == must_parse("http://h/a"));
  EXPECT_EQ(default_port("wss"), 443);
  // file is special and yet has no default port, so neither property can be derived from the
  // other.
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_TRUE(is_special_scheme("file"));
  EXPECT_FALSE(is_special_scheme("qelvesk"));
}

}  // namespace
}  // namespace qv
