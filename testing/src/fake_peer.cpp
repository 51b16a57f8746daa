/*
 * Runs an HTTP server on a free port inside the test program, logs what clients send and answers
 * as the test has set up. A request goes from the library's handlers to serve(), which reads the
 * body, logs a record, looks up a route by method and path, and answers from a fixed reply, a
 * handler or a held-open stream. Test threads and server threads share two kinds of state, each
 * behind its own mutex and condition variable: the peer's routes, log and settings, and the queue
 * of a stream. Stopping sets a flag in both and wakes the waiters before the server thread is
 * joined.
 */
#include "qv/testing/fake_peer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace qv::testing {

namespace {

// How often a held-open stream wakes to look for data, a close or a stop when nobody signals it.
constexpr auto kStreamWake = std::chrono::milliseconds(50);

// The sizes are compared first because this form of std::equal reads as many characters from `b`
// as `a` has. The characters go through unsigned char since std::tolower is undefined for negative
// values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// cpp-httplib adds these to the request headers; they were never sent.
bool is_synthetic_header(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// The server library would parse a multipart body itself and keep none of its bytes; under this name the
// content type passes it by, and record() puts the real name back.
constexpr char kHiddenContentType[] = "X-Fake-Peer-Content-Type";

// Takes the first place where `param=` occurs, matching case exactly. In `form-data; name="a";
// filename="b.txt"`, "name" gives `a` and "filename" gives `b.txt`. A quoted value runs to the
// next quote, a bare one to the next semicolon, and either runs to the end of the header if that
// mark is absent.
std::optional<std::string> param_of(std::string_view header, std::string_view param) {
  std::string key = std::string(param) + "=";
  auto at = header.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = header.substr(at + key.size());
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(rest.substr(0, rest.find(';')));
}

// Reads the parts of a multipart/form-data body.
std::vector<ReceivedPart> parse_parts(std::string_view body, std::string_view content_type) {
  std::vector<ReceivedPart> parts;
  auto boundary = param_of(content_type, "boundary");
  if (!boundary) return parts;
  const std::string delimiter = "--" + *boundary;
  // From here on `at` points at the two dashes of a delimiter line. The steps below rely on that,
  // both for the first part and after `at` is moved on at the end of the loop.
  std::size_t at = body.find(delimiter);
  while (at != std::string_view::npos) {
    std::size_t head = at + delimiter.size();
    // Two dashes straight after the delimiter mark the closing one, so no part follows.
    if (body.substr(head, 2) == "--") break;
    head += 2;  // CRLF
    std::size_t head_end = body.find("\r\n\r\n", head);
    if (head_end == std::string_view::npos) break;
    // The search starts right after the blank line, so a part with no content is found too: `next`
    // is then head_end + 4 and the content length comes out as 0. The CRLF before a delimiter
    // belongs to the delimiter and not to the content.
    std::size_t next = body.find("\r\n" + delimiter, head_end + 4);
    // A part that no delimiter closes is left out; the parts read before it are kept.
    if (next == std::string_view::npos) break;
    ReceivedPart part;
    std::string_view headers = body.substr(head, head_end - head);
    std::size_t line_start = 0;
    while (line_start <= headers.size()) {
      // The last header line has no CRLF of its own, so find() gives npos and min() cuts it to the
      // end of the headers. `line_start` then lands past the end and the loop stops.
      std::size_t line_end = std::min(headers.find("\r\n", line_start), headers.size());
      std::string_view line = headers.substr(line_start, line_end - line_start);
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (iequals(name, "Content-Disposition")) {
          part.name = param_of(value, "name").value_or("");
          part.filename = param_of(value, "filename").value_or("");
        } else if (iequals(name, "Content-Type")) {
          part.content_type = std::string(value);
        }
      }
      line_start = line_end + 2;
    }
    part.content = std::string(body.substr(head_end + 4, next - head_end - 4));
    parts.push_back(std::move(part));
    // Skips only the CRLF, which puts `at` back on the dashes of the delimiter.
    at = next + 2;
  }
  // Sorting by name lets a test compare parts without depending on the order the client wrote
  // them. The sort is stable, so parts with the same name stay in the order sent.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const ReceivedPart& a, const ReceivedPart& b) { return a.name < b.name; });
  return parts;
}

// Turns the library's request into the record that tests see. The body comes in separately because
// it may have been read through a content reader. `body_size` is the size received, which can be
// larger than `body` when the keep limit emptied it.
RecordedRequest record(const httplib::Request& req, std::string body, std::size_t body_size) {
  RecordedRequest rec;
  rec.method = req.method;
  const std::string& target = req.target;
  auto q = target.find('?');
  // With no question mark `q` is npos and the whole target becomes the path. "/a?x=1" gives path
  // "/a" and query "x=1".
  rec.path = target.substr(0, q);
  if (q != std::string::npos) rec.query = target.substr(q + 1);
  std::string content_type;
  for (const auto& [name, value] : req.headers) {
    if (is_synthetic_header(name)) continue;
    if (iequals(name, kHiddenContentType)) {
      rec.headers.emplace_back("Content-Type", value);
      // Set only for a request whose header was hidden, so the parts are parsed for
      // multipart/form-data and not for other bodies.
      content_type = value;
    } else if (iequals(name, "Content-Type") && req.has_header(kHiddenContentType)) {
      continue;
    } else {
      rec.headers.emplace_back(name, value);
    }
  }
  // Orders headers by name without regard to case, and keeps repeated headers in the order they
  // were read.
  std::stable_sort(rec.headers.begin(), rec.headers.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(
        a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
  });
  rec.body = std::move(body);
  rec.body_size = body_size;
  // Parses the stored body, so a body that was emptied for being over the limit yields no parts.
  if (!content_type.empty()) rec.parts = parse_parts(rec.body, content_type);
  return rec;
}

}  // namespace

