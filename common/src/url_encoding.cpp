// Percent-encoding, UTF-8 checks and the form codec used by the URL parser and its callers.
#include <array>
#include <cstdint>

#include "url_p.h"

namespace qv {

namespace url_detail {
namespace {

// Escaping is driven by compile-time lookup tables, one row per encode set and one entry per byte,
// which append_encoded consults for both percent_encode and the form serializer. Decoding runs the
// other way: percent_decode turns escapes into raw bytes, and a single UTF-8 state machine,
// decode_utf8, then either reports errors to is_valid_utf8 or feeds append_utf8 to rebuild
// repaired text. Form parsing chains the two steps for each name and value. Nothing here keeps
// mutable shared state.
constexpr std::size_t kSetCount = 8;
using SetTable = std::array<std::array<bool, 256>, kSetCount>;

// Each set is the previous one plus a few characters (special_query branches off query).
constexpr SetTable make_sets() {
  SetTable t{};
  auto& c0 = t[static_cast<std::size_t>(EncodeSet::c0_control)];
  // Bytes from 0x80 up are marked here and inherited by each later set, so non-ASCII text is
  // escaped whichever set is chosen.
  for (int c = 0; c < 256; ++c) c0[c] = c < 0x20 || c > 0x7e;
  auto extend = [&t](EncodeSet to, EncodeSet from, std::string_view extra) {
    auto& dst = t[static_cast<std::size_t>(to)];
    // This copies the whole source row, so a set must be filled before another extends it;
    // reordering the calls below would copy an all-false row.
    dst = t[static_cast<std::size_t>(from)];
    for (char c : extra) dst[static_cast<unsigned char>(c)] = true;
  };
  extend(EncodeSet::fragment, EncodeSet::c0_control, " \"<>`");
  extend(EncodeSet::query, EncodeSet::c0_control, " \"#<>");
  extend(EncodeSet::special_query, EncodeSet::query, "'");
  extend(EncodeSet::path, EncodeSet::query, "?^`{}");
  extend(EncodeSet::userinfo, EncodeSet::path, "/:;=@[\\]|");
  extend(EncodeSet::component, EncodeSet::userinfo, "$%&+,");
  extend(EncodeSet::form_urlencoded, EncodeSet::component, "!'()~");
  return t;
}

constexpr SetTable kSets = make_sets();

constexpr char kHex[] = "0123456789ABCDEF";

// Returns -1 for a non-hex character, so callers must test the sign before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the shortest form: U+20AC takes the three-byte branch and becomes e2 82 ac.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// The Encoding Standard's UTF-8 decoder; calls emit(code point, error) with U+FFFD for each error.
template <class Emit>
void decode_utf8(std::string_view bytes, Emit&& emit) {
  std::uint32_t cp = 0;
  int needed = 0;
  int seen = 0;
  // Bounds for the next continuation byte; some lead bytes narrow them for the byte that directly
  // follows.
  unsigned lower = 0x80;
  unsigned upper = 0xbf;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b < 0x80) {
        emit(b, false);
      } else if (b >= 0xc2 && b <= 0xdf) {
        needed = 1;
        cp = b & 0x1f;
      } else if (b >= 0xe0 && b <= 0xef) {
        // After e0, a second byte below a0 would be overlong; after ed, one above 9f would encode
        // a surrogate.
        if (b == 0xe0) lower = 0xa0;
        if (b == 0xed) upper = 0x9f;
        needed = 2;
        cp = b & 0xf;
      } else if (b >= 0xf0 && b <= 0xf4) {
        // Likewise, f0 needs at least 90 to avoid an overlong form, and f4 at most 8f to stay
        // within U+10FFFF.
        if (b == 0xf0) lower = 0x90;
        if (b == 0xf4) upper = 0x8f;
        needed = 3;
        cp = b & 0x7;
      } else {
        emit(0xfffd, true);
      }
      continue;
    }
    // For e2 82 41, the 41 fails this test, U+FFFD is emitted once, and the next pass reads 41 as
    // "A".
    if (b < lower || b > upper) {
      // The byte is not consumed: it may start the next sequence.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xbf;
      emit(0xfffd, true);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xbf;
    cp = (cp << 6) | (b & 0x3f);
    if (++seen == needed) {
      emit(cp, false);
      cp = 0;
      needed = seen = 0;
    }
  }
  // Input that stops mid-sequence yields one error, however many bytes were missing.
  if (needed != 0) emit(0xfffd, true);
}

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
  return kSets[static_cast<std::size_t>(set)][c];
}

void append_encoded(std::string& out, std::string_view input, EncodeSet set, bool space_as_plus) {
  const auto& table = kSets[static_cast<std::size_t>(set)];
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    // Tested before the table, since a set containing space would otherwise give "%20".
    if (space_as_plus && c == ' ') {
      out += '+';
    } else if (table[c]) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
}

bool is_valid_utf8(std::string_view bytes) {
  // Fast path: most URLs are ASCII.
  std::size_t i = 0;
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  if (i == bytes.size()) return true;
  bool valid = true;
  decode_utf8(bytes.substr(i), [&valid](std::uint32_t, bool error) { valid = valid && !error; });
  return valid;
}

// Valid input comes back unchanged, but one bad byte becomes the three bytes of U+FFFD, so the
// result can outgrow the reservation.
std::string utf8_replace_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode_utf8(bytes, [&out](std::uint32_t cp, bool) { append_utf8(out, cp); });
  return out;
}

}  // namespace url_detail

std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(input.size());
  url_detail::append_encoded(out, input, set, space_as_plus);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A malformed or cut-off escape such as "%4" or "%zz" is copied literally. Output is not
    // rescanned, so "%2541" gives "%41".
    if (input[i] == '%' && i + 2 < input.size() && url_detail::hex_value(input[i + 1]) >= 0 &&
        url_detail::hex_value(input[i + 2]) >= 0) {
      out +=
          static_cast<char>(url_detail::hex_value(input[i + 1]) * 16 + url_detail::hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

QueryPairs form_urlencoded_parse(std::string_view input) {
  QueryPairs pairs;
  auto decode = [](std::string_view piece) {
    std::string plus_as_space(piece);
    for (char& c : plus_as_space) {
      // Must precede percent-decoding, so that "%2B" still yields a real plus sign.
      if (c == '+') c = ' ';
    }
    return url_detail::utf8_replace_invalid(percent_decode(plus_as_space));
  };
  while (!input.empty()) {
    const std::size_t amp = input.find('&');
    const std::string_view sequence = input.substr(0, amp);
    input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
    // Skips empty pieces: "a=1&&b" gives ("a", "1") and ("b", "").
    if (sequence.empty()) continue;
    const std::size_t eq = sequence.find('=');
    const std::string_view name = sequence.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
    pairs.emplace_back(decode(name), decode(value));
  }
  return pairs;
}

std::string form_urlencoded_serialize(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Works even after a pair of empty strings, because each pair writes at least "=".
    if (!out.empty()) out += '&';
    url_detail::append_encoded(out, name, EncodeSet::form_urlencoded, true);
    out += '=';
    url_detail::append_encoded(out, value, EncodeSet::form_urlencoded, true);
  }
  return out;
}

}  // namespace qv
