#include "qv/testing/fake_peer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace qv::testing {

namespace {

// How often a held-open stream wakes to look for data, a close or a stop when nobody signals it.
constexpr auto kStreamWake = std::chrono::milliseconds(50);

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// cpp-httplib adds these to the request headers; they were never sent.
bool is_synthetic_header(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

RecordedRequest record(const httplib::Request& req) {
  RecordedRequest rec;
  rec.method = req.method;
  const std::string& target = req.target;
  auto q = target.find('?');
  rec.path = target.substr(0, q);
  if (q != std::string::npos) rec.query = target.substr(q + 1);
  for (const auto& [name, value] : req.headers) {
    if (!is_synthetic_header(name)) rec.headers.emplace_back(name, value);
  }
  rec.body = req.body;
  for (const auto& [name, part] : req.files) {
    rec.parts.push_back(ReceivedPart{part.name, part.filename, part.content_type, part.content});
  }
  return rec;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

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
  std::deque<Item> queue;
  std::uint64_t pushed = 0;
  std::uint64_t written = 0;
  int connections = 0;
  int open = 0;
  bool stopping = false;

  // One call of a connection's chunked content provider: writes the next item or ends the response.
  bool provide(httplib::DataSink& sink) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, kStreamWake, [&] { return stopping || !queue.empty(); });
    if (stopping) return false;
    if (queue.empty()) return true;  // asked again after the wake interval
    Item item = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    if (item.end) {
      sink.done();
      return true;
    }
    bool ok = sink.write(item.data.data(), item.data.size());
    lock.lock();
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

void EventStream::push_event(std::string_view json) {
  std::string data = "data: ";
  data += json;
  data += "\n\n";
  push(data);
}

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

bool EventStream::wait_for_connections(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->connections >= n; });
}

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
  int port = -1;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<std::pair<std::string, std::string>, Target> routes;
  std::vector<std::shared_ptr<EventStream::State>> streams;
  std::vector<RecordedRequest> log;
  bool stopping = false;
  bool stopped = false;

  // Waits `d` unless the peer stops first; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec = record(req);
    std::optional<Target> target;
    {
      std::lock_guard lock(mu);
      log.push_back(rec);
      auto it = routes.find({rec.method, rec.path});
      if (it != routes.end()) target = it->second;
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
    if (reply.delay.count() > 0 && !pause(reply.delay)) {
      res.status = 503;
      return;
    }
    set_head(reply, res);
    if (reply.chunks.empty()) {
      res.set_content(reply.body, reply.content_type);
    } else {
      auto next = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider(reply.content_type,
                                       [this, chunks = reply.chunks, interval = reply.chunk_interval, next](
                                           std::size_t, httplib::DataSink& sink) {
                                         if (*next == chunks.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         if (*next > 0 && interval.count() > 0 && !pause(interval))
                                           return false;
                                         const std::string& chunk = chunks[(*next)++];
                                         return chunk.empty() || sink.write(chunk.data(), chunk.size());
                                       });
    }
    if (reply.content_type.empty()) res.headers.erase("Content-Type");
  }

  void open_stream(const StreamRoute& route, httplib::Response& res) {
    const auto& state = route.state;
    {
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
            std::lock_guard lock(state->mu);
            --state->open;
          }
          state->cv.notify_all();
        });
    if (route.head.content_type.empty()) res.headers.erase("Content-Type");
  }
};

FakePeer::FakePeer() : impl_(std::make_unique<Impl>()) {
  // A client that hangs up mid-answer must not kill the test program.
  std::signal(SIGPIPE, SIG_IGN);
  httplib::Server& server = impl_->server;
  // Held-open streams occupy a thread each.
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // Short, so stopping never waits long for an idle kept-alive connection.
  server.set_keep_alive_timeout(1);
  Impl* impl = impl_.get();
  httplib::Server::Handler dispatch = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->serve(req, res);
  };
  server.Get(".*", dispatch);
  server.Post(".*", dispatch);
  server.Put(".*", dispatch);
  server.Patch(".*", dispatch);
  server.Delete(".*", dispatch);
  server.Options(".*", dispatch);

  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) {
    std::fprintf(stderr, "fake peer: cannot bind a loopback port\n");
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
  stop();
}

int FakePeer::port() const {
  return impl_->port;
}

std::string FakePeer::base_url(std::string_view host) const {
  return "http://" + std::string(host) + ":" + std::to_string(impl_->port);
}

std::string FakePeer::url(std::string_view path_and_query) const {
  return base_url() + std::string(path_and_query);
}

void FakePeer::route(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.insert_or_assign({std::move(method), std::move(path)}, std::move(reply));
}

void FakePeer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.insert_or_assign({std::move(method), std::move(path)}, std::move(handler));
}

std::shared_ptr<EventStream> FakePeer::stream(std::string method, std::string path, Reply head) {
  auto state = std::make_shared<EventStream::State>();
  std::lock_guard lock(impl_->mu);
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
  impl_->server.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

}  // namespace qv::testing