// Where a header is repeated, this gives the first one in the sorted list.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

// The recorded query is kept as raw text; it is parsed afresh on each call by the server library's
// own parser. The name must match exactly, case included.
std::optional<std::string> RecordedRequest::query_param(std::string_view name) const {
  httplib::Params params;
  httplib::detail::parse_query_text(query, params);
  auto it = params.find(std::string(name));
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// ---- EventStream ----

struct EventStream::State {
  // Pushed data, or the end of a response when `end` is set.
  struct Item {
    std::string data;
    bool end = false;
  };

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  // Shared by the connections of one stream: an item is taken out by the connection that writes
  // it, so with two clients connected each item reaches just one of them. Items pushed before a
  // client connects wait here.
  std::deque<Item> queue;
  // Counts bytes queued, as `written` counts bytes handed on. An end item adds to neither.
  std::uint64_t pushed = 0;
  std::uint64_t written = 0;
  // A running total that does not go down, whereas `open` drops again when a response is over.
  int connections = 0;
  int open = 0;
  bool stopping = false;

  // One call of a connection's chunked content provider: writes the next item or ends the response.
  bool provide(httplib::DataSink& sink) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, kStreamWake, [&] { return stopping || !queue.empty(); });
    // Returning false without done() breaks the response off, so the client sees no proper end.
    if (stopping) return false;
    if (queue.empty()) return true;  // asked again after the wake interval
    Item item = std::move(queue.front());
    queue.pop_front();
    // The write can block on a slow client, so the lock is let go first; otherwise push() and the
    // waiting methods would block with it.
    lock.unlock();
    if (item.end) {
      sink.done();
      return true;
    }
    bool ok = sink.write(item.data.data(), item.data.size());
    lock.lock();
    // Counted even when the write failed, so wait_until_written() does not hang on bytes meant for
    // a client that has gone.
    written += item.data.size();
    cv.notify_all();
    return ok;
  }
};

EventStream::EventStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
EventStream::~EventStream() = default;

void EventStream::push(std::string_view data) {
  if (data.empty()) return;  // an empty chunk would end chunked encoding
  {
    // The queue and the byte count change under one lock; a waiter could otherwise see `written`
    // catch up while this data was still uncounted.
    std::lock_guard lock(state_->mu);
    state_->queue.push_back({std::string(data), false});
    state_->pushed += data.size();
  }
  state_->cv.notify_all();
}

void EventStream::push_line(std::string_view line) {
  std::string data(line);
  data += '\n';
  push(data);
}

// Frames the text as a server-sent event: {"a":1} goes out as `data: {"a":1}` and a blank line.
// The JSON has to be on one line, since only its first line gets the `data: ` prefix.
void EventStream::push_event(std::string_view json) {
  std::string data = "data: ";
  data += json;
  data += "\n\n";
  push(data);
}

