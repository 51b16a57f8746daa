// Blocking transfers on libcurl. Each call drives its own multi handle in a short poll loop, which lets a
// cancel from another thread, an idle timeout or a minimum rate end the transfer within a tenth of a
// second even while no byte moves. Redirects are followed here, not by curl, so a hop to another origin
// can be refused.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "qv/http.h"

namespace qv::http {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The first request does not count as a redirect. Ten redirects are followed, so one call makes at
// most eleven hops, and an eleventh redirect becomes an error in run().
constexpr int kMaxRedirects = 10;
// How long one wait for socket activity lasts before cancel and idle time are looked at again.
constexpr int kPollMs = 100;

// run() calls this before it creates any handle. call_once makes threads that arrive together wait
// until the first has finished, so none of them uses libcurl half initialised.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The size test comes first because std::equal reads as many characters from `b` as `a` has. The
// lambda takes unsigned char since std::tolower is undefined for negative values, which bytes
// above 127 can be as plain char.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The result is a view into the caller's characters, so it must not outlive them. Line ends are
// removed at the back but not at the front.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// RFC 9110 token characters, for methods and header names.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// These deleters tie each libcurl object to a unique_ptr, so every early return in run() and its
// helpers releases what was built so far. unique_ptr does not call a deleter for null, so a failed
// allocation needs no special case.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// Copies the part out and frees libcurl's own string, so the caller owns the result. A part the
// URL lacks and a failed lookup both give nullopt.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// Compared field by field as plain text, so the values must be normalised first, as origin_of()
// does.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(CURLU* u) {
  auto scheme = url_part(u, CURLUPART_SCHEME);
  auto host = url_part(u, CURLUPART_HOST);
  auto port = url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{lower(*scheme), lower(*host), *port};
}

// Where a redirect may lead: the same origin, or the same host upgraded from http to https (on the same
// port or the standard one). Anything else could hand the request's credentials to another party.
bool redirect_allowed(const Origin& from, const Origin& to) {
  if (from == to) return true;
  return from.scheme == "http" && to.scheme == "https" && from.host == to.host &&
         (to.port == from.port || to.port == "443");
}

// `location` resolved against `base`, when the redirect may go there.
std::optional<std::string> allowed_target(const std::string& base, const std::string& location) {
  UrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // The old origin has to be read before the next call, which replaces the URL held in `u`.
  auto from = origin_of(u.get());
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto to = origin_of(u.get());
  if (!from || !to || !redirect_allowed(*from, *to)) return std::nullopt;
  return url_part(u.get(), CURLUPART_URL);
}

// Other 3xx answers, such as 304, count as final responses and go back to the caller.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whole seconds print as seconds and anything else as milliseconds: 30000 ms gives "30 s", 1500 ms
// gives "1500 ms". Fractions of a millisecond are cut off.
std::string format_duration(Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Applies to failures that libcurl found itself. When a callback of this code stops a transfer,
// libcurl reports just a general abort or write error, so run() looks at the flags in Transfer
// before it comes here.
Error::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return Error::Kind::invalid_request;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return Error::Kind::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return Error::Kind::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return Error::Kind::tls;
    case CURLE_READ_ERROR:
      return Error::Kind::file;
    case CURLE_TOO_MANY_REDIRECTS:
      return Error::Kind::redirect;
    default:
      return Error::Kind::network;
  }
}

// `buffer` collects the body in the response; `lines` hands it to on_line piece by piece and
// leaves the response body empty.
enum class Mode { buffer, lines };

// State shared with curl's callbacks for one call, reset at every redirect hop.
struct Transfer {
  // The pointers are borrowed from run()'s arguments and locals. They stay valid because run()
  // blocks until the transfer is over.
  Mode mode = Mode::buffer;
  const CancelToken* cancel = nullptr;
  Duration idle_timeout{};
  MinRate min_rate{};
  bool follow_redirects = true;
  const std::function<bool(const Response&)>* on_head = nullptr;
  const LineSplitter::LineFn* on_line = nullptr;
  const ProgressFn* progress = nullptr;
  BodySource* source = nullptr;
  bool source_failed = false;
  CURL* easy = nullptr;
  std::string current_url;

