// JSON reading over nlohmann-json without exceptions: typed member getters for which a member of the wrong
// type counts as absent, a plain reader, and a strict reader that reports what a plain parser hides
// (repeated keys, text after the value).
//
// Both readers refuse invalid UTF-8 inside strings, numbers too large for a double, and nesting deeper than
// max_depth (so hostile input cannot exhaust the stack of code that walks the value). Error texts name a
// byte offset and the kind of fault, never the document's content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv/result.h"

namespace qv::json {

inline constexpr std::size_t max_depth = 512;

// Each getter gives nullopt when `obj` is not an object, has no member `key`, or the member has another type.
std::optional<std::string> get_string(const nlohmann::json& obj, std::string_view key);
// Only true and false; a number is no Boolean.
std::optional<bool> get_bool(const nlohmann::json& obj, std::string_view key);
// A number with an integral value that fits a signed 64-bit integer. Writers that keep every number as a
// double send 3 as 3.0, so an integral float counts; 3.5, 1e300 and 2^63 do not.
std::optional<std::int64_t> get_int(const nlohmann::json& obj, std::string_view key);
// Any number, integral or not.
std::optional<double> get_double(const nlohmann::json& obj, std::string_view key);
// Copies of the member.
std::optional<nlohmann::json> get_object(const nlohmann::json& obj, std::string_view key);
std::optional<nlohmann::json> get_array(const nlohmann::json& obj, std::string_view key);

// Parses one JSON value surrounded by JSON white space only. A repeated key keeps its last value, as most
// readers do. A leading UTF-8 byte-order mark is skipped.
Result<nlohmann::json> parse(std::string_view text);

// Like parse, for text written by peers (the Vesk server, its pages) whose strings may be cut between the
// two halves of a surrogate pair: a \u escape of a lone surrogate, which JSON's grammar allows but no UTF-8
// text can hold, reads as U+FFFD instead of failing the whole value. Readers of our own files keep parse.
Result<nlohmann::json> parse_lenient(std::string_view text);

// A key that occurs more than once in one object.
struct RepeatedKey {
  std::string object;  // JSON Pointer of the object holding it ("" for the top level, "/a/0" ...)
  std::string key;
  bool operator==(const RepeatedKey&) const = default;
};

struct StrictDoc {
  // The first value of the text; a repeated key holds its last value.
  nlohmann::json value;
  // Every repetition, in document order: a key seen three times in one object is listed twice.
  std::vector<RepeatedKey> repeated_keys;
  // Byte offset just past the first value.
  std::size_t value_end = 0;
  // Byte offset of the first character after the value that is not JSON white space (blank, tab, carriage
  // return, line feed); nullopt when there is none.
  std::optional<std::size_t> trailing_text_at;
};

// Reads the first JSON value of `text` and reports repeated keys and trailing text instead of rejecting them,
// so the caller decides. Syntax errors, invalid UTF-8 in the value, a byte-order mark, too large numbers and
// too deep nesting are errors.
Result<StrictDoc> parse_strict(std::string_view text);

}  // namespace qv::json