// The end is queued behind the data already pushed, so that data goes out first. One call ends one
// connection, because the item is removed by whichever connection takes it.
void EventStream::close() {
  {
    std::lock_guard lock(state_->mu);
    state_->queue.push_back({std::string(), true});
  }
  state_->cv.notify_all();
}

int EventStream::connections() const {
  std::lock_guard lock(state_->mu);
  return state_->connections;
}

int EventStream::open_connections() const {
  std::lock_guard lock(state_->mu);
  return state_->open;
}

// `n` is compared with all connections since the stream was made, so to wait for a reconnect ask
// for 2, not 1.
bool EventStream::wait_for_connections(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->connections >= n; });
}

// True at once when nothing was pushed. It shows that the bytes were handed to the server's
// connection, not that the client has read them.
bool EventStream::wait_until_written(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->written >= state_->pushed; });
}

// ---- FakePeer ----

struct FakePeer::Impl {
  struct StreamRoute {
    std::shared_ptr<EventStream::State> state;
    Reply head;
  };
  using Target = std::variant<Handler, StreamRoute, Reply>;

  httplib::Server server;
  std::thread listener;
  std::string address;  // the one it listens on
  int port = -1;

  // Guards the routes, the log, the settings and the two stop flags. The condition variable serves
  // two kinds of waiter: tests waiting for a request to be logged and pause() waiting for a stop.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  // Keyed by method and path, without the query.
  std::map<std::pair<std::string, std::string>, Target> routes;
  std::vector<std::shared_ptr<EventStream::State>> streams;
  std::vector<RecordedRequest> log;
  std::optional<Handler> fallback;
  // Zero turns pacing off.
  std::size_t pace_step = 0;
  std::chrono::milliseconds pace_interval{0};
  std::size_t keep_limit = std::numeric_limits<std::size_t>::max();
  bool stopping = false;
  // Makes a repeated stop() return early, while `stopping` is the flag that waiters look at.
  bool stopped = false;

  // Waits `d` unless the peer stops first; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }

  // Reads the body through `reader` (when there is one), keeping it up to the limit and pacing if asked.
  std::pair<std::string, std::size_t> read_body(const httplib::Request& req,
                                                const httplib::ContentReader* reader) {
    // Without a reader the library has already read the body, so neither pacing nor the keep limit
    // applies.
    if (!reader) return {req.body, req.body.size()};
    std::size_t step, limit;
    std::chrono::milliseconds interval;
    {
      // The settings are copied so that the mutex is free during the read; pause() takes the same
      // mutex, and tests need it as well.
      std::lock_guard lock(mu);
      step = pace_step;
      interval = pace_interval;
      limit = keep_limit;
    }
    std::string body;
    std::size_t total = 0, since_pause = 0;
    (*reader)([&](const char* data, std::size_t size) {
      total += size;
      // A block is kept whole or dropped whole. With a limit of 10 and two blocks of 6, the second
      // is dropped, `total` reaches 12 and the check after the read empties the body, so a test
      // sees the complete body or none of it, plus the true size.
      if (body.size() + size <= limit) body.append(data, size);
      since_pause += size;
      if (step > 0 && since_pause >= step) {
        // Starts again from zero and does not carry the surplus: with a step of 100 and blocks of
        // 60, the pause comes after 120 bytes.
        since_pause = 0;
        // Returning false makes the library give up reading, so a stop does not wait for a slow
        // upload.
        if (!pause(interval)) return false;
      }
      return true;
    });
    if (total > limit) body.clear();
    return {std::move(body), total};
  }