  Response response;
  // This flag and the ones below record why a callback or the poll loop ended a hop, which
  // libcurl's result code alone cannot tell. run() reads them in a fixed order once the loop is
  // done.
  bool head_done = false;
  std::optional<std::string> redirect_to;
  bool stopped_by_head = false;
  bool idle_expired = false;
  bool too_slow = false;
  // Zero means no limit. The limit applies in buffer mode.
  std::uint64_t max_body_bytes = 0;
  bool too_large = false;
  LineSplitter splitter;
  // Unset until the connection is up; connecting is the connect timeout's business.
  std::optional<SteadyClock::time_point> last_activity;
  curl_off_t last_dl = -1;
  curl_off_t last_ul = -1;
  curl_off_t last_ul_total = -1;
  // The current window of the minimum rate: when it began (unset until connected) and what moved in it.
  std::optional<SteadyClock::time_point> window_start;
  std::uint64_t window_bytes = 0;

  // Clears what belongs to one hop and keeps the settings and callbacks. Without this, a
  // redirect's headers, flags or clocks would leak into the answer of the next hop.
  void start_hop(std::string url) {
    current_url = std::move(url);
    response = Response{};
    head_done = false;
    redirect_to.reset();
    stopped_by_head = false;
    idle_expired = false;
    too_slow = false;
    too_large = false;
    splitter = LineSplitter{};
    last_activity.reset();
    // -1 means nothing seen yet. It makes the first progress call of a hop differ from any real
    // count, so even a count of 0 is reported to the caller.
    last_dl = last_ul = last_ul_total = -1;
    window_start.reset();
    window_bytes = 0;
  }
  bool cancelled() const { return cancel && cancel->cancelled(); }
  void touch() { last_activity = SteadyClock::now(); }
  // False while last_activity is unset, so the time spent connecting does not count as idle. A
  // zero or negative timeout turns the check off.
  bool idle_too_long() const {
    return idle_timeout > Duration::zero() && last_activity &&
           SteadyClock::now() - *last_activity > idle_timeout;
  }
  void begin_window() {
    window_start = SteadyClock::now();
    window_bytes = 0;
  }
  void moved(std::uint64_t bytes) { window_bytes += bytes; }
  // Judges a window once it is full; a full one that moved enough starts the next.
  bool below_min_rate() {
    // With 1000 bytes per 10 s, 999 bytes after 10 s is too slow, while 1000 starts a new window
    // from zero, with no surplus carried over. A zero byte count or window turns the check off,
    // and nothing is judged before the connection is up.
    if (min_rate.bytes == 0 || min_rate.window <= Duration::zero() || !window_start) return false;
    if (SteadyClock::now() - *window_start < min_rate.window) return false;
    if (window_bytes < min_rate.bytes) return true;
    begin_window();
    return false;
  }

  // Called at the blank line that ends a header block. Returns false to stop the transfer here.
  bool head_complete() {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {
      response.headers.clear();  // interim answer (100 Continue); the real one follows
      return true;
    }
    response.status = status;
    head_done = true;
    // If the Location header is missing or allowed_target() refuses it, the code falls through and
    // the 3xx answer is treated as the final response. A refused redirect is therefore not an
    // error: the caller sees its status and headers.
    if (follow_redirects && is_redirect_status(status)) {
      if (auto location = response.header("Location")) {
        if (auto target = allowed_target(current_url, *location)) {
          redirect_to = std::move(*target);
          return false;  // the body of a redirect is of no interest
        }
      }
    }
    // Reached for final heads, not for interim answers or redirects that are followed. The
    // callback runs inside libcurl's header callback, so the body waits until it returns.
    if (mode == Mode::lines && on_head && *on_head) {
      const bool go = (*on_head)(response);
      // Time spent deciding is not the peer's silence, nor its slowness.
      touch();
      begin_window();
      if (!go) {
        stopped_by_head = true;
        return false;
      }
    }
    return true;
  }
};

