// HTTP client on libcurl. Blocking calls are for worker threads; Client runs them on its own threads and
// hands results back through a Scheduler, so callbacks run on the scheduler's (main) thread.
//
// Timeouts: a connect timeout and an idle timeout (no byte moved for that long), never a total one, so a
// long event stream or a slow upload that keeps moving is never cut. A request may also ask for a minimum
// rate, which ends a peer that trickles a byte now and then and so never goes idle. TLS uses the system CA
// store; proxies come from the environment. A redirect is followed only to the same scheme, host and port, or
// from http to https on the same host (same port, or 443), so credentials never reach another host or port.
// Error texts never contain a URL's query or fragment (tokens travel there).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/clock.h"
#include "qv/result.h"

namespace qv::http {

struct Header {
  std::string name;
  std::string value;
};

// A request body produced piece by piece while it is sent (an upload from disk), so it never has to be held
// in memory whole. Used only by the thread that runs the transfer.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The exact number of bytes the body has (sent as Content-Length).
  virtual std::uint64_t size() const = 0;
  // Copies the next bytes, at most `capacity`, into `out`: 0 only once all size() bytes were read;
  // nullopt when the body cannot be produced (the transfer then fails with Error::Kind::file).
  virtual std::optional<std::size_t> read(char* out, std::size_t capacity) = 0;
  // Goes back to the first byte, for a redirect that sends the body again; false when it cannot.
  virtual bool rewind() = 0;
};

// At least `bytes` must move (either way) in every full `window` once the connection is up; otherwise the
// transfer ends with Error::Kind::timeout. A transfer that ends inside a window is never judged on it.
struct MinRate {
  std::uint64_t bytes = 0;  // 0: no minimum
  Duration window{};
};

struct Request {
  std::string method = "GET";
  std::string url{};
  std::vector<Header> headers{};
  std::string body{};  // sent as it is when not empty (set a Content-Type header yourself)
  // Sent instead of `body` when set; a 307 or 308 redirect sends it again from its first byte.
  std::shared_ptr<BodySource> body_source{};
  Duration connect_timeout = std::chrono::seconds(15);  // zero or less: libcurl's default
  Duration idle_timeout = std::chrono::seconds(60);     // zero or less: none
  MinRate min_rate{};                                   // none by default: an event stream may sit idle
  bool follow_redirects = true;                         // same origin only
  std::uint64_t max_body_bytes = 0;                     // a larger buffered body is an error; 0: no limit
};

struct Response {
  long status = 0;
  std::vector<Header> headers{};  // in arrival order, of the final response
  std::string body{};             // empty for streamed responses

  // First header with this name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

struct Error {
  enum class Kind { invalid_request, connect, timeout, tls, network, cancelled, file, redirect, too_large };
  Kind kind;
  std::string message;  // English, for logs; free of queries and secrets
};

// Shared between the caller and a running transfer; cancel() may be called from any thread and makes the
// transfer end soon with Error::Kind::cancelled.
class CancelToken {
 public:
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};
using CancelPtr = std::shared_ptr<CancelToken>;

// One part of a multipart/form-data upload: either in-memory data or a file streamed from disk.
// Members have default initializers so designated initializers build warning-free.
struct FormPart {
  std::string name{};
  std::string filename{};      // empty for a plain field; for a file, empty sends the file's own name
  std::string content_type{};  // empty: none sent for fields, application/octet-stream for files
  std::string data{};
  std::optional<std::filesystem::path> file{};
};

// Bytes sent so far and in all (total is 0 while unknown).
using ProgressFn = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// Splits a byte stream into lines at LF, CRLF or CR, also when a line ending is cut across chunks.
// The line endings are not part of the lines.
class LineSplitter {
 public:
  using LineFn = std::function<void(std::string_view line)>;
  void feed(std::string_view chunk, const LineFn& on_line);
  // Delivers a last line that had no line ending; call once the stream has ended.
  void finish(const LineFn& on_line);

 private:
  std::string pending_;
  bool last_was_cr_ = false;
};

// ---- Blocking calls, for worker threads ----

Result<Response, Error> perform(const Request& request, const CancelPtr& cancel = nullptr);
// As above, reporting how much of the request body was sent.
Result<Response, Error> perform(const Request& request, const ProgressFn& progress, const CancelPtr& cancel);

// Streams the response body line by line. `on_head` gets status and headers before the first line and
// may return false to stop (for example on a non-2xx status; the result is then the head, not an error).
// `on_line` runs on the calling thread for every line, including a last unterminated one.
Result<Response, Error> stream_lines(const Request& request,
                                     const std::function<bool(const Response& head)>& on_head,
                                     const LineSplitter::LineFn& on_line, const CancelPtr& cancel = nullptr);

// Sends `parts` as multipart/form-data (files streamed, never read whole into memory).
Result<Response, Error> upload(const Request& request, const std::vector<FormPart>& parts,
                               const ProgressFn& progress, const CancelPtr& cancel = nullptr);

// ---- Asynchronous façade ----

// Runs transfers on worker threads and delivers every callback through `scheduler.post`. Destroying the
// client cancels what is still running and waits for the workers; no callback runs after that.
class Client {
 public:
  explicit Client(Scheduler& scheduler);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  using Done = std::function<void(Result<Response, Error>)>;

  CancelPtr send(Request request, Done done);
  // As send(), with progress of the request body; reports are coalesced (the latest figures win) and
  // none comes after `done`.
  CancelPtr send(Request request, ProgressFn progress, Done done);
  CancelPtr stream(Request request, std::function<bool(const Response& head)> on_head,
                   std::function<void(std::string line)> on_line, Done done);
  CancelPtr send_upload(Request request, std::vector<FormPart> parts, ProgressFn progress, Done done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The URL without its query and fragment, for log lines.
std::string redact_url(std::string_view url);

}  // namespace qv::http
