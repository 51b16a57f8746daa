// The URL Standard's basic parser as a state machine, the serializer, origins and the setters. The states
// and their order follow the standard, so a difference from a browser can be traced to one state.
#include "qv/url.h"

#include "url_p.h"

namespace qv {

using namespace url_detail;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

namespace {

// Stands for the end of the input; at() returns bytes as 0 to 255, so no byte can be mistaken for
// it.
constexpr int kEof = -1;

// A drive letter: an ASCII letter followed by ":" or "|" ("normalized" only with ":").
bool is_windows_drive_letter(std::string_view s, bool normalized = false) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// The letter must be the whole first segment: "C|/x" and "C|" match, "C|xy" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The percent-encoded dot counts too, so "/a/%2e%2e/b" comes out as "/b", just like "/a/../b".
bool is_single_dot(std::string_view s) {
  return s == "." || equals_ignore_case(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

}  // namespace

// One run over one input. The fields are written straight into the caller's Url, so a failed run
// leaves it half filled; Url::parse then throws that Url away. An object serves for a single run,
// since run resets only the position and not the buffer or the flags.
class UrlParser {
 public:
  // A full parse starts at scheme_start. The setters start at path_start, query or fragment, with
  // the rest of the Url already in place.
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  // `input` is already trimmed and free of tabs and newlines.
  UrlParser(std::string_view input, Url& url, const Url* base, std::optional<State> state_override)
      : in_(input),
        url_(url),
        base_(base),
        override_(state_override.has_value()),
        state_(state_override.value_or(State::scheme_start)),
        special_(is_special_scheme(url.scheme_)) {}

  // Gives each byte, and then the end of the input, to the current state. The loop always steps
  // forward, so a state that wants the next state to see the same byte moves p_ back by one first.
  Status run();

 private:
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof;
  }
  // What follows the current byte; from_pointer includes that byte as well.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(p_ + 1);
    return next < in_.size() ? in_.substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    const auto here = static_cast<std::size_t>(p_);
    return here < in_.size() ? in_.substr(here) : std::string_view();
  }
  bool special() const { return special_; }
  // The scheme is looked at for almost every byte, so whether it is special is kept at hand.
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = is_special_scheme(url_.scheme_);
  }

  void shorten_path() {
    auto& path = url_.segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_windows_drive_letter(path[0], true)) return;
    if (!path.empty()) path.pop_back();
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  // A view only: the string behind it must outlive the parser.
  std::string_view in_;
  Url& url_;
  const Url* base_;
  // True when a setter started the run. "?" and "#" then do not end the path, so a path set to
  // "/a?b" does not spill into the query.
  bool override_;
  State state_;
  bool special_;
  // Signed because stepping back from the first byte makes it -1 until the loop adds one.
  std::ptrdiff_t p_ = 0;
  // Text of the part being read, not yet stored. Most states empty it before they hand over, as
  // the next state adds to it.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::uint32_t port_ = 0;
  // Tells "h:" from "h:0": without digits the port is left alone, and port_ is 0 in both cases.
  bool port_digits_ = false;
};

