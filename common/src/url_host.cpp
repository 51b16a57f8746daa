// Host parsing: domains through UTS #46 (libidn2), IPv4 in all the numeric forms browsers accept, IPv6, and
// the opaque hosts of non-special schemes.
#include <idn2.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "url_p.h"

namespace qv {

using namespace url_detail;

namespace {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// One part of a dotted IPv4 form, in decimal, octal ("0" prefix) or hex ("0x" prefix). Values saturate
// above 2^32, which every caller rejects anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = is_ascii_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10;
    } else if (radix != 16 && c >= '0' && c < '0' + radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

// Whether the last label looks numeric, in which case the whole host must be an IPv4 address. Keeps
// "foo.0x1" from resolving as a name while a browser treats it as an address.
bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    if (domain.size() == 1) return false;
    domain.remove_suffix(1);
  }
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    parts.push_back(
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  const std::uint64_t last = numbers.back();
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail("invalid IPv4 address");
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  const auto invalid = [] { return fail("invalid IPv6 address"); };
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&input](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid();
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return invalid();
    if (at(p) == ':') {
      if (compress != -1) return invalid();
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      const int c = at(p);
      value = value * 16 + (is_ascii_digit(c) ? c - '0' : ascii_lower(static_cast<char>(c)) - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return invalid();
      p -= length;
      if (piece_index > 6) return invalid();
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid();
          }
        }
        if (!is_ascii_digit(at(p))) return invalid();
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return invalid();
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return invalid();
          ++p;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return invalid();
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return invalid();
    } else if (at(p) != -1) {
      return invalid();
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return invalid();
  }
  return address;
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

std::optional<std::string> idn2_to_ascii(const std::string& label, int flags, int* rc) {
  char* raw = nullptr;
  *rc = idn2_to_ascii_8z(label.c_str(), &raw, flags);
  const std::unique_ptr<char, decltype(&std::free)> owned(raw, &std::free);
  if (*rc != IDN2_OK || raw == nullptr) return std::nullopt;
  return std::string(raw);
}

// UTS #46 ToASCII of one label (non-transitional, as browsers do it). libidn2's non-transitional mode also
// applies the IDNA2008 code point table, which is stricter than UTS #46 (it refuses emoji such as
// "\xe2\x98\x95.us"); its transitional mode follows UTS #46's table but skips the bidi and joiner checks. So
// the strict mode goes first, and only a label it refuses for a disallowed code point is retried in
// transitional mode, which maps the same as non-transitional unless the label holds a deviation character
// (those would be rewritten, "\xc3\x9f" into "ss", so such labels are not retried).
Result<std::string> label_to_ascii(std::string_view label) {
  bool ascii = true;
  for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out;
  if (ascii && !starts_with_xn(label)) {
    out.assign(label);
  } else {
    const std::string input(label);
    int rc = 0;
    auto converted = idn2_to_ascii(input, IDN2_NONTRANSITIONAL, &rc);
    const bool deviation = label.find("\xc3\x9f") != std::string_view::npos ||      // sharp s
                           label.find("\xcf\x82") != std::string_view::npos ||      // final sigma
                           label.find("\xe2\x80\x8c") != std::string_view::npos ||  // ZWNJ
                           label.find("\xe2\x80\x8d") != std::string_view::npos;    // ZWJ
    if (!converted && rc == IDN2_DISALLOWED && !deviation) {
      converted = idn2_to_ascii(input, IDN2_TRANSITIONAL, &rc);
    }
    if (!converted) return fail("invalid international domain name");
    out = std::move(*converted);
  }
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// UTS #46 treats these as label separators, the same as ".".
constexpr std::string_view kWideDots[] = {"\xe3\x80\x82", "\xef\xbc\x8e", "\xef\xbd\xa1"};

Result<std::string> domain_to_ascii(std::string_view domain) {
  // Mapping never removes these, so they fail here already; checking first also keeps a decoded NUL away
  // from libidn2's C strings, where it would cut the host short.
  for (char c : domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return fail("forbidden host code point");
  }
  std::string ascii;
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    std::size_t sep_len = 0;
    while (end < domain.size()) {
      if (domain[end] == '.') {
        sep_len = 1;
        break;
      }
      bool wide = false;
      for (std::string_view dot : kWideDots) wide = wide || domain.substr(end, dot.size()) == dot;
      if (wide) {
        sep_len = 3;
        break;
      }
      ++end;
    }
    const std::string_view label = domain.substr(start, end - start);
    if (!label.empty()) {
      auto converted = label_to_ascii(label);
      if (!converted) return converted;
      ascii += *converted;
    }
    if (end >= domain.size()) break;
    ascii += '.';
    start = end + sep_len;
  }
  if (ascii.empty()) return fail("empty host");
  for (char c : ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return fail("forbidden host code point");
  }
  return ascii;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    unsigned v = a[i];
    do {
      hex.insert(hex.begin(), kHexLower[v & 0xf]);
      v >>= 4;
    } while (v != 0);
    out += hex;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

}  // namespace

Result<Host> Host::parse(std::string_view input, bool special) {
  Host host;
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("invalid IPv6 address");
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return fail(v6.error());
    host.kind = Kind::ipv6;
    host.ipv6 = *v6;
    return host;
  }
  if (!special) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
        return fail("forbidden host code point");
    }
    host.kind = input.empty() ? Kind::empty : Kind::opaque;
    host.name = percent_encode(input, EncodeSet::c0_control);
    return host;
  }
  if (input.empty()) return fail("empty host");
  auto ascii = domain_to_ascii(utf8_replace_invalid(percent_decode(input)));
  if (!ascii) return fail(ascii.error());
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return fail(v4.error());
    host.kind = Kind::ipv4;
    host.ipv4 = *v4;
    return host;
  }
  host.kind = Kind::domain;
  host.name = std::move(*ascii);
  return host;
}

std::string Host::serialize() const {
  switch (kind) {
    case Kind::ipv4:
      return std::to_string(ipv4 >> 24) + '.' + std::to_string((ipv4 >> 16) & 0xff) + '.' +
             std::to_string((ipv4 >> 8) & 0xff) + '.' + std::to_string(ipv4 & 0xff);
    case Kind::ipv6:
      return serialize_ipv6(ipv6);
    case Kind::domain:
    case Kind::opaque:
      return name;
    case Kind::empty:
      break;
  }
  return {};
}

}  // namespace qv
