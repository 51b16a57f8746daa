#include "qv/json.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace qv::json {

namespace {

using nlohmann::json;

const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// What the parser has taken from the text. The parser reads through an input iterator and offers no position
// once a value has been read, so the iterator counts for it.
struct ReadState {
  std::size_t reads = 0;
  bool hit_end = false;
};

class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, ReadState* state) : p_(p), state_(state) {}

  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    ++state_->reads;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  // The parser compares with the end before every read, so equality means it looked past the last byte.
  bool operator==(const CountingIterator& other) const {
    bool same = p_ == other.p_;
    if (same) state_->hit_end = true;
    return same;
  }

 private:
  const char* p_;
  ReadState* state_;
};

// Builds the value from the parser's events, like nlohmann's own DOM builder, but limits the depth and notes
// repeated keys.
class Builder {
 public:
  static constexpr int kNumberOverflow = 406;

  explicit Builder(const ReadState& read) : read_(read) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v), true); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v), true); }
  // The parser itself refuses a number that overflows a double, through parse_error.
  bool number_float(json::number_float_t v, const std::string& /*text*/) { return put(json(v), true); }
  bool string(std::string& v) { return put(json(std::move(v))); }
  // JSON text has no binary values; only the binary formats produce this event.
  bool binary(json::binary_t& /*v*/) { return fail_at("unexpected binary value"); }

  bool start_object(std::size_t /*elements*/) { return open(json::value_t::object); }
  bool key(std::string& k) {
    json& obj = *stack_.back();
    if (obj.contains(k)) repeated_.push_back({pointer(), k});
    slot_ = &obj[k];
    last_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*elements*/) { return open(json::value_t::array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string& /*last_token*/, const json::exception& ex) {
    // nlohmann's texts quote the token last read, which may be part of a secret; keep only the kind.
    std::string kind = "syntax error";
    if (ex.id == kNumberOverflow) {
      kind = "number out of range";
    } else if (std::string what = ex.what(); what.find("syntax error") != std::string::npos) {
      kind = what.substr(what.find("syntax error"));
      kind.resize(std::min(kind.size(), kind.find("; last read")));
    }
    error_ = "invalid JSON near byte " + std::to_string(position) + ": " + kind;
    return false;
  }

  json& root() { return root_; }
  std::vector<RepeatedKey>& repeated() { return repeated_; }
  const std::string& error() const { return error_; }
  bool top_is_number() const { return top_number_; }

 private:
  bool fail_at(const std::string& what) {
    error_ = "invalid JSON near byte " + std::to_string(read_.reads) + ": " + what;
    return false;
  }

  bool put(json v, bool number = false) {
    if (stack_.empty()) {
      root_ = std::move(v);
      top_number_ = number;
    } else if (stack_.back()->is_array()) {
      stack_.back()->push_back(std::move(v));
    } else {
      *slot_ = std::move(v);
    }
    return true;
  }

  bool open(json::value_t type) {
    if (stack_.size() >= max_depth) {
      return fail_at("nesting deeper than " + std::to_string(max_depth) + " levels");
    }
    json* child;
    if (stack_.empty()) {
      root_ = json(type);
      child = &root_;
    } else if (stack_.back()->is_array()) {
      json& parent = *stack_.back();
      parent.push_back(json(type));
      tokens_.push_back(std::to_string(parent.size() - 1));
      child = &parent.back();
    } else {
      *slot_ = json(type);
      tokens_.push_back(last_key_);
      child = slot_;
    }
    // Pointers into the tree stay valid: only the innermost open container ever grows.
    stack_.push_back(child);
    return true;
  }

  bool close() {
    if (stack_.size() > 1) tokens_.pop_back();
    stack_.pop_back();
    return true;
  }

  std::string pointer() const {
    json::json_pointer p;
    for (const auto& t : tokens_) p /= t;
    return p.to_string();
  }

  const ReadState& read_;
  json root_;
  std::vector<json*> stack_;
  // Reference tokens from the root to the innermost open container (one fewer than stack_).
  std::vector<std::string> tokens_;
  json* slot_ = nullptr;
  std::string last_key_;
  std::vector<RepeatedKey> repeated_;
  std::string error_;
  bool top_number_ = false;
};

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The value of the four hex digits of a \u escape that starts at `at`, or -1 when there is none.
int escape_value(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Rewrites every \u escape of a surrogate that is not half of a pair to \uFFFD. Both escapes are six bytes,
// so the offsets in an error text still point into the caller's text.
std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out(text);
  for (std::size_t i = out.find('\\'); i != std::string::npos && i + 1 < out.size(); i = out.find('\\', i)) {
    const int v = escape_value(out, i);
    if (v < 0) {
      i += 2;  // any other escape, "\\" included, is two bytes
      continue;
    }
    const bool high = v >= 0xD800 && v <= 0xDBFF, low = v >= 0xDC00 && v <= 0xDFFF;
    if (high) {
      const int next = escape_value(out, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;
        continue;
      }
    }
    if (high || low) out.replace(i, 6, "\\uFFFD");
    i += 6;
  }
  return out;
}

}  // namespace

