/*
 * Checks percent-encoding, percent-decoding and the form format for queries. One sample string is
 * encoded with each EncodeSet, so the rows show exactly how the sets differ. Form parsing and
 * serializing are tested separately with literal text and then together in a round trip.
 */
#include <gtest/gtest.h>

#include <string>

#include "qv/url.h"

namespace qv {
namespace {

// Every printable ASCII punctuation mark, a control, DEL and a two-byte letter.
constexpr std::string_view kSample = " !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~\x01\x7f\xc3\xa9";

TEST(UrlPercentEncode, EachSetEncodesExactlyItsCharacters) {
  struct Row {
    EncodeSet set;
    std::string_view expected;
  };
  // Only component and form_urlencoded encode "%" itself; the other sets leave it, so escapes
  // already in the text pass through unchanged. The fragment set encodes the backtick but not "#",
  // the query set does the reverse, and special_query adds the apostrophe to query. The two bytes
  // of "é" are encoded in every row.
  const Row rows[] = {
      {EncodeSet::c0_control, " !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~%01%7F%C3%A9"},
      {EncodeSet::fragment, "%20!%22#$%&'()*+,-./09:;%3C=%3E?@AZ[\\]^_%60az{|}~%01%7F%C3%A9"},
      {EncodeSet::query, "%20!%22%23$%&'()*+,-./09:;%3C=%3E?@AZ[\\]^_`az{|}~%01%7F%C3%A9"},
      {EncodeSet::special_query, "%20!%22%23$%&%27()*+,-./09:;%3C=%3E?@AZ[\\]^_`az{|}~%01%7F%C3%A9"},
      {EncodeSet::path, "%20!%22%23$%&'()*+,-./09:;%3C=%3E%3F@AZ[\\]%5E_%60az%7B|%7D~%01%7F%C3%A9"},
      {EncodeSet::userinfo,
       "%20!%22%23$%&'()*+,-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%7C%7D~%01%7F%C3%A9"},
      {EncodeSet::component,
       "%20!%22%23%24%25%26'()*%2B%2C-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%7C%7D~%01%7F%C3%A9"},
      {EncodeSet::form_urlencoded,
       "%20%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F09%3A%3B%3C%3D%3E%3F%40AZ%5B%5C%5D%5E_%60az%7B%7C%7D%7E%01%"
       "7F%"
       "C3%A9"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(percent_encode(kSample, row.set), row.expected) << static_cast<int>(row.set);
  }
}

TEST(UrlPercentEncode, SpaceAsPlusAndRawBytes) {
  // The real "+" becomes %2B, so it cannot be confused with the "+" that stands for a space.
  EXPECT_EQ(percent_encode("a b+c", EncodeSet::form_urlencoded, true), "a+b%2Bc");
  EXPECT_EQ(percent_encode("a b", EncodeSet::form_urlencoded), "a%20b");
  // Bytes that are not UTF-8, and NUL, are still encoded one by one rather than dropped.
  EXPECT_EQ(percent_encode(std::string_view("\xff\x00x", 3), EncodeSet::c0_control), "%FF%00x");
  EXPECT_EQ(percent_encode("", EncodeSet::path), "");
}

TEST(UrlPercentDecode, DecodesValidEscapesAndKeepsTheRest) {
  struct Row {
    std::string_view input;
    std::string_view expected;
  };
  // In "%%41" the first "%" is not followed by two hex digits, so it is kept and scanning goes on
  // at the next byte, where %41 gives "A". The expected text with a NUL needs an explicit length,
  // or the view would end before it.
  const Row rows[] = {
      {"a%20b", "a b"},
      {"%2e%2E", ".."},
      {"%C3%A9", "\xc3\xa9"},
      {"%zz%", "%zz%"},
      {"%4", "%4"},
      {"%%41", "%A"},
      {"100%", "100%"},
      {"a+b", "a+b"},  // "+" means a space only in forms
      {"%00x", std::string_view("\0x", 2)},
      {"%FF", "\xff"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(percent_decode(row.input), row.expected) << row.input;
}

TEST(UrlFormUrlencoded, ParsesPairsInOrder) {
  struct Row {
    std::string_view input;
    QueryPairs expected;
  };
  // Empty pieces between "&" are skipped, but a lone "=" is a pair of two empty strings. A piece
  // is split at its first "=", so "g==h" has the value "=h". "+" turns into a space before escapes
  // are decoded, which is why %2B still yields a plus. %FF and the cut-off %C3 are two broken
  // sequences, while %E2%82 is a single unfinished one.
  const Row rows[] = {
      {"a=b+c&d=%zz&&e&=f&g==h", {{"a", "b c"}, {"d", "%zz"}, {"e", ""}, {"", "f"}, {"g", "=h"}}},
      {"x=a%20b%2Bc", {{"x", "a b+c"}}},
      {"voz=1&x=a+b", {{"voz", "1"}, {"x", "a b"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"%C3%BC=%FF%C3", {{"\xc3\xbc", "\xef\xbf\xbd\xef\xbf\xbd"}}},  // invalid UTF-8 becomes U+FFFD
      {"a=%E2%82", {{"a", "\xef\xbf\xbd"}}},                          // one U+FFFD per broken sequence
      {"dl=%31", {{"dl", "1"}}},
      {"&&&", {}},
      {"=", {{"", ""}}},
      {"", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(form_urlencoded_parse(row.input), row.expected) << row.input;
}

TEST(UrlFormUrlencoded, SerializesWithPlusForSpace) {
  // Of the marks in the second value only "*-._" stay as they are. The pair of empty strings still
  // writes its "=", so it is not lost when read back.
  EXPECT_EQ(form_urlencoded_serialize({{"a b", "c&d"}, {"\xc3\xbc", "*-._~!"}, {"", ""}, {"k", "=+%/?#"}}),
            "a+b=c%26d&%C3%BC=*-._%7E%21&=&k=%3D%2B%25%2F%3F%23");
  EXPECT_EQ(form_urlencoded_serialize({}), "");
}

TEST(UrlFormUrlencoded, RoundTripsArbitraryText) {
  // The texts contain the separators themselves, which must come back as data. They are all valid
  // UTF-8, since parsing would turn broken bytes into U+FFFD and the pairs would differ.
  const QueryPairs pairs = {
      {"state", "A-b_c.d~e"}, {"x", "a b&c=d+e%f"}, {"\xc3\xa9", "\xe2\x98\x95"}, {"", "="}};
  EXPECT_EQ(form_urlencoded_parse(form_urlencoded_serialize(pairs)), pairs);
}

}  // namespace
}  // namespace qv