// Receives one header line per call. Any return value other than `total` makes libcurl abort the
// transfer, and that is how cancellation, a followed redirect and a refused head stop it before
// the body.
size_t on_header_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t total = size * count;
  t->touch();
  t->moved(total);
  if (t->cancelled()) return 0;
  if (t->head_done) return total;  // trailers of a chunked body
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return t->head_complete() ? total : 0;
  // A status line opens a new header block, so fields gathered from an earlier block are dropped
  // and do not mix with the final answer's.
  if (line.substr(0, 5) == "HTTP/") {
    t->response.headers.clear();
  } else if ((line.front() == ' ' || line.front() == '\t') && !t->response.headers.empty()) {
    // Obsolete line folding continues the previous value.
    auto& value = t->response.headers.back().value;
    value += ' ';
    value += trim(line);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return total;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t total = size * count;
  t->touch();
  t->moved(total);
  if (t->cancelled()) return CURL_WRITEFUNC_ERROR;
  if (t->mode == Mode::buffer) {
    // Checked before appending, so the stored body never exceeds the limit. With a limit of 100
    // and 90 bytes held, 10 more fit exactly, while 11 set too_large and abort.
    if (t->max_body_bytes != 0 && t->response.body.size() + total > t->max_body_bytes) {
      t->too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->response.body.append(data, total);
  } else if (t->on_line && *t->on_line) {
    t->splitter.feed(std::string_view(data, total), *t->on_line);
    // The line callback may have taken long. Restarting the idle clock here keeps that time from
    // being counted as the peer's silence.
    t->touch();
  }
  return total;
}

// libcurl calls this often, even when nothing moves, so it serves both to report upload progress
// and to check the limits. A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancelled()) return 1;
  if (dlnow != t->last_dl || ulnow != t->last_ul) {
    // Refreshes a clock that is already running but does not start one; otherwise a progress call
    // during connecting would begin the idle timeout too early.
    if (t->last_activity) t->touch();
    t->last_dl = dlnow;
  }
  // Upload bytes are counted from the growth of ulnow, downloaded ones in the header and body
  // callbacks. The first call of a hop sets the baseline: without the test for >= 0, going from -1
  // to 0 would count as one byte. Going from 0 to 4096 then adds 4096.
  if (ulnow > t->last_ul && t->last_ul >= 0) t->moved(static_cast<std::uint64_t>(ulnow - t->last_ul));
  if ((ulnow != t->last_ul || ultotal != t->last_ul_total) && t->progress && *t->progress) {
    (*t->progress)(static_cast<std::uint64_t>(ulnow), static_cast<std::uint64_t>(ultotal));
  }
  // Must follow the comparisons above, which need the previous values to see what changed.
  t->last_ul = ulnow;
  t->last_ul_total = ultotal;
  if (t->idle_too_long()) {
    t->idle_expired = true;
    return 1;
  }
  if (t->below_min_rate()) {
    t->too_slow = true;
    return 1;
  }
  return 0;
}

size_t on_read_body(char* out, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancelled()) return CURL_READFUNC_ABORT;
  // An empty result means the source failed, and the flag lets run() report a file error. A result
  // of 0 is different: it tells libcurl that the body has ended.
  auto n = t->source->read(out, size * count);
  if (!n) {
    t->source_failed = true;
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

int on_seek_body(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  // curl only ever rewinds to the start (to send the body again on the same hop).
  if (origin != SEEK_SET || offset != 0 || !t->source->rewind()) return CURL_SEEKFUNC_CANTSEEK;
  return CURL_SEEKFUNC_OK;
}

// libcurl calls this once the connection is ready and before the request goes out. Both clocks
// start here, so the idle timeout and the minimum rate also cover the sending of the request.
int on_connected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->touch();
  t->begin_window();
  return CURL_PREREQFUNC_OK;
}

// The URL passes through redact_url() here, so messages built with this function carry no query,
// fragment or user info from it.
Error make_error(Error::Kind kind, std::string_view method, std::string_view url, std::string_view detail) {
  std::string message(method);
  message += ' ';
  message += redact_url(url);
  message += ": ";
  message += detail;
  return Error{kind, std::move(message)};
}

// Runs before any handle is made, so a bad request fails without network traffic. The URL must
// name its scheme: with flags 0 libcurl does not guess one, and "example.com/x" is refused.
Result<void, Error> validate(const Request& request) {
  if (!is_token(request.method)) {
    return fail(Error{Error::Kind::invalid_request, "invalid HTTP method"});
  }
  UrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
    return fail(make_error(Error::Kind::invalid_request, request.method, request.url, "malformed URL"));
  }
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  if (!scheme || (lower(*scheme) != "http" && lower(*scheme) != "https")) {
    return fail(make_error(Error::Kind::invalid_request, request.method, request.url,
                           "only http and https are supported"));
  }
  for (const Header& h : request.headers) {
    // A line break in a value could start a further header line, and a NUL would cut the value
    // short once it is passed on as a C string. The explicit length 3 is needed to make the NUL
    // part of the search set.
    if (!is_token(h.name) || h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail(make_error(Error::Kind::invalid_request, request.method, request.url, "invalid header"));
    }
  }
  return {};
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

