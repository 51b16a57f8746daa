/*
 * Drives the JSON getters and the readers parse, parse_strict and parse_lenient with tables of
 * literal inputs. Most expected values are themselves JSON text read by nlohmann's json::parse, so
 * that library is the reference for what a document means. The table from bad_inputs is shared:
 * parse and parse_strict must fail on each entry, and parse_lenient must fail with the same
 * message as parse, apart from the one entry it is meant to read. Repeated keys and byte offsets,
 * which only the strict result is asked for here, have tables of their own.
 */
#include "qv/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::json {
namespace {

using nlohmann::json;
using namespace std::string_literals;

TEST(JsonGetters, AMemberOfTheWrongTypeCountsAsAbsent) {
  // The numbers sit on the edges of the integer types: "max" and "min" are the ends of int64, and
  // "u" is 2^64-1, which only an unsigned integer holds. "two63" is written with a fraction, so it
  // is stored as a double, one above INT64_MAX.
  const json obj = json::parse(R"({
    "s": "texto", "empty": "", "t": true, "f": false, "i": 3, "neg": -4, "zero": 0, "n": null,
    "max": 9223372036854775807, "min": -9223372036854775808, "u": 18446744073709551615,
    "whole": 3.0, "negwhole": -2.0, "frac": 3.5, "big": 1e300, "two63": 9223372036854775808.0,
    "o": {"a": 1}, "a": [1, "x"], "eo": {}, "ea": [], "one_str": "1", "true_str": "true"
  })");
  // An empty optional means the getter must report the member as absent. For objects and arrays
  // only presence is recorded here; two contents are compared after the loop.
  struct Case {
    const char* key;
    std::optional<std::string> s;
    std::optional<bool> b;
    std::optional<std::int64_t> i;
    std::optional<double> d;
    bool object, array;
  };
  // A whole double counts as an integer (3.0 gives 3) but 3.5 does not, and "u" must give no
  // integer rather than wrap to -1. As doubles "max" and "two63" are the same number, because
  // 9223372036854775807.0 rounds to 2^63, yet only "max" is an int64. Strings such as "1" and
  // "true" are not converted, and an unknown or empty key is simply absent.
  const std::vector<Case> cases{
      {"s", "texto", {}, {}, {}, false, false},
      {"empty", "", {}, {}, {}, false, false},
      {"t", {}, true, {}, {}, false, false},
      {"f", {}, false, {}, {}, false, false},
      {"i", {}, {}, 3, 3.0, false, false},
      {"neg", {}, {}, -4, -4.0, false, false},
      {"zero", {}, {}, 0, 0.0, false, false},
      {"n", {}, {}, {}, {}, false, false},
      {"max", {}, {}, INT64_MAX, 9223372036854775807.0, false, false},
      {"min", {}, {}, INT64_MIN, -9223372036854775808.0, false, false},
      {"u", {}, {}, {}, 18446744073709551615.0, false, false},
      {"whole", {}, {}, 3, 3.0, false, false},
      {"negwhole", {}, {}, -2, -2.0, false, false},
      {"frac", {}, {}, {}, 3.5, false, false},
      {"big", {}, {}, {}, 1e300, false, false},
      {"two63", {}, {}, {}, 9223372036854775808.0, false, false},
      {"o", {}, {}, {}, {}, true, false},
      {"eo", {}, {}, {}, {}, true, false},
      {"a", {}, {}, {}, {}, false, true},
      {"ea", {}, {}, {}, {}, false, true},
      {"one_str", "1", {}, {}, {}, false, false},
      {"true_str", "true", {}, {}, {}, false, false},
      {"missing", {}, {}, {}, {}, false, false},
      {"", {}, {}, {}, {}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_string(obj, c.key), c.s) << c.key;
    EXPECT_EQ(get_bool(obj, c.key), c.b) << c.key;
    EXPECT_EQ(get_int(obj, c.key), c.i) << c.key;
    EXPECT_EQ(get_double(obj, c.key), c.d) << c.key;
    EXPECT_EQ(get_object(obj, c.key).has_value(), c.object) << c.key;
    EXPECT_EQ(get_array(obj, c.key).has_value(), c.array) << c.key;
  }
  // nlohmann reads a braced list of pairs that each start with a string as an object, so the
  // expected value here is {"a":1} and not an array of arrays.
  EXPECT_EQ(get_object(obj, "o"), json({{"a", 1}}));
  EXPECT_EQ(get_array(obj, "a"), json::parse(R"([1, "x"])"));