std::optional<std::string> get_string(const nlohmann::json& obj, std::string_view key) {
  const json* m = member(obj, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<bool> get_bool(const nlohmann::json& obj, std::string_view key) {
  const json* m = member(obj, key);
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

std::optional<std::int64_t> get_int(const nlohmann::json& obj, std::string_view key) {
  const json* m = member(obj, key);
  if (m == nullptr) return std::nullopt;
  if (m->is_number_unsigned()) {
    auto v = m->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (m->is_number_integer()) return m->get<std::int64_t>();
  if (m->is_number_float()) {
    double d = m->get<double>();
    // -2^63 is exact as a double; 2^63 is the first value out of range.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(d) || std::trunc(d) != d || d < -limit || d >= limit) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<double> get_double(const nlohmann::json& obj, std::string_view key) {
  const json* m = member(obj, key);
  if (m == nullptr || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

std::optional<nlohmann::json> get_object(const nlohmann::json& obj, std::string_view key) {
  const json* m = member(obj, key);
  if (m == nullptr || !m->is_object()) return std::nullopt;
  return *m;
}

std::optional<nlohmann::json> get_array(const nlohmann::json& obj, std::string_view key) {
  const json* m = member(obj, key);
  if (m == nullptr || !m->is_array()) return std::nullopt;
  return *m;
}

namespace {

struct FirstValue {
  nlohmann::json value;
  std::vector<RepeatedKey> repeated_keys;
  std::size_t value_end = 0;
  std::optional<std::size_t> trailing_text_at;
};

// Reads the first value and finds what follows it. nlohmann's own end-of-input check is not used: it takes a
// NUL byte for the end of the text, so "{}\0junk" would pass.
Result<FirstValue> read_first_value(std::string_view text) {
  ReadState read;
  Builder builder(read);
  CountingIterator first(text.data(), &read), last(text.data() + text.size(), &read);
  if (!json::sax_parse(first, last, &builder, json::input_format_t::json, /*strict=*/false)) {
    return fail(builder.error());
  }
  FirstValue out;
  out.value = std::move(builder.root());
  out.repeated_keys = std::move(builder.repeated());
  // A number is the one value whose end the parser finds by reading one byte past it.
  out.value_end = read.reads - (builder.top_is_number() && !read.hit_end ? 1 : 0);
  for (std::size_t i = out.value_end; i < text.size(); ++i) {
    if (!is_json_space(text[i])) {
      out.trailing_text_at = i;
      break;
    }
  }
  return out;
}

}  // namespace

Result<nlohmann::json> parse(std::string_view text) {
  auto first = read_first_value(text);
  if (!first) return fail(std::move(first).error());
  if (first->trailing_text_at) {
    return fail("invalid JSON: unexpected text after the value at byte " +
                std::to_string(*first->trailing_text_at));
  }
  return std::move(first->value);
}

Result<nlohmann::json> parse_lenient(std::string_view text) {
  return parse(replace_lone_surrogate_escapes(text));
}

Result<StrictDoc> parse_strict(std::string_view text) {
  if (text.starts_with(kBom)) return fail("invalid JSON: the text begins with a byte-order mark");
  auto first = read_first_value(text);
  if (!first) return fail(std::move(first).error());
  StrictDoc doc;
  doc.value = std::move(first->value);
  doc.repeated_keys = std::move(first->repeated_keys);
  doc.value_end = first->value_end;
  doc.trailing_text_at = first->trailing_text_at;
  return doc;
}

}  // namespace qv::json