Status UrlParser::run() {
  for (p_ = 0;; ++p_) {
    const int c = at(p_);
    switch (state_) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower(static_cast<char>(c));
          state_ = State::scheme;
        } else {
          state_ = State::no_scheme;
          --p_;
        }
        break;

      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          set_scheme(std::move(buffer_));
          buffer_.clear();
          // Tested before the special schemes because "file" is one of them but has its own
          // states.
          if (url_.scheme_ == "file") {
            state_ = State::file;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            // "https:x" with an https base is a relative reference, an old form that is still
            // accepted; without such a base, "x" would be the host.
            state_ = State::special_relative_or_authority;
          } else if (special()) {
            state_ = State::special_authority_slashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::path_or_authority;
            ++p_;
          } else {
            // No slash after a scheme that is not special, as in "mailto:a": the rest is one
            // string without segments.
            url_.opaque_path_ = true;
            url_.opaque_.clear();
            state_ = State::opaque_path;
          }
        } else {
          // Not a scheme after all ("a/b", "1http:"): start over as a relative reference.
          buffer_.clear();
          state_ = State::no_scheme;
          // The loop's increment brings this to 0, the first byte.
          p_ = -1;
        }
        break;

      case State::no_scheme:
        // A base without segments has nothing to resolve a path against, so only a bare fragment
        // such as "#top" is accepted with it.
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) {
          return fail(base_ == nullptr ? "relative URL without a base" : "relative URL with an opaque base");
        } else if (base_->opaque_path_ && c == '#') {
          set_scheme(base_->scheme_);
          url_.opaque_path_ = true;
          url_.opaque_ = base_->opaque_;
          url_.query_ = base_->query_;
          url_.fragment_ = "";
          state_ = State::fragment;
        } else if (base_->scheme_ != "file") {
          state_ = State::relative;
          --p_;
        } else {
          state_ = State::file;
          // Unlike after "file:", this byte belongs to the reference itself, so the file state
          // must see it.
          --p_;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining().starts_with('/')) {
          state_ = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state_ = State::relative;
          --p_;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --p_;
        }
        break;

      case State::relative:
        // The reference had no scheme of its own, or repeated the base's. This also sets special_,
        // which the next test relies on.
        set_scheme(base_->scheme_);
        if (c == '/' || (special() && c == '\\')) {
          state_ = State::relative_slash;
        } else {
          copy_authority_from_base();
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state_ = State::path;
            --p_;
          }
        }
        break;

      case State::relative_slash:
        // Two slashes bring a new host ("//other/x"); one slash keeps the base's host and port but
        // none of its path.
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state_ = State::authority;
        } else {
          copy_authority_from_base();
          state_ = State::path;
          --p_;
        }
        break;

      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && remaining().starts_with('/')) {
          ++p_;
        } else {
          --p_;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --p_;
        }
        break;

      case State::authority:
        if (c == '@') {
          // Only the last "@" ends the credentials; earlier ones belong to them.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          // The first ":" splits name from password and later ones belong to the password:
          // "u:p:q@h" has the name "u" and a password made from "p:q". The flag outlives this
          // loop, so text before a later "@" goes on in the same field.
          for (char ch : buffer_) {
            if (ch == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password_ : url_.username_, std::string_view(&ch, 1),
                           EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return fail("missing host");
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::host:
        // Inside brackets a colon is part of an IPv6 address: in "[::1]:80" only the last one
        // starts the port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return fail("empty host");
          auto host = Host::parse(buffer_, special());
          if (!host) return fail(host.error());
          url_.host_ = std::move(*host);
          buffer_.clear();
          state_ = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // The byte that ended the host is given to path_start, which needs it to tell a path
          // from a query or fragment.
          --p_;
          if (special() && buffer_.empty()) return fail("empty host");
          auto host = Host::parse(buffer_, special());
          if (!host) return fail(host.error());
          url_.host_ = std::move(*host);
          buffer_.clear();
          state_ = State::path_start;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          // Checked digit by digit so that a long run of digits cannot overflow.
          port_ = port_ * 10 + static_cast<std::uint32_t>(c - '0');
          if (port_ > 65535) return fail("invalid port number");
          port_digits_ = true;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (port_digits_) {
            // The default port is not stored, so href and the origin come out the same with or
            // without it.
            if (default_port(url_.scheme_) == port_) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port_);
            }
          }
          state_ = State::path_start;
          --p_;
        } else {
          return fail("invalid port number");
        }
        break;

      case State::file:
        set_scheme("file");
        url_.host_ = Host{};
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.segments_.clear();
            }
            state_ = State::path;
            --p_;
          }
        } else {
          state_ = State::path;
          --p_;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->segments_.empty() &&
                is_windows_drive_letter(base_->segments_[0], true)) {
              url_.segments_.push_back(base_->segments_[0]);
            }
          }
          state_ = State::path;
          --p_;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          // The buffer is kept in this branch: the path state finds "C:" in it and stores it as
          // the first segment.
          if (!override_ && is_windows_drive_letter(buffer_)) {
            // "file://C:/x": the drive letter is the first path segment, not a host.
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host_ = Host{};
            state_ = State::path_start;
          } else {
            auto host = Host::parse(buffer_, true);
            if (!host) return fail(host.error());
            if (host->kind == Host::Kind::domain && host->name == "localhost") *host = Host{};
            url_.host_ = std::move(*host);
            buffer_.clear();
            state_ = State::path_start;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (special()) {
          state_ = State::path;
          if (c != '/' && c != '\\') --p_;
        } else if (!override_ && c == '?') {
          url_.query_ = "";
          state_ = State::query;
        } else if (!override_ && c == '#') {
          url_.fragment_ = "";
          state_ = State::fragment;
        } else if (c != kEof) {
          state_ = State::path;
          if (c != '/') --p_;
        } else if (override_ && !url_.host_) {
          // Setting an empty path on a URL without a host leaves one empty segment, so the path
          // reads "/".
          url_.segments_.emplace_back();
        }
        break;

      case State::path: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || (!override_ && (c == '?' || c == '#'))) {
          // A segment is judged only once it is complete. ".." removes the one before it; at the
          // end of the path it also leaves an empty segment for the final slash: "/a/b/.." gives
          // "/a/".
          if (is_double_dot(buffer_)) {
            shorten_path();
            // With a slash, the segment after it follows anyway, so adding one here would double
            // the slash.
            if (!slash) url_.segments_.emplace_back();
          } else if (is_single_dot(buffer_) && !slash) {
            url_.segments_.emplace_back();
          } else if (!is_single_dot(buffer_)) {
            if (url_.scheme_ == "file" && url_.segments_.empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            url_.segments_.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (c == '?') {
            url_.query_ = "";
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
          }
        } else {
          const char ch = static_cast<char>(c);
          append_encoded(buffer_, std::string_view(&ch, 1), EncodeSet::path);
        }
        break;
      }

      case State::opaque_path:
        if (c == '?') {
          url_.query_ = "";
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state_ = State::fragment;
        } else if (c == ' ') {
          // A space right before "?" or "#" is encoded so that it is not lost when they are removed.
          const std::string_view rest = remaining();
          url_.opaque_ += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
        } else if (c != kEof) {
          const char ch = static_cast<char>(c);
          append_encoded(url_.opaque_, std::string_view(&ch, 1), EncodeSet::c0_control);
        }
        break;

      case State::query:
        if ((!override_ && c == '#') || c == kEof) {
          // Encoded in one go at the end of the query, because the set of bytes to encode depends
          // on whether the scheme is special. The caller of this state must have set query_ to a
          // value first.
          append_encoded(*url_.query_, buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
          buffer_.clear();
          if (c == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::fragment:
        if (c != kEof) {
          const char ch = static_cast<char>(c);
          append_encoded(*url_.fragment_, std::string_view(&ch, 1), EncodeSet::fragment);
        }
        break;
    }
    // Tested after the switch so that each state meets the end once as kEof. A state that stepped
    // back at the end passes it on to the next state.
    if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
  }
  return {};
}

namespace {

bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

// Takes these out of the middle as well, so a URL broken over two lines is joined up again.
std::string remove_tabs_and_newlines(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Runs the parser from a setter; the value is not trimmed, as in a browser. The path, query and fragment
// states cannot fail.
void parse_into(Url& url, std::string_view value, UrlParser::State state) {
  // Named so that it outlives the parser, which only holds a view of it.
  const std::string clean = remove_tabs_and_newlines(value);
  (void)UrlParser(clean, url, nullptr, state).run();
}

}  // namespace

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // Counts the bytes as given, before trimming, so spaces around the URL use up the limit too.
  if (input.size() > kMaxUrlLength) return fail("URL too long");
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  // Inside the URL a NUL would only be percent-encoded, but anything that reached us with one is broken or
  // hostile (C strings end there), so it is refused.
  if (input.find('\0') != std::string_view::npos) return fail("URL contains a NUL character");
  // Checked here once; the states then take the text byte by byte without looking at characters
  // again.
  if (!is_valid_utf8(input)) return fail("URL is not valid UTF-8");
  const std::string clean = remove_tabs_and_newlines(input);
  Url url;
  auto status = UrlParser(clean, url, base, std::nullopt).run();
  if (!status) return fail(status.error());
  return url;
}

// An empty last segment is what carries a final slash: the segments "a" and "" give "/a/", and no
// segments give an empty path.
std::string Url::path() const {
  if (opaque_path_) return opaque_;
  std::string out;
  for (const auto& segment : segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href(bool exclude_fragment) const {
  std::string out = scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_->serialize();
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  }
  // "/." keeps a path starting with "//" from reading back as a host.
  if (!host_ && !opaque_path_ && segments_.size() > 1 && segments_[0].empty()) out += "/.";
  out += path();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (!exclude_fragment && fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

Origin Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL belongs to the web origin that made it ("blob:https://host/uuid").
    auto inner = Url::parse(path());
    // Only an inner http or https URL counts, so a blob URL inside a blob URL ends up opaque and
    // the recursion stops after one step.
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return Origin::opaque();
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    return Origin(scheme_, host_.value_or(Host{}), port_);
  }
  return Origin::opaque();
}

std::string Origin::ascii_serialization() const {
  if (opaque_) return "null";
  std::string out = scheme_ + "://" + host_.serialize();
  if (port_) out += ':' + std::to_string(*port_);
  return out;
}

bool operator==(const Origin& a, const Origin& b) {
  // An opaque origin is not equal to anything, not even to itself, so two origins that both
  // serialize as "null" still differ.
  if (a.opaque_ || b.opaque_) return false;
  return a.scheme_ == b.scheme_ && a.host_ == b.host_ && a.port_ == b.port_;
}

namespace {
// Without a host there is nothing for href to write credentials or a port next to, so the setters
// below leave such URLs unchanged.
bool cannot_have_credentials_or_port(const Url& url) {
  return !url.has_host() || url.host_record()->kind == Host::Kind::empty || url.scheme() == "file";
}
}  // namespace

void Url::set_username(std::string_view value) {
  if (cannot_have_credentials_or_port(*this)) return;
  username_ = percent_encode(value, EncodeSet::userinfo);
}

void Url::set_password(std::string_view value) {
  if (cannot_have_credentials_or_port(*this)) return;
  password_ = percent_encode(value, EncodeSet::userinfo);
}

void Url::set_port(std::optional<std::uint16_t> port) {
  if (cannot_have_credentials_or_port(*this)) return;
  // An empty port removes the current one, and so does the scheme's default.
  port_ = port == default_port(scheme_) ? std::nullopt : port;
}

void Url::set_path(std::string_view value) {
  if (opaque_path_) return;
  // The path states only add segments, so the old ones must go first or the new path would be
  // appended to them.
  segments_.clear();
  parse_into(*this, value, UrlParser::State::path_start);
}

void Url::set_query(std::string_view value) {
  // An empty value removes the query along with its "?", while "?" alone leaves an empty query and
  // href still writes the mark.
  if (value.empty()) {
    query_.reset();
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  // The query state appends to this string, so it must exist and be empty before the run.
  query_ = "";
  parse_into(*this, value, UrlParser::State::query);
}

void Url::set_fragment(std::string_view value) {
  if (value.empty()) {
    fragment_.reset();
    return;
  }
  // Only one "#" is taken as the separator; a second one belongs to the fragment.
  if (value.front() == '#') value.remove_prefix(1);
  fragment_ = "";
  parse_into(*this, value, UrlParser::State::fragment);
}

void Url::append_query_pairs(const QueryPairs& pairs) {
  if (pairs.empty()) return;
  const std::string added = form_urlencoded_serialize(pairs);
  if (!query_ || query_->empty()) {
    query_ = added;
  } else {
    *query_ += '&';
    *query_ += added;
  }
}

}  // namespace qv