  // Whatever is not an object has no members, even where operator[] would make one.
  for (const json& other : {json::parse("[1]"), json("s"), json(nullptr), json(1), json(true)}) {
    // The key looks like an index into [1], but a string key must not be taken as one.
    EXPECT_FALSE(get_string(other, "0"));
    EXPECT_FALSE(get_bool(other, "0"));
    EXPECT_FALSE(get_int(other, "0"));
    EXPECT_FALSE(get_double(other, "0"));
    EXPECT_FALSE(get_object(other, "0"));
    EXPECT_FALSE(get_array(other, "0"));
  }
}

TEST(JsonStrict, ReportsRepeatedKeysWithTheObjectTheyAreIn) {
  // Each entry of repeated gives the path of the enclosing object, written as a JSON Pointer with
  // "" for the root, and then the key. There is one entry for each repetition after the first use,
  // so three "a" members give two entries.
  struct Case {
    std::string text;
    std::vector<RepeatedKey> repeated;
    std::string value;  // the value read, as compact JSON
  };
  const std::vector<Case> cases{
      {R"({"a":1,"b":2})", {}, R"({"a":1,"b":2})"},
      {R"({"a":1,"a":2})", {{"", "a"}}, R"({"a":2})"},
      {R"({"a":1,"a":2,"a":3})", {{"", "a"}, {"", "a"}}, R"({"a":3})"},
      {R"({"a":{"b":1,"c":2,"b":3}})", {{"/a", "b"}}, R"({"a":{"b":3,"c":2}})"},
      {R"([{"x":0},{"k":1,"k":1}])", {{"/1", "k"}}, R"([{"x":0},{"k":1}])"},
      {R"({"a/b":{"~":[0,{"z":1,"z":2}]}})", {{"/a~1b/~0/1", "z"}}, R"({"a/b":{"~":[0,{"z":2}]}})"},
      // The same key in different objects is no repetition.
      {R"({"a":1,"b":{"a":2},"c":[{"a":3}]})", {}, R"({"a":1,"b":{"a":2},"c":[{"a":3}]})"},
      // A repeated object is replaced whole; its inner keys do not count as repeated.
      {R"({"a":{"x":1,"y":1},"a":{"x":2}})", {{"", "a"}}, R"({"a":{"x":2}})"},
      {R"({"":1,"":2})", {{"", ""}}, R"({"":2})"},
      {R"({"é":1,"e\u0301":2,"\u00e9":3})", {{"", "é"}}, R"({"e\u0301":2,"é":3})"},
      {R"([[],[[{"q":null,"q":[]}]]])", {{"/1/0/0", "q"}}, R"([[],[[{"q":[]}]]])"},
  };
  for (const auto& c : cases) {
    auto doc = parse_strict(c.text);
    // ASSERT leaves the test here on failure, so the lines below never read a document out of an
    // error.
    ASSERT_TRUE(doc.ok()) << c.text << ": " << doc.error();
    EXPECT_EQ(doc->repeated_keys, c.repeated) << c.text;
    // Parsed values are compared, not text, so the order of members and the spelling of escapes in
    // the expected string do not matter.
    EXPECT_EQ(doc->value, json::parse(c.value)) << c.text;
    EXPECT_FALSE(doc->trailing_text_at) << c.text;
  }
}

TEST(JsonStrict, ReportsWhereTheValueEndsAndWhereTrailingTextStarts) {
  // Both positions are byte offsets. value_end is one past the last byte of the value, and
  // trailing is the first later byte that is not JSON white space, or empty if there is none.
  struct Case {
    std::string text;
    std::size_t value_end;
    std::optional<std::size_t> trailing;
  };
  // In the second row four white space bytes precede "{}", so the value ends at 6 and the white
  // space after it is no trailing text. In "0 0" the value ends at 1 and the skipped space puts
  // the trailing text at 2. The s suffix on "null\0" keeps the NUL, which would otherwise end the
  // string and hide the case.
  const std::vector<Case> cases{
      {"{}", 2, {}},
      {" \t\r\n{} \t\r\n", 6, {}},
      {"{} x", 2, 3},
      {"{}{}", 2, 2},
      {"{}\n}", 2, 3},
      {"[1,2]//", 5, 5},
      {"\"s\" x", 3, 4},
      {"true false", 4, 5},
      {"null", 4, {}},
      {"null\0"s, 4, 4},
      {"{}\xff", 2, 2},
      {"{}\xc2\xa0", 2, 2},  // a no-break space is not JSON white space
      // A number's end is only known after reading past it.
      {"12", 2, {}},
      {"12 ", 2, {}},
      {"12x", 2, 2},
      {"1-", 1, 1},
      {"-0.5e3,", 6, 6},
      {"0 0", 1, 2},
      {"01", 1, 1},  // a leading zero ends the number
      {"  7\n", 3, {}},
  };
  for (const auto& c : cases) {
    auto doc = parse_strict(c.text);
    ASSERT_TRUE(doc.ok()) << c.text << ": " << doc.error();
    EXPECT_EQ(doc->value_end, c.value_end) << c.text;
    EXPECT_EQ(doc->trailing_text_at, c.trailing) << c.text;
  }
  // The offset alone does not show that sign, fraction and exponent were all used, so the number
  // is checked as well: -0.5e3 is -500.
  auto num = parse_strict("-0.5e3,");
  ASSERT_TRUE(num.ok());
  EXPECT_EQ(num->value, json(-500.0));
}

