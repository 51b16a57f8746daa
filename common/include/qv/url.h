// URLs parsed the way browsers parse them (the WHATWG URL Standard), so that the desktop's decisions about
// an address (its origin for permission grants, its host for the http allow list, its path for the admin
// area) agree with what the web view actually loads. A looser parser would let "http://a\b" or
// "http:\\evil.com" mean one thing to us and another to the page.
//
// Input is UTF-8. Everything a Url hands back is ASCII: hosts are punycode, other non-ASCII bytes are
// percent-encoded. Nothing throws; malformed input is an error value whose text never repeats the input
// (addresses carry tokens).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/result.h"

namespace qv {

// Longer input is refused outright, as browsers do, so a hostile page cannot make us chew on megabytes.
inline constexpr std::size_t kMaxUrlLength = 2 * 1024 * 1024;

// The percent-encode sets of the URL Standard. All of them hold the C0 controls and every byte >= 0x7F;
// path, userinfo, component and form_urlencoded each add characters to the one before, starting from query.
enum class EncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form_urlencoded
};

// Encodes every byte of `input` that is in `set` as "%XX" with upper-case hex, byte by byte, so UTF-8 comes
// out as its encoded bytes. With space_as_plus a space becomes "+" instead, as forms write it.
std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus = false);
// Decodes "%XX" sequences into bytes; a "%" not followed by two hex digits stays as it is. The result is
// bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view input);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
// application/x-www-form-urlencoded: "+" reads as a space, escapes are decoded, invalid UTF-8 becomes
// U+FFFD, empty pieces between "&" are skipped; order and duplicates are kept.
QueryPairs form_urlencoded_parse(std::string_view input);
std::string form_urlencoded_serialize(const QueryPairs& pairs);

// nullopt for schemes without one (file, and every non-special scheme).
std::optional<std::uint16_t> default_port(std::string_view scheme);
// http, https, ws, wss, ftp and file: the schemes with authority rules, "\" as "/" and dot-segment quirks.
bool is_special_scheme(std::string_view scheme);

struct Host {
  enum class Kind { domain, ipv4, ipv6, opaque, empty };
  Kind kind = Kind::empty;
  std::string name;        // domain (lower-case ASCII, punycode) or opaque host (percent-encoded)
  std::uint32_t ipv4 = 0;  // host byte order: 127.0.0.1 is 0x7f000001
  std::array<std::uint16_t, 8> ipv6{};  // pieces in order

  // Hosts of special schemes become domains or IP addresses (including forms like "0x7f.1" and
  // "2130706433"); other schemes keep an opaque host. `input` is still percent-encoded, as in a URL.
  static Result<Host> parse(std::string_view input, bool special);
  // "[...]" around IPv6 addresses, compressed as the standard says.
  std::string serialize() const;
  friend bool operator==(const Host&, const Host&) = default;
};

// Scheme, host and port of an http(s), ws(s) or ftp URL; every other URL has an opaque origin that equals
// no origin, not even another opaque one (we cannot tell two opaque origins apart, and treating them as
// different is the safe answer).
class Origin {
 public:
  static Origin opaque() { return Origin(); }
  Origin(std::string scheme, Host host, std::optional<std::uint16_t> port)
      : scheme_(std::move(scheme)), host_(std::move(host)), port_(port), opaque_(false) {}

  bool is_opaque() const { return opaque_; }
  const std::string& scheme() const { return scheme_; }
  const Host& host() const { return host_; }
  // nullopt when it is the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }

  // "scheme://host" plus ":port" for a non-default port; "null" when opaque.
  std::string ascii_serialization() const;
  friend bool operator==(const Origin& a, const Origin& b);

 private:
  Origin() = default;
  std::string scheme_;
  Host host_;
  std::optional<std::uint16_t> port_;
  bool opaque_ = true;
};

// Only parse() makes a Url, so every Url holds a valid address.
class Url {
 public:
  // Parses `input` as an absolute URL, or as a reference resolved against `base`. Leading and trailing
  // C0 controls and spaces are trimmed and tabs and newlines dropped, as browsers do. Raw NUL bytes,
  // invalid UTF-8 and input longer than kMaxUrlLength are errors.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  // Resolves a reference against this URL: parse(reference, this).
  Result<Url> join(std::string_view reference) const { return parse(reference, this); }

  // The serialization; equal URLs have equal hrefs.
  std::string href(bool exclude_fragment = false) const;

  // Lower-case, without ":".
  const std::string& scheme() const { return scheme_; }
  bool is_special() const { return is_special_scheme(scheme_); }
  // Percent-encoded.
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

  // A URL may have no host ("mailto:x"), or an empty one ("file:///x", "sc://").
  bool has_host() const { return host_.has_value(); }
  // The serialized host without the port ("[::1]" for IPv6); empty when there is none.
  std::string host() const { return host_ ? host_->serialize() : std::string(); }
  const std::optional<Host>& host_record() const { return host_; }
  // nullopt when absent or equal to the scheme's default (the parser folds defaults away).
  std::optional<std::uint16_t> port() const { return port_; }
  std::optional<std::uint16_t> port_or_default() const { return port_ ? port_ : default_port(scheme_); }

  // "mailto:x", "about:blank", "data:...", "javascript:..." have one opaque text instead of segments.
  bool has_opaque_path() const { return opaque_path_; }
  // The serialized path, percent-encoded: "/a/b", or the opaque text.
  std::string path() const;
  // Without "?" / "#"; nullopt when absent, which differs from present and empty in the href.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // The query read as a form; none when there is no query.
  QueryPairs query_pairs() const { return form_urlencoded_parse(query_ ? *query_ : std::string_view()); }

  Origin origin() const;

  // Setters behave as the URL object's setters in a browser; where a browser ignores a value (credentials
  // or a port on a URL without a host, a path on an opaque-path URL), so do they.
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  // nullopt, or the scheme's default port, removes the port.
  void set_port(std::optional<std::uint16_t> port);
  void set_path(std::string_view value);
  // A leading "?" ("#") is dropped; an empty value removes the query (fragment).
  void set_query(std::string_view value);
  void set_fragment(std::string_view value);
  // Appends pairs written as a form; the existing query text is kept as it is (not re-encoded), so a
  // signed query survives.
  void append_query_pairs(const QueryPairs& pairs);

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;
  Url() = default;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> segments_;  // when !opaque_path_
  std::string opaque_;                 // when opaque_path_
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace qv
