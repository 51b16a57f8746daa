#include <gtest/gtest.h>

#include <string>

#include "qv/url.h"

namespace qv {
namespace {

struct HostRow {
  std::string_view input;
  std::string_view serialized;  // empty: must fail
};

void expect_rows(const HostRow* begin, const HostRow* end, bool special) {
  for (const HostRow* row = begin; row != end; ++row) {
    auto host = Host::parse(row->input, special);
    if (row->serialized.empty()) {
      EXPECT_FALSE(host.ok()) << row->input << " parsed as " << (host ? host->serialize() : "");
    } else {
      ASSERT_TRUE(host.ok()) << row->input << ": " << host.error();
      EXPECT_EQ(host->serialize(), row->serialized) << row->input;
    }
  }
}

TEST(UrlHostParse, Ipv4InEveryNumericForm) {
  // A host whose last label is numeric must be an address: "foo.1" fails rather than resolving as a name.
  const HostRow rows[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"0x7f.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"127.0.1", "127.0.0.1"},
      {"0x7F000001", "127.0.0.1"},
      {"%31%32%37.0.0.1", "127.0.0.1"},
      {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1", "127.0.0.1"},  // full-width digits
      {"1.2.3.4.", "1.2.3.4"},
      {"0", "0.0.0.0"},
      {"0x", "0.0.0.0"},
      {"4294967295", "255.255.255.255"},
      {"1.foo", "1.foo"},
      {"4294967296", ""},
      {"1.2.3.256", ""},
      {"256.1.1.1", ""},
      {"1.2.3.4.5", ""},
      {"1..2", ""},
      {"foo.1", ""},
      {"foo.09", ""},
      {"09", ""},
      {"99999999999999999999999", ""},
  };
  expect_rows(std::begin(rows), std::end(rows), true);

  auto host = Host::parse("10.1.2.3", true);
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host->kind, Host::Kind::ipv4);
  EXPECT_EQ(host->ipv4, 0x0a010203u);
}

TEST(UrlHostParse, Ipv6ParsedAndCompressed) {
  const HostRow rows[] = {
      {"[::1]", "[::1]"},
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[FD12::1]", "[fd12::1]"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
      {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},  // the first of two equal runs
      {"[::ffff:192.168.1.1]", "[::ffff:c0a8:101]"},
      {"[::]", "[::]"},
      {"[1:2:3:4:5:6:7::]", "[1:2:3:4:5:6:7:0]"},  // a single zero is not compressed
      {"[0:1:0:1:0:1:0:1]", "[0:1:0:1:0:1:0:1]"},
      {"[::1", ""},
      {"[]", ""},
      {"[1:2:3:4:5:6:7:8:9]", ""},
      {"[1:2:3:4:5:6:7]", ""},
      {"[::1::2]", ""},
      {"[1.2.3.4]", ""},
      {"[::1.2.3.]", ""},
      {"[::1.2.3.4.5]", ""},
      {"[::01.2.3.4]", ""},
      {"[::1.2.3.256]", ""},
      {"[12345::]", ""},
      {"[:1]", ""},
      {"[1:]", ""},
      {"[g::]", ""},
      {"[::1%eth0]", ""},
  };
  expect_rows(std::begin(rows), std::end(rows), true);

  auto host = Host::parse("[fd12:3456::1]", true);
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host->kind, Host::Kind::ipv6);
  EXPECT_EQ(host->ipv6, (std::array<std::uint16_t, 8>{0xfd12, 0x3456, 0, 0, 0, 0, 0, 1}));
}

TEST(UrlHostParse, DomainsBecomeLowerCasePunycode) {
  const HostRow rows[] = {
      {"Vesk.Example.COM", "vesk.example.com"},
      {"B\xc3\xbc"
       "cher.example",
       "xn--bcher-kva.example"},
      {"BÜCHER.example", "xn--bcher-kva.example"},
      {"fa\xc3\x9f.de", "xn--fa-hia.de"},          // non-transitional: ß is kept, not turned into "ss"
      {"\xe2\x98\x95.us", "xn--53h.us"},           // emoji are valid, as in browsers
      {"\xef\xbc\xa5\xef\xbc\xb8.com", "ex.com"},  // full-width letters
      {"a\xe3\x80\x82"
       "b",
       "a.b"},  // ideographic full stop separates labels
      {"XN--ZCA.com", "xn--zca.com"},
      {"example.com.", "example.com."},
      {"nas..", "nas.."},
      {"ex%41mple.com", "example.com"},
      {"_dmarc.example", "_dmarc.example"},
      {"xn--53h.us", "xn--53h.us"},
      {"\xd7\x90"
       "1",
       "xn--1-zhc"},  // right-to-left
      {"xn--abc.com", ""},
      {"a\xd7\x90", ""},      // mixes directions within a label
      {"xn--zca010asc", ""},  // decodes to a label that mixes directions  // not valid punycode
      {"a\xe2\x80\x8c"
       "b",
       ""},              // a joiner outside the context that allows it
      {"%FF.com", ""},   // decodes to invalid UTF-8
      {"\xc2\xad", ""},  // maps to nothing: empty host
      {"", ""},
      {"exa mple", ""},
      {"a%2fb", ""},
      {"a%25b", ""},
      {"a%00b.com", ""},
      {"a%00\xc3\xbc.com", ""},  // a NUL must not cut the name short on its way to libidn2
      {"a<b", ""},
      {"a\x7f"
       "b",
       ""},
      {"a|b", ""},
  };
  expect_rows(std::begin(rows), std::end(rows), true);
}

TEST(UrlHostParse, OpaqueHostsOfOtherSchemes) {
  const HostRow rows[] = {
      {"Chat", "Chat"},     {"\xc3\xbc.example", "%C3%BC.example"},
      {"%2E%2E", "%2E%2E"}, {"a%b", "a%b"},
      {"[::1]", "[::1]"},   {"a b", ""},
      {"a\\b", ""},         {"a@b", ""},
      {"[::1", ""},
  };
  expect_rows(std::begin(rows), std::end(rows), false);

  auto empty = Host::parse("", false);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->kind, Host::Kind::empty);
  auto chat = Host::parse("Chat", false);
  ASSERT_TRUE(chat.ok());
  EXPECT_EQ(chat->kind, Host::Kind::opaque);
}

}  // namespace
}  // namespace qv