// Inputs neither reader accepts, with a word the error must contain.
struct Bad {
  // The name stands in for the text in failure messages, since some texts are huge or unprintable.
  // The lenient test also picks out one entry by its name, so renaming "lone escaped surrogate"
  // means changing that test too.
  std::string name, text, error;
};

std::vector<Bad> bad_inputs() {
  // The 100000-level texts are never closed, yet their error must speak of nesting, so the depth
  // limit has to act before the end of the input is reached. The last entry is closed properly and
  // goes just one level over max_depth, so depth is the only reason to refuse it.
  return {
      {"empty", "", "invalid JSON"},
      {"only white space", " \n\t", "invalid JSON"},
      {"truncated object", R"({"a":1)", "invalid JSON"},
      {"truncated after colon", R"({"a":)", "invalid JSON"},
      {"truncated array", "[1,2", "invalid JSON"},
      {"truncated string", R"("abc)", "invalid JSON"},
      {"truncated literal", "tru", "invalid JSON"},
      {"trailing comma", R"({"a":1,})", "invalid JSON"},
      {"single quotes", "{'a':1}", "invalid JSON"},
      {"comment", "/* c */ {}", "invalid JSON"},
      {"invalid UTF-8 in a string", "\"\xff\"", "invalid JSON"},
      {"overlong UTF-8", "\"\xc0\xaf\"", "invalid JSON"},
      {"encoded surrogate", "\"\xed\xa0\x80\"", "invalid JSON"},
      {"truncated UTF-8", "[\"\xe2\x82\"]", "invalid JSON"},
      {"lone escaped surrogate", R"(["\ud800"])", "invalid JSON"},
      {"NUL in a string", "[\"a\0b\"]"s, "invalid JSON"},
      {"NUL before the value", "\0{}"s, "invalid JSON"},
      {"raw line break in a string", "\"a\nb\"", "invalid JSON"},
      {"number too large", "1e400", "out of range"},
      {"negative number too large", "[-1e400]", "out of range"},
      {"deep arrays", std::string(100000, '['), "nesting"},
      {"deep objects",
       [] {
         // The fill constructor of std::string repeats a single character only, so this longer
         // unit is appended in a loop.
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "{\"a\":";
         return s;
       }(),
       "nesting"},
      {"one level too deep", std::string(max_depth + 1, '[') + std::string(max_depth + 1, ']'), "nesting"},
  };
}

TEST(JsonStrict, RejectsMalformedInputWithAnError) {
  for (const auto& c : bad_inputs()) {
    auto doc = parse_strict(c.text);
    ASSERT_FALSE(doc.ok()) << c.name;
    EXPECT_NE(doc.error().find(c.error), std::string::npos) << c.name << ": " << doc.error();
  }
  // The strict reader refuses a byte-order mark with a message of its own, while parse accepts
  // one, as the table in ReadsValidTextLikeNlohmann shows.
  auto bom = parse_strict("\xEF\xBB\xBF{}");
  ASSERT_FALSE(bom.ok());
  EXPECT_NE(bom.error().find("byte-order mark"), std::string::npos);
}

TEST(JsonParse, RejectsMalformedInputAndTrailingText) {
  for (const auto& c : bad_inputs()) {
    auto v = parse(c.text);
    ASSERT_FALSE(v.ok()) << c.name;
    EXPECT_NE(v.error().find(c.error), std::string::npos) << c.name << ": " << v.error();
  }
  // parse_strict reads such texts and reports where the rest begins; parse has to fail on them.
  // "01" belongs here because the value ends after the 0.
  for (std::string trailing : {"{} x"s, "{}{}"s, "1 2"s, "null\0"s, "[]\xff"s, "\"a\"\"b\""s, "01"s}) {
    EXPECT_FALSE(parse(trailing).ok()) << trailing;
  }
}