  void serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    auto [body, body_size] = read_body(req, reader);
    RecordedRequest rec = record(req, std::move(body), body_size);
    // Holds a copy of the route, so the handler runs with the mutex free. It may call route() or
    // requests() on this peer, and a test may replace the route meanwhile.
    std::optional<Target> target;
    {
      std::lock_guard lock(mu);
      // Logged after the body is read and before the answer is made, so wait_for_requests() can
      // return while the client is still waiting for its reply. A request without a route is
      // logged too.
      log.push_back(rec);
      auto it = routes.find({rec.method, rec.path});
      if (it != routes.end()) {
        target = it->second;
      } else if (fallback) {
        target = *fallback;
      }
    }
    cv.notify_all();
    if (!target) {
      res.status = 404;
      res.set_content("no route", "text/plain");
      return;
    }
    if (auto* handler = std::get_if<Handler>(&*target)) {
      answer((*handler)(rec), res);
    } else if (auto* reply = std::get_if<Reply>(&*target)) {
      answer(*reply, res);
    } else {
      open_stream(std::get<StreamRoute>(*target), res);
    }
  }

  static void set_head(const Reply& reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  }

  void answer(const Reply& reply, httplib::Response& res) {
    // A stop during the delay answers 503 at once and does not wait out the rest.
    if (reply.delay.count() > 0 && !pause(reply.delay)) {
      res.status = 503;
      return;
    }
    set_head(reply, res);
    if (reply.cut) {
      // In this mode the chunks go out without pauses and `body` is not used.
      res.set_chunked_content_provider(reply.content_type,
                                       [chunks = reply.chunks](std::size_t, httplib::DataSink& sink) {
                                         for (const std::string& chunk : chunks) {
                                           if (!chunk.empty() && !sink.write(chunk.data(), chunk.size()))
                                             return false;
                                         }
                                         return false;  // ends the connection with the response unfinished
                                       });
    } else if (reply.chunks.empty()) {
      res.set_content(reply.body, reply.content_type);
    } else {
      // The library calls the provider again and again, once per chunk, so the position has to
      // outlive a call. It sits behind a shared pointer because the lambda's own captures are
      // const.
      auto next = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider(reply.content_type,
                                       [this, chunks = reply.chunks, interval = reply.chunk_interval, next](
                                           std::size_t, httplib::DataSink& sink) {
                                         if (*next == chunks.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         // The pause comes between chunks, not before the first:
                                         // three chunks with an interval of 100 ms take about 200
                                         // ms.
                                         if (*next > 0 && interval.count() > 0 && !pause(interval))
                                           return false;
                                         const std::string& chunk = chunks[(*next)++];
                                         // An empty chunk is skipped, as writing it would end the
                                         // chunked body, but its interval still passes.
                                         return chunk.empty() || sink.write(chunk.data(), chunk.size());
                                       });
    }
    // An empty type means the reply carries no Content-Type. This has to come after the content
    // calls above, which set that header themselves.
    if (reply.content_type.empty()) res.headers.erase("Content-Type");
  }

  void open_stream(const StreamRoute& route, httplib::Response& res) {
    const auto& state = route.state;
    {
      // Counted before the response starts, so wait_for_connections() can return slightly before
      // the client has the headers.
      std::lock_guard lock(state->mu);
      ++state->connections;
      ++state->open;
    }
    state->cv.notify_all();
    set_head(route.head, res);
    res.set_chunked_content_provider(
        route.head.content_type,
        [state](std::size_t, httplib::DataSink& sink) { return state->provide(sink); },
        [state](bool) {
          {
            // Runs when the library lets go of the response, however it ended. The lambda shares
            // ownership of the state, so this works even if the test has dropped its EventStream.
            std::lock_guard lock(state->mu);
            --state->open;
          }
          state->cv.notify_all();
        });
    if (route.head.content_type.empty()) res.headers.erase("Content-Type");
  }
};

FakePeer::FakePeer() : FakePeer(std::string("127.0.0.1")) {}

