// A real HTTP server on loopback for tests, on cpp-httplib. It listens on 127.0.0.1 at a port the system
// picks, answers from a table of scripted routes, records every request it receives, and can hold an
// event stream open while the test pushes lines into it. Fake servers of particular peers (the Vesk
// server, the update server) are built on top of it by adding routes.
//
// Everything here is safe to call from any thread. Handlers run on the server's threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data request body, as the server parsed it.
struct ReceivedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // as sent, still percent-encoded, without the query
  std::string query;   // as sent, without the "?"; empty when there was none
  HeaderList headers;  // in name order; headers with an empty value are dropped by the server library
  // The body byte for byte, multipart bodies included (see FakePeer::keep_bodies_up_to for large ones).
  std::string body;
  // How many body bytes arrived (also when `body` was not kept).
  std::size_t body_size = 0;
  // For multipart/form-data, the parts as read from `body` (ordered by name, then arrival).
  std::vector<ReceivedPart> parts;

  // First header with this name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
  // Value of a query parameter, percent-decoded; nullopt when absent.
  std::optional<std::string> query_param(std::string_view name) const;
};

// A scripted answer.
struct Reply {
  int status = 200;
  std::string body{};
  std::string content_type = "text/plain";  // empty: no Content-Type header
  HeaderList headers{};
  // Wait this long before answering (the wait ends early when the peer stops).
  std::chrono::milliseconds delay{0};
  // When not empty, the body is sent as these chunks with chunked transfer encoding instead of `body`,
  // each written on its own after `chunk_interval` (the first one right away).
  std::vector<std::string> chunks{};
  std::chrono::milliseconds chunk_interval{0};
  // Drop the connection after the chunks (right after the head when there are none) without ending the
  // response, like a server that dies mid-answer.
  bool cut = false;
};

// A held-open streamed response (an event stream), played like a script: push() queues data and close()
// queues the end of a response. A connection writes the queue out in order and ends when it reaches an
// end; until then it stays open and waits for more. So "push, push, close" before the client connects
// gives it a complete response, and a client that connects again after an end gets a fresh, open
// response. Meant for one connection at a time: concurrent connections share one queue.
// A client that goes away is noticed at the next write.
class EventStream {
 public:
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Queues raw bytes (each push is written as one piece).
  void push(std::string_view data);
  // Queues `line` followed by "\n".
  void push_line(std::string_view line);
  // Queues the server-sent event line "data: <json>" and the blank line that ends the event.
  void push_event(std::string_view json);
  // Queues the end of the response.
  void close();

  // Connections made to this stream so far, and those still open.
  int connections() const;
  int open_connections() const;
  // Blocks until at least `n` connections were made or `limit` passes; false on timeout.
  bool wait_for_connections(int n, std::chrono::milliseconds limit) const;
  // Blocks until everything pushed so far was written out or `limit` passes; false on timeout.
  bool wait_until_written(std::chrono::milliseconds limit) const;

 private:
  friend class FakePeer;
  struct State;
  explicit EventStream(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

class FakePeer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Starts listening on 127.0.0.1 at once; aborts the test program when no port can be bound.
  FakePeer();
  // Listens on `address` (an IPv4 address of this machine) instead, for tests that need a peer the
  // engine does not treat as loopback.
  explicit FakePeer(std::string address);
  // Stops the server (see stop()).
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  int port() const;
  // "http://<host>:<port>", by default with the address it listens on; other host names that reach
  // loopback ("localhost") make another origin.
  std::string base_url(std::string_view host = {}) const;
  // base_url() followed by `path_and_query`, which starts with "/".
  std::string url(std::string_view path_and_query) const;

  // Routes match the method and the path exactly (the query is ignored); a later route for the same
  // method and path replaces the earlier one. Unrouted requests get 404 and are recorded too.
  void route(std::string method, std::string path, Reply reply);
  void route(std::string method, std::string path, Handler handler);
  // Answers every request that no route matches (instead of 404).
  void fallback(Handler handler);
  // Reads request bodies slowly: a pause of `interval` after every `step` bytes (0 turns pacing off).
  void pace_bodies(std::size_t step, std::chrono::milliseconds interval);
  // Bodies longer than `limit` are read and counted but not kept (for very large uploads).
  void keep_bodies_up_to(std::size_t limit);
  // Routes to a held-open stream that answers with `head`'s status, content type and headers (its body,
  // delay and chunks are ignored).
  std::shared_ptr<EventStream> stream(std::string method, std::string path,
                                      Reply head = Reply{.content_type = "text/event-stream"});

  // Every request received so far, in arrival order (recorded before its route runs).
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Blocks until at least `n` requests were received or `limit` passes; false on timeout.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const;
  void clear_requests();

  // Ends waits, open streams and connections, and closes the port. Quick; idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::testing