TEST(JsonParse, ReadsValidTextLikeNlohmann) {
  struct Case {
    std::string text, value;
  };
  // A number too small for a double becomes 0.0, whereas one too large, such as 1e400, is an
  // error.
  const std::vector<Case> cases{
      {" {\"a\": [1, 2.5, \"x\", null, true]}\n", R"({"a":[1,2.5,"x",null,true]})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},  // last one wins
      {"\xEF\xBB\xBF[1]", "[1]"},
      {"\"\\u00e9\xc3\xa9\"", "\"éé\""},
      {"18446744073709551615", "18446744073709551615"},
      {"1e-400", "0.0"},
      {"-0", "0"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(*v, json::parse(c.value)) << c.text;
  }
  // Beyond 64 bits an integer becomes a double: a number, but not an integer for get_int.
  auto huge = parse(R"({"n": 123456789012345678901234567890})");
  ASSERT_TRUE(huge.ok());
  EXPECT_FALSE(get_int(*huge, "n"));
  EXPECT_DOUBLE_EQ(*get_double(*huge, "n"), 1.2345678901234568e29);
  // The deepest nesting allowed still reads.
  std::string deepest = std::string(max_depth, '[') + std::string(max_depth, ']');
  // Together with the "one level too deep" entry of bad_inputs, this pins the limit from both
  // sides: max_depth levels are read and max_depth + 1 are refused.
  EXPECT_TRUE(parse(deepest).ok());
  EXPECT_TRUE(parse_strict(deepest).ok());
}

TEST(JsonParseLenient, ReadsALoneSurrogateEscapeAsAReplacementCharacter) {
  struct Case {
    std::string text, value;
  };
  const std::vector<Case> cases{
      {R"(["\ud800\udc00ok \ud800 fim"])", "[\"\U00010000ok \uFFFD fim\"]"},
      {R"(["\udc00"])", "[\"\uFFFD\"]"},
      {R"(["\uDBFF"])", "[\"\uFFFD\"]"},
      {R"(["\ud800\ud800\udc00"])", "[\"\uFFFD\U00010000\"]"},  // a high half before a whole pair
      {R"(["\udc00\ud800"])", "[\"\uFFFD\uFFFD\"]"},            // halves in the wrong order
      {R"(["\ud800\n"])", "[\"\uFFFD\\n\"]"},
      {R"(["a\ud800"])", "[\"a\uFFFD\"]"},    // at the end of the string
      {R"({"\ud800":1})", "{\"\uFFFD\":1}"},  // in a key
      // An escaped backslash followed by the letters of an escape is text, not an escape.
      {R"(["\\ud800"])", "[\"\\\\ud800\"]"},
      {R"(["\\\ud800"])", "[\"\\\\\uFFFD\"]"},
      {R"(["\u00e9 \"\ud83d\ude00\""])", "[\"\u00e9 \\\"\U0001F600\\\"\"]"},
  };
  for (const auto& c : cases) {
    auto v = parse_lenient(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(*v, json::parse(c.value)) << c.text;
  }
  // Everything else is refused as parse refuses it, and at the same byte.
  for (const auto& c : bad_inputs()) {
    // This is the one entry that parse refuses and the lenient reader accepts.
    if (c.name == "lone escaped surrogate") continue;
    auto v = parse_lenient(c.text);
    ASSERT_FALSE(v.ok()) << c.name;
    EXPECT_EQ(v.error(), parse(c.text).error()) << c.name;
  }
  // These break off or spoil an escape: an unclosed string, too few hex digits, digits that are
  // not hex, an escape outside any string, and a text that ends right after a backslash. Leniency
  // covers well-formed escapes only, and looking ahead for a second half must stop at the end of
  // the text.
  for (std::string text : {R"(["\ud800)"s, R"(["\ud8)"s, R"(["\uZZZZ"])"s, R"(\ud800)"s, "[\"\\"s}) {
    EXPECT_FALSE(parse_lenient(text).ok()) << text;
  }
}

TEST(JsonParse, ErrorsDoNotRepeatTheDocumentsText) {
  // A secret in a string that then turns out malformed must not reach a log line through the error.
  for (std::string text : {"{\"token\":\"s3cr3t-t0ken\xff\"}", "{\"token\":\"s3cr3t-t0ken", "s3cr3t-t0ken",
                           "{\"token\":\"s3cr3t-t0ken\x01\"}"}) {
    auto v = parse(text);
    ASSERT_FALSE(v.ok());
    // Only the start of the secret is searched for, so an error that quoted just a part beginning
    // there would fail too.
    EXPECT_EQ(v.error().find("s3cr3t"), std::string::npos) << v.error();
    auto s = parse_strict(text);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().find("s3cr3t"), std::string::npos) << s.error();
  }
}

}  // namespace
}  // namespace qv::json