FakePeer::FakePeer(std::string address) : impl_(std::make_unique<Impl>()) {
  impl_->address = std::move(address);
  // A client that hangs up mid-answer must not kill the test program.
  std::signal(SIGPIPE, SIG_IGN);
  httplib::Server& server = impl_->server;
  // Held-open streams occupy a thread each.
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // Short, so stopping never waits long for an idle kept-alive connection.
  server.set_keep_alive_timeout(1);
  // The lambdas keep a pointer to the Impl and not to the FakePeer. The Impl stays at one address
  // until stop() has joined the server thread.
  Impl* impl = impl_.get();
  httplib::Server::Handler dispatch = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->serve(req, res, nullptr);
  };
  httplib::Server::HandlerWithContentReader dispatch_body =
      [impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        impl->serve(req, res, &reader);
      };
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // Renames the header on the server's own (non-const) request before the body is read.
    auto& headers = const_cast<httplib::Request&>(req).headers;
    for (auto it = headers.begin(); it != headers.end(); ++it) {
      if (iequals(it->first, "Content-Type") && it->second.rfind("multipart/form-data", 0) == 0) {
        // Copied first, because erase() destroys the element. The loop must then leave at once, as
        // `it` is no longer valid.
        std::string value = it->second;
        headers.erase(it);
        headers.emplace(kHiddenContentType, value);
        // A plain type in its place makes the library pass the body on as raw bytes.
        headers.emplace("Content-Type", "application/octet-stream");
        break;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A request with a body goes to the reader handlers; one without (no length) to the plain ones.
  server.Get(".*", dispatch);
  server.Post(".*", dispatch);
  server.Post(".*", dispatch_body);
  server.Put(".*", dispatch);
  server.Put(".*", dispatch_body);
  server.Patch(".*", dispatch);
  server.Patch(".*", dispatch_body);
  server.Delete(".*", dispatch);
  server.Delete(".*", dispatch_body);
  server.Options(".*", dispatch);

  // Binding happens here and not in the thread, so port() and the URLs are valid as soon as the
  // constructor returns.
  impl_->port = server.bind_to_any_port(impl_->address);
  if (impl_->port <= 0) {
    std::fprintf(stderr, "fake peer: cannot bind a port on %s\n", impl_->address.c_str());
    std::abort();
  }
  impl_->listener = std::thread([impl] { impl->server.listen_after_bind(); });
  // stop() only works once the accept loop runs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "fake peer: the server did not start\n");
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakePeer::~FakePeer() {
  // The thread must be joined before the Impl goes: destroying a joinable std::thread ends the
  // program.
  stop();
}

int FakePeer::port() const {
  return impl_->port;
}

std::string FakePeer::base_url(std::string_view host) const {
  return "http://" + std::string(host.empty() ? std::string_view(impl_->address) : host) + ":" +
         std::to_string(impl_->port);
}

std::string FakePeer::url(std::string_view path_and_query) const {
  return base_url() + std::string(path_and_query);
}

void FakePeer::route(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  // Replaces an earlier route for the same method and path, including a stream. This may be done
  // while the server runs; requests already being answered keep their copy of the old one.
  impl_->routes.insert_or_assign({std::move(method), std::move(path)}, std::move(reply));
}

void FakePeer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.insert_or_assign({std::move(method), std::move(path)}, std::move(handler));
}

void FakePeer::fallback(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

void FakePeer::pace_bodies(std::size_t step, std::chrono::milliseconds interval) {
  std::lock_guard lock(impl_->mu);
  impl_->pace_step = step;
  impl_->pace_interval = interval;
}

void FakePeer::keep_bodies_up_to(std::size_t limit) {
  std::lock_guard lock(impl_->mu);
  impl_->keep_limit = limit;
}

std::shared_ptr<EventStream> FakePeer::stream(std::string method, std::string path, Reply head) {
  auto state = std::make_shared<EventStream::State>();
  std::lock_guard lock(impl_->mu);
  // Read under the same lock that stop() uses to copy the list of streams, so a stream made during
  // a stop is either in that copy or starts out stopping.
  state->stopping = impl_->stopping;
  impl_->streams.push_back(state);
  impl_->routes.insert_or_assign({std::move(method), std::move(path)},
                                 Impl::StreamRoute{state, std::move(head)});
  return std::shared_ptr<EventStream>(new EventStream(state));
}

std::vector<RecordedRequest> FakePeer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::size_t FakePeer::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log.size();
}

bool FakePeer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  // Counts the entries now in the log, so clear_requests() starts the count again from zero.
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->log.size() >= n; });
}

void FakePeer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

void FakePeer::stop() {
  std::vector<std::shared_ptr<EventStream::State>> streams;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->stopping = true;
    // Copied so that no stream's mutex is taken while the peer's own is held.
    streams = impl_->streams;
  }
  impl_->cv.notify_all();
  for (auto& s : streams) {
    {
      std::lock_guard lock(s->mu);
      s->stopping = true;
    }
    s->cv.notify_all();
  }
  // Comes after the flags and wake-ups, because the server finishes its running handlers before
  // listen_after_bind() returns. A handler still waiting in pause() would hold up the join.
  impl_->server.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

}  // namespace qv::testing