// What one hop sends; a 303 (or a 301/302 after POST) turns the request into a body-less GET.
struct HopRequest {
  // Starts as the caller's method with a body allowed. Once a redirect has turned with_body off,
  // it stays off for the hops that follow.
  std::string method;
  bool with_body = true;
};

// The caller must keep the returned list alive while the easy handle uses it, because libcurl does
// not copy it.
SlistPtr build_headers(const Request& request, bool with_body, bool sends_fields) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next) list = next;
  };
  for (const Header& h : request.headers) {
    // These two fields describe a body, so they are left out once a redirect has turned the
    // request into a GET without one.
    if (!with_body && (iequals(h.name, "Content-Type") || iequals(h.name, "Content-Length"))) continue;
    // "Name:" would make curl drop the header; "Name;" sends it with an empty value.
    add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // curl would otherwise label a plain body as a form; the caller names the type or none is sent.
  if (sends_fields && !has_header(request.headers, "Content-Type")) add("Content-Type:");
  return SlistPtr(list);
}

// Whether the hop sends `request.body` as a plain body (not multipart).
bool sends_plain_body(const HopRequest& hop, const Request& request, const curl_mime* mime) {
  return hop.with_body && !mime && hop.method != "HEAD" &&
         (!request.body.empty() || request.body_source || hop.method == "POST");
}

// The easy handle is reused for each hop, so the options of the previous hop are cleared first.
// Without that, a POST redirected to GET would keep its body or its custom method.
void configure_method(CURL* easy, const HopRequest& hop, const Request& request, curl_mime* mime) {
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);  // resets any earlier body, upload or custom method
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
  if (hop.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    return;
  }
  bool has_body = false;
  if (hop.with_body && request.body_source) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // With no fixed data set, libcurl pulls the body through on_read_body() instead.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_source->size()));
    has_body = true;
  } else if (hop.with_body && mime) {
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
    has_body = true;
  } else if (sends_plain_body(hop, request, mime)) {
    // The size is given explicitly so that NUL bytes in the body survive. libcurl keeps just the
    // pointer, so request.body must stay unchanged until the transfer ends; run() holds a
    // reference to the request throughout.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    has_body = true;
  }
  // libcurl picks POST when there is a body and GET when there is none. Other cases need the name
  // set: PUT with a body differs from "POST", and DELETE without one differs from "GET". Setting
  // it changes the request's verb but not how the body is sent.
  const bool natural = hop.method == (has_body ? "POST" : "GET");
  if (!natural) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
}

// Built once per call and bound to `easy`. Hops that still carry a body share the same structure.
Result<MimePtr, Error> build_mime(CURL* easy, const Request& request, const std::vector<FormPart>& parts) {
  MimePtr mime(curl_mime_init(easy));
  if (!mime)
    return fail(make_error(Error::Kind::invalid_request, request.method, request.url, "out of memory"));
  for (const FormPart& p : parts) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    if (!part)
      return fail(make_error(Error::Kind::invalid_request, request.method, request.url, "out of memory"));
    curl_mime_name(part, p.name.c_str());
    if (p.file) {
      // Checked up front so a missing file is a clear error before any byte is sent; curl reads it later in
      // small pieces, never whole.
      std::ifstream probe(*p.file, std::ios::binary);
      std::error_code ec;
      if (!probe || !std::filesystem::is_regular_file(*p.file, ec)) {
        return fail(make_error(Error::Kind::file, request.method, request.url,
                               "cannot read file " + p.file->filename().string()));
      }
      if (curl_mime_filedata(part, p.file->c_str()) != CURLE_OK) {
        return fail(make_error(Error::Kind::file, request.method, request.url,
                               "cannot read file " + p.file->filename().string()));
      }
      // Comes after curl_mime_filedata(), which sets the remote name to the file's base name; the
      // caller's name then replaces it.
      if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
      // Without a type, libcurl would guess one from the file extension.
      curl_mime_type(part, p.content_type.empty() ? "application/octet-stream" : p.content_type.c_str());
    } else {
      // libcurl copies this data, and the explicit size keeps NUL bytes in it intact.
      curl_mime_data(part, p.data.data(), p.data.size());
      if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
      if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
    }
  }
  return mime;
}

// Curl's own text, unless it might quote the URL's query or fragment.
std::string curl_detail(CURLcode code, const char* errbuf) {
  std::string_view text(errbuf);
  if (!text.empty() && text.find_first_of("?#") == std::string_view::npos) return std::string(text);
  return curl_easy_strerror(code);
}

// Sets the handle up once, then runs one pass of the outer loop per hop until an answer or an
// error is final. It blocks the calling thread, and the callbacks run on that same thread. A null
// `parts`, `progress`, `on_head` or `on_line` means the feature is not used.
Result<Response, Error> run(const Request& request, Mode mode,
                            const std::function<bool(const Response&)>* on_head,
                            const LineSplitter::LineFn* on_line, const std::vector<FormPart>* parts,
                            const ProgressFn* progress, const CancelPtr& cancel) {
  if (auto valid = validate(request); !valid) return fail(valid.error());
  global_init();

  EasyPtr easy_handle(curl_easy_init());
  MultiPtr multi(curl_multi_init());
  if (!easy_handle || !multi) {
    return fail(make_error(Error::Kind::network, request.method, request.url, "cannot start a transfer"));
  }
  CURL* easy = easy_handle.get();

  MimePtr mime;
  if (parts) {
    auto built = build_mime(easy, request, *parts);
    if (!built) return fail(built.error());
    mime = std::move(*built);
  }

  Transfer t;
  t.mode = mode;
  t.cancel = cancel.get();
  t.idle_timeout = request.idle_timeout;
  t.min_rate = request.min_rate;
  t.follow_redirects = request.follow_redirects;
  t.max_body_bytes = request.max_body_bytes;
  t.on_head = on_head;
  t.on_line = on_line;
  t.progress = progress;
  t.source = request.body_source.get();
  t.easy = easy;

  char errbuf[CURL_ERROR_SIZE];
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for timeouts, which would disturb a process that runs
  // transfers on several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps a proxy's answer to CONNECT away from on_header_data(), where its blank line would pass
  // for the end of the real response head.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (request.connect_timeout > Duration::zero()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(request.connect_timeout).count();
    // A timeout of 0 would mean libcurl's built-in default, so a positive duration under one
    // millisecond is raised to 1: 300 microseconds become 0, then 1.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(ms, 1)));
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_data);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without this line on_progress() would not run at all.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  if (t.source) {
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read_body);
    curl_easy_setopt(easy, CURLOPT_READDATA, &t);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, on_seek_body);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &t);
  }

  HopRequest hop{request.method, true};
  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    t.start_hop(url);
    // libcurl writes here when it has something to say, so text from an earlier hop could
    // otherwise show up in a later error.
    errbuf[0] = '\0';
    // Also done on the first hop, so the source starts from its beginning whatever its position
    // was before. A 307 or 308 redirect sends the whole body again.
    if (t.source && hop.with_body && !t.source->rewind()) {
      return fail(make_error(Error::Kind::file, hop.method, url, "the request body cannot be sent again"));
    }
    curl_mime* hop_mime = hop.with_body ? mime.get() : nullptr;
    SlistPtr headers = build_headers(request, hop.with_body, sends_plain_body(hop, request, hop_mime));
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    configure_method(easy, hop, request, hop_mime);

    curl_multi_add_handle(multi.get(), easy);
    bool finished = false;
    CURLcode code = CURLE_OK;
    CURLMcode mcode = CURLM_OK;
    for (;;) {
      int running = 0;
      mcode = curl_multi_perform(multi.get(), &running);
      if (mcode != CURLM_OK) break;
      int left = 0;
      // Drains the finished messages after each step. The transfer's result code comes from here,
      // while curl_multi_perform() reports errors of the multi handle itself.
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) {
          finished = true;
          code = msg->data.result;
        }
      }
      if (finished || running == 0) break;
      // These checks repeat those in the callbacks, because the callbacks may not run while the
      // connection is silent. The flags are the same, so run() reports both paths alike.
      if (t.cancelled()) break;
      if (t.idle_too_long()) {
        t.idle_expired = true;
        break;
      }
      if (t.below_min_rate()) {
        t.too_slow = true;
        break;
      }
      mcode = curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
      if (mcode != CURLM_OK) break;
    }
    // Done before any return and before the next hop adds the handle again. The header list is
    // detached next, because `headers` is freed at the end of this pass. The multi handle lives on
    // and can reuse the connection for the next hop.
    curl_multi_remove_handle(multi.get(), easy);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);

    // From here the order matters. Cancellation wins over everything else, and the specific
    // reasons come before the result code, since a callback that aborts leaves an unspecific error
    // in `code`.
    if (t.cancelled()) return fail(make_error(Error::Kind::cancelled, hop.method, url, "cancelled"));
    if (t.source_failed) {
      return fail(make_error(Error::Kind::file, hop.method, url, "the request body could not be read"));
    }
    if (t.idle_expired) {
      return fail(make_error(Error::Kind::timeout, hop.method, url,
                             "no data moved for " + format_duration(request.idle_timeout)));
    }
    if (t.too_slow) {
      return fail(make_error(Error::Kind::timeout, hop.method, url,
                             "fewer than " + std::to_string(request.min_rate.bytes) + " bytes moved in " +
                                 format_duration(request.min_rate.window)));
    }
    if (mcode != CURLM_OK) {
      return fail(make_error(Error::Kind::network, hop.method, url, curl_multi_strerror(mcode)));
    }
    // Must precede the test of `code`: stopping at the redirect's head made on_header_data()
    // return 0, which libcurl reports as a write error.
    if (t.redirect_to) {
      if (redirects + 1 > kMaxRedirects) {
        return fail(make_error(Error::Kind::redirect, request.method, request.url, "too many redirects"));
      }
      const long status = t.response.status;
      // A 303 turns any method but HEAD into GET. For 301 and 302 this happens to POST alone, so a
      // PUT answered with 302 is repeated as a PUT with its body, and 307 and 308 leave every
      // method unchanged.
      if (status == 303 && hop.method != "HEAD") {
        hop = {"GET", false};
      } else if ((status == 301 || status == 302) && hop.method == "POST") {
        hop = {"GET", false};
      }
      url = std::move(*t.redirect_to);
      continue;
    }
    // A refused head is a normal outcome: the caller gets the status and headers with an empty
    // body.
    if (t.stopped_by_head) return std::move(t.response);
    if (t.too_large) {
      return fail(make_error(Error::Kind::too_large, hop.method, url,
                             "body larger than " + std::to_string(request.max_body_bytes) + " bytes"));
    }
    if (!finished) {
      return fail(make_error(Error::Kind::network, hop.method, url, "transfer ended without a result"));
    }
    if (code != CURLE_OK) {
      return fail(make_error(kind_of(code), hop.method, url, curl_detail(code, errbuf)));
    }
    // The transfer succeeded without head_complete() having accepted a final head. The status is
    // fetched now, and in lines mode on_head still gets its say before the response is returned.
    if (!t.head_done) {
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t.response.status);
      if (mode == Mode::lines && on_head && *on_head && !(*on_head)(t.response)) return std::move(t.response);
    }
    // Reached after a complete transfer, not on errors or a refused head, so a line cut off by a
    // failure is not passed on from here.
    if (mode == Mode::lines && on_line && *on_line) t.splitter.finish(*on_line);
    return std::move(t.response);
  }
}

}  // namespace

// Names match without regard to case. If a field occurs more than once, the first value is
// returned.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

Result<Response, Error> perform(const Request& request, const CancelPtr& cancel) {
  return run(request, Mode::buffer, nullptr, nullptr, nullptr, nullptr, cancel);
}

Result<Response, Error> perform(const Request& request, const ProgressFn& progress, const CancelPtr& cancel) {
  return run(request, Mode::buffer, nullptr, nullptr, nullptr, &progress, cancel);
}

Result<Response, Error> stream_lines(const Request& request,
                                     const std::function<bool(const Response& head)>& on_head,
                                     const LineSplitter::LineFn& on_line, const CancelPtr& cancel) {
  return run(request, Mode::lines, &on_head, &on_line, nullptr, nullptr, cancel);
}

Result<Response, Error> upload(const Request& request, const std::vector<FormPart>& parts,
                               const ProgressFn& progress, const CancelPtr& cancel) {
  // Rejected before any handle is created, so the caller learns of the conflict instead of having
  // the body silently ignored.
  if (!request.body.empty()) {
    return fail(Error{Error::Kind::invalid_request, "an upload carries its data in parts, not in the body"});
  }
  return run(request, Mode::buffer, nullptr, nullptr, &parts, &progress, cancel);
}

std::string redact_url(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  // Credentials in the authority are as secret as a token in the query.
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  auto authority = scheme_end + 3;
  // With no slash after the host, find() gives npos and min() turns that into the end of the
  // string. Limiting the search to the authority keeps an '@' in the path from being taken for
  // user info.
  auto authority_end = std::min(url.find('/', authority), url.size());
  auto at = url.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority));
  out += url.substr(authority + at + 1);
  return out;
}

}  // namespace qv::http
