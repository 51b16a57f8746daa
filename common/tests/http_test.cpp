/*
 * Drives the HTTP client of qv/http.h against an in-process fake peer on loopback and checks both
 * ends: the result the caller gets and the request the peer recorded. The first tests call the
 * blocking functions perform, stream_lines and upload directly; the later ones go through Client,
 * whose callbacks are run by a scheduler that the test pumps on its own thread. Replies are
 * scripted on the peer before the request is sent, with chunk cuts, delays or streams left open to
 * provoke one behaviour at a time. An HTTP status, even a refusal, counts as a result, while Error
 * kinds stand for transfers that could not be completed or were stopped.
 */
#include "qv/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <unistd.h>

#include "qv/manual_scheduler.h"
#include "qv/testing/fake_peer.h"

namespace qv::http {
namespace {

using qv::testing::FakePeer;
using qv::testing::RecordedRequest;
using qv::testing::Reply;
using ::testing::HasSubstr;
using ::testing::Not;

// An upper bound for waits that end as soon as their condition holds, so a passing test does not
// spend this long. It only decides how long a broken one takes to fail.
constexpr auto kWait = std::chrono::milliseconds(10000);

// Gives requests finite timeouts, so a transfer that hangs ends as an error instead of blocking
// the test run. Tests about timing replace idle_timeout with 1 s; the body limit and the minimum
// rate stay at Request's own defaults unless a test sets them.
Request make_request(std::string url, std::string method = "GET") {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.connect_timeout = std::chrono::seconds(5);
  r.idle_timeout = std::chrono::seconds(10);
  return r;
}

// The same seed gives the same bytes on each run, because the standard fixes the output of
// mt19937. Keeping the low 8 bits of each draw yields the full range 0 to 255, so NUL, CR and LF
// turn up inside the content as well.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

class HttpTest : public ::testing::Test {
 protected:
  // The last argument of setenv makes it replace a value that is already there. The variable is
  // not restored afterwards, so it stays set for later tests in the same process.
  void SetUp() override {
    // Loopback only: a proxy from the environment must not get in the way.
    setenv("no_proxy", "*", 1);
  }
  void TearDown() override {
    for (const auto& f : temp_files_) std::filesystem::remove(f);
  }

  // The process id keeps test processes running side by side apart, and the number of files made
  // so far keeps files within one test apart: the first ends in _0.bin, the second in _1.bin. The
  // path is recorded so that TearDown deletes the file even when an assertion ended the test
  // early.
  std::filesystem::path temp_file(const std::string& content) {
    auto path = std::filesystem::temp_directory_path() / ("qv_http_test_" + std::to_string(::getpid()) + "_" +
                                                          std::to_string(temp_files_.size()) + ".bin");
    // The stream is a temporary, destroyed at the end of this statement, so the content is flushed
    // and the file closed before the path is handed out.
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    temp_files_.push_back(path);
    return path;
  }

  // GoogleTest builds a new fixture for each test, so the peer's request log starts empty. The
  // checks for an exact number of requests depend on that.
  FakePeer peer_;
  std::vector<std::filesystem::path> temp_files_;
};

TEST_F(HttpTest, PerformReturnsStatusHeadersAndBody) {
  // The body holds a CRLF and a non-ASCII letter to show that it comes back byte for byte.
  // X-Answer is sent twice, and the lookup below, in another letter case, must return the first
  // value, 42.
  peer_.route(
      "GET", "/hello",
      Reply{.status = 201, .body = "olá\r\nmundo", .headers = {{"X-Answer", "42"}, {"X-Answer", "43"}}});
  auto result = perform(make_request(peer_.url("/hello?a=1&b=%20x")));
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, "olá\r\nmundo");
  EXPECT_EQ(result->header("x-answer"), "42");
  EXPECT_EQ(result->header("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(result->header("X-Missing"), std::nullopt);

  auto log = peer_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/hello");
  // The query reaches the peer exactly as written: %20 is neither decoded nor encoded a second
  // time.
  EXPECT_EQ(log[0].query, "a=1&b=%20x");
}

TEST_F(HttpTest, NonSuccessStatusIsAResponseNotAnError) {
  // No route is registered for this path, so the peer answers 404 by itself.
  auto result = perform(make_request(peer_.url("/nowhere")));
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->status, 404);
}

TEST_F(HttpTest, BodyLimitRefusesALargerBodyButTakesOneAtTheLimit) {
  // Sent in chunks without a length, so the limit must hold while bytes arrive, not from a header.
  peer_.route("GET", "/big", Reply{.chunks = {std::string(600, 'a'), std::string(600, 'b')}});
  auto request = make_request(peer_.url("/big"));
  // The two chunks add up to 600 + 600 = 1200 bytes, exactly the limit, so the limit is inclusive.
  // With 1199 below, the same answer is one byte too long and the call must fail instead of
  // returning a shortened body.
  request.max_body_bytes = 1200;
  auto at_limit = perform(request);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().message;
  EXPECT_EQ(at_limit->body.size(), 1200u);

  request.max_body_bytes = 1199;
  auto over = perform(request);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, Error::Kind::too_large);
}

// One request to send and what the peer must see. A want_content_type of nullopt means that the
// header must be absent, which catches a client that adds a default type of its own to a body.
struct SendCase {
  const char* name;
  std::string method;
  std::string body;
  std::vector<Header> headers;
  std::optional<std::string> want_content_type;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const SendCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpSendTest : public HttpTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(HttpSendTest, MethodHeadersAndBodyArriveAsSent) {
  const SendCase& c = GetParam();
  peer_.route(c.method, "/items", Reply{.body = "done"});
  Request request = make_request(peer_.url("/items"), c.method);
  request.body = c.body;
  request.headers = c.headers;
  auto result = perform(request);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->status, 200);

  auto log = peer_.requests();
  ASSERT_EQ(log.size(), 1u);
  const RecordedRequest& got = log[0];
  EXPECT_EQ(got.method, c.method);
  EXPECT_EQ(got.body, c.body);
  // Only the headers the case lists are compared, so others that the client adds on its own do not
  // matter. Content-Type is the exception and is checked on its own, present or absent.
  for (const Header& h : c.headers) EXPECT_EQ(got.header(h.name), h.value) << h.name;
  EXPECT_EQ(got.header("Content-Type"), c.want_content_type);
}

// The binary body is built with an explicit length of 4, since a plain literal would end at its
// NUL and send just "a". Three of the cases set no Content-Type and expect none, with a body and
// without one.
INSTANTIATE_TEST_SUITE_P(
    Methods, HttpSendTest,
    ::testing::Values(
        SendCase{"post_json",
                 "POST",
                 R"({"prompt":"oi"})",
                 {{"Content-Type", "application/json"}, {"Authorization", "Bearer abc"}, {"Accept", "*/*"}},
                 "application/json"},
        SendCase{
            "put_binary_without_type", "PUT", std::string("a\0b\xff", 4), {{"X-Request", "2"}}, std::nullopt},
        SendCase{"patch", "PATCH", "x=1", {{"Content-Type", "text/plain"}}, "text/plain"},
        SendCase{"delete_without_body", "DELETE", "", {{"X-Request", "1"}}, std::nullopt},
        SendCase{"post_without_body", "POST", "", {}, std::nullopt}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

TEST_F(HttpTest, StreamLinesDeliversLinesCutAcrossChunks) {
  // The cuts fall inside line endings. The \r that ends the first chunk and the \n that opens the
  // second are one ending, so no empty line appears between a and b. After ": c" a lone \r ends
  // the line, and the \r\n that follows ends an empty one. "last" has no ending at all and is
  // delivered when the body is over.
  peer_.route("GET", "/events",
              Reply{.content_type = "text/event-stream",
                    .chunks = {"data: a\r", "\ndata: b", "\n\n: c\r", "\r\nlast"},
                    .chunk_interval = std::chrono::milliseconds(20)});
  std::vector<std::string> lines;
  long head_status = 0;
  // Starts at a value other than 0, so the check below also fails if the head callback never runs.
  std::size_t lines_at_head = 99;
  auto result = stream_lines(
      make_request(peer_.url("/events")),
      [&](const Response& head) {
        head_status = head.status;
        lines_at_head = lines.size();
        return true;
      },
      [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->header("Content-Type"), "text/event-stream");
  // The bytes went to the line callback, so the returned response carries only the status and the
  // headers.
  EXPECT_TRUE(result->body.empty());
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(lines_at_head, 0u);
  EXPECT_EQ(lines, (std::vector<std::string>{"data: a", "data: b", "", ": c", "", "last"}));
}

TEST_F(HttpTest, StreamLinesStopsAtARefusedHeadEvenOnAnOpenStream) {
  // The stream is never closed by the peer. A client that waited for its end after refusing the
  // head would run into the 10 s idle timeout and return an error, so the successful result shows
  // that it stopped at the head.
  auto events = peer_.stream("GET", "/events", Reply{.status = 403, .content_type = "text/event-stream"});
  // Queued before the request is made, so there is a line that could be delivered and the count of
  // 0 means something.
  events->push_line("data: never");
  int lines = 0;
  auto result = stream_lines(
      make_request(peer_.url("/events")), [](const Response& head) { return head.status == 200; },
      [&](std::string_view) { ++lines; });
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->status, 403);
  EXPECT_EQ(lines, 0);
}

TEST_F(HttpTest, IdleTimeoutEndsAStalledAnswer) {
  // The peer holds its answer back for 3 s while the request allows 1 s of silence, so the timeout
  // strikes before a single byte of the answer arrives.
  peer_.route("GET", "/slow", Reply{.body = "late", .delay = std::chrono::milliseconds(3000)});
  // The query carries a marker so that the error text can be checked both ways: it must name the
  // path and must not contain the marker.
  Request request = make_request(peer_.url("/slow?token=SECRET"));
  request.idle_timeout = std::chrono::seconds(1);
  auto result = perform(request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, Error::Kind::timeout);
  EXPECT_THAT(result.error().message, HasSubstr("/slow"));
  EXPECT_THAT(result.error().message, Not(HasSubstr("SECRET")));
}

TEST_F(HttpTest, IdleTimeoutEndsASilentOpenStream) {
  // The stream stays open after its one line, so the timeout has to count from the last byte
  // received and not merely guard the wait for the head.
  auto events = peer_.stream("GET", "/events");
  events->push_line("data: 1");
  Request request = make_request(peer_.url("/events"));
  request.idle_timeout = std::chrono::seconds(1);
  std::vector<std::string> lines;
  // A null head callback accepts the answer whatever its status. The line delivered before the
  // silence stays delivered although the call as a whole fails.
  auto result = stream_lines(request, nullptr, [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, Error::Kind::timeout);
  EXPECT_EQ(lines, (std::vector<std::string>{"data: 1"}));
}

TEST_F(HttpTest, IdleTimeoutIsNotATotalTimeout) {
  // Five pieces 400 ms apart: 1.6 s in all, never 1 s without a byte.
  peer_.route("GET", "/steady",
              Reply{.chunks = {"t1\n", "t2\n", "t3\n", "t4\n", "t5\n"},
                    .chunk_interval = std::chrono::milliseconds(400)});
  Request request = make_request(peer_.url("/steady"));
  request.idle_timeout = std::chrono::seconds(1);
  std::vector<std::string> lines;
  auto result = stream_lines(request, nullptr, [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(lines, (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5"}));
}

TEST_F(HttpTest, MinRateEndsATrickleThatIdleTimeoutLetsThrough) {
  // One byte every 100 ms for 6 s: never idle for the 10 s idle timeout, far below 1,000 bytes in 500 ms.
  peer_.route(
      "GET", "/trickle",
      Reply{.chunks = std::vector<std::string>(60, "x"), .chunk_interval = std::chrono::milliseconds(100)});
  // Two pieces of 2,000 bytes 300 ms apart: each full window moves enough.
  peer_.route("GET", "/steady",
              Reply{.chunks = {std::string(2000, 'a'), std::string(2000, 'b')},
                    .chunk_interval = std::chrono::milliseconds(300)});
  // A row of the table below. ends_too_slow selects between two sets of checks: an error with its
  // text, or a complete body of 4000 bytes.
  struct Case {
    const char* name;
    const char* path;
    MinRate min_rate;
    bool ends_too_slow;
  };
  const Case cases[] = {
      {"trickle below the rate", "/trickle", {1000, std::chrono::milliseconds(500)}, true},
      {"steady above the rate", "/steady", {1000, std::chrono::milliseconds(500)}, false},
      {"a window longer than the transfer is never judged",
       "/steady",
       {1'000'000, std::chrono::seconds(5)},
       false},
  };
  // The trickle moves about 5 bytes in a window of 500 ms, far short of 1000. In the last case
  // 4000 bytes can never reach 1,000,000, but the transfer is over after about 300 ms, before its
  // first 5 s window closes, so it must succeed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request = make_request(peer_.url(std::string(c.path) + "?token=SECRET"));
    request.min_rate = c.min_rate;
    auto result = perform(request);
    if (c.ends_too_slow) {
      ASSERT_FALSE(result.ok());
      // A transfer that is too slow reports the same kind as one that is idle. The text, which
      // names the byte count and the window in milliseconds, is what tells the two apart.
      EXPECT_EQ(result.error().kind, Error::Kind::timeout);
      EXPECT_THAT(result.error().message, HasSubstr("fewer than 1000 bytes moved in 500 ms"));
      EXPECT_THAT(result.error().message, Not(HasSubstr("SECRET")));
    } else {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(result->body.size(), 4000u);
    }
  }
}

TEST_F(HttpTest, CancelFromAnotherThreadEndsAnOpenStreamPromptly) {
  auto events = peer_.stream("GET", "/events");
  events->push_event(R"({"type":"text_delta","text":"oi"})");
  auto cancel = std::make_shared<CancelToken>();
  std::promise<void> first_line;
  bool signalled = false;
  // The future from std::async blocks in its destructor until the transfer has ended. It is
  // declared after the token, the promise and the flag that the thread uses, so these outlive the
  // thread even when an assertion leaves the test early.
  auto transfer = std::async(std::launch::async, [&] {
    return stream_lines(
        make_request(peer_.url("/events")), nullptr,
        [&](std::string_view) {
          // Setting a promise twice throws, so only the first line may signal. The flag needs no
          // lock because only the transfer's thread touches it.
          if (!signalled) first_line.set_value();
          signalled = true;
        },
        cancel);
  });
  // Waiting for a line proves that the stream is open and being read when the cancel comes.
  // Cancelling earlier would test a transfer that had not begun.
  ASSERT_EQ(first_line.get_future().wait_for(kWait), std::future_status::ready);
  cancel->cancel();
  // The limit of 5 s is shorter than the request's idle timeout of 10 s, so a cancel that is
  // noticed only when the stream times out fails here.
  ASSERT_EQ(transfer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto result = transfer.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, Error::Kind::cancelled);
}

TEST_F(HttpTest, UploadStreamsFilesAsMultipartWithProgressToTheTotal) {
  peer_.route("POST", "/upload", Reply{.body = "stored"});
  // That is 3,145,851 bytes; the odd 123 keep the size from being a multiple of a round buffer
  // size, so the last read of the file is a partial one.
  const std::string big = random_bytes(3 * 1024 * 1024 + 123, 7);
  const std::string small = random_bytes(1000, 8);
  auto big_path = temp_file(big);
  auto small_path = temp_file(small);
  // Each part leaves out something different. The first has inline data and so no file name, the
  // second has a file but no type and gets application/octet-stream, and the third has no file
  // name and takes the last component of its path.
  std::vector<FormPart> parts{
      FormPart{.name = "note", .data = "olá"},
      FormPart{.name = "upload", .filename = "foto.bin", .file = big_path},
      FormPart{.name = "zimage", .content_type = "image/png", .file = small_path},
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  auto result = upload(make_request(peer_.url("/upload"), "POST"), parts,
                       [&](std::uint64_t sent, std::uint64_t total) { progress.emplace_back(sent, total); });
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->body, "stored");

  auto log = peer_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0].header("Content-Type").value_or(""), HasSubstr("multipart/form-data; boundary="));
  ASSERT_EQ(log[0].parts.size(), 3u);
  const auto& note = log[0].parts[0];
  EXPECT_EQ(note.name, "note");
  EXPECT_EQ(note.content, "olá");
  EXPECT_EQ(note.filename, "");
  const auto& file = log[0].parts[1];
  EXPECT_EQ(file.name, "upload");
  EXPECT_EQ(file.filename, "foto.bin");
  EXPECT_EQ(file.content_type, "application/octet-stream");
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of random bytes on a
  // failure.
  EXPECT_TRUE(file.content == big);
  const auto& image = log[0].parts[2];
  EXPECT_EQ(image.filename, small_path.filename().string());
  EXPECT_EQ(image.content_type, "image/png");
  EXPECT_TRUE(image.content == small);

  ASSERT_FALSE(progress.empty());
  // Repeated values are allowed, but the count of bytes sent must never go back.
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);
  // The total covers the whole multipart body, with its boundaries and part headers, so it is
  // larger than the two files together. The last report must reach that same total.
  EXPECT_GT(progress.back().second, big.size() + small.size());
  EXPECT_EQ(progress.back().first, progress.back().second);
}

// One redirect and what must come of it. The location is a function because the peers' ports are
// known only once they are running, while the table is built before that.
struct RedirectCase {
  const char* name;
  int status;
  // Location, given this peer and another one.
  std::function<std::string(const FakePeer& self, const FakePeer& other)> location;
  std::string method;
  std::string body;
  bool follow;
  // Method and body the target sees when the redirect is followed; nullopt when it must not be.
  std::optional<std::pair<std::string, std::string>> want_at_target;
};

void PrintTo(const RedirectCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpRedirectTest : public HttpTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(HttpRedirectTest, FollowsOnlyWithinTheOrigin) {
  const RedirectCase& c = GetParam();
  FakePeer other;
  // Both peers serve the target for the three methods in the table. A redirect followed with the
  // wrong method then shows up in the recorded request instead of as a 404, and one followed to
  // the wrong place shows up in the other peer's count.
  for (const char* m : {"GET", "POST", "PUT"}) {
    peer_.route(m, "/target", Reply{.body = "target"});
    other.route(m, "/target", Reply{.body = "elsewhere"});
  }
  peer_.route(
      c.method, "/from",
      Reply{.status = c.status, .body = "moved", .headers = {{"Location", c.location(peer_, other)}}});
  Request request = make_request(peer_.url("/from"), c.method);
  request.body = c.body;
  // Sent only along with a body, so that the check further down can tell whether the header is
  // dropped together with the body it described.
  if (!c.body.empty()) request.headers.push_back({"Content-Type", "text/plain"});
  request.follow_redirects = c.follow;
  auto result = perform(request);
  ASSERT_TRUE(result.ok()) << result.error().message;

  auto log = peer_.requests();
  // Holds for each case: the second peer is only ever named in redirects that must not be
  // followed.
  EXPECT_EQ(other.request_count(), 0u);
  if (c.want_at_target) {
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "target");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].path, "/target");
    EXPECT_EQ(log[1].method, c.want_at_target->first);
    EXPECT_EQ(log[1].body, c.want_at_target->second);
    // An empty expected body means the redirect turned the request into a bare GET. A Content-Type
    // left over from the original POST would describe a body that is no longer there.
    if (c.want_at_target->second.empty()) {
      EXPECT_EQ(log[1].header("Content-Type"), std::nullopt);
    }
  } else {
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->body, "moved");
    // A redirect that is not followed is handed back whole, with its status, body and Location, so
    // the caller can decide what to do with it.
    EXPECT_EQ(result->header("Location"), c.location(peer_, other));
    EXPECT_EQ(log.size(), 1u);
  }
}

using Target = std::optional<std::pair<std::string, std::string>>;
// Has no host or port, so it resolves against the URL of the request and stays within the origin.
const auto kRelative = [](const FakePeer&, const FakePeer&) { return std::string("/target"); };

INSTANTIATE_TEST_SUITE_P(
    Redirects, HttpRedirectTest,
    ::testing::Values(
        RedirectCase{"relative_302", 302, kRelative, "GET", "", true, Target{{"GET", ""}}},
        RedirectCase{"absolute_same_origin_301", 301,
                     [](const FakePeer& self, const FakePeer&) { return self.url("/target"); }, "GET", "",
                     true, Target{{"GET", ""}}},
        RedirectCase{"307_keeps_post_and_body", 307, kRelative, "POST", "payload", true,
                     Target{{"POST", "payload"}}},
        RedirectCase{"308_keeps_put", 308, kRelative, "PUT", "payload", true, Target{{"PUT", "payload"}}},
        RedirectCase{"303_turns_post_into_get", 303, kRelative, "POST", "payload", true, Target{{"GET", ""}}},
        RedirectCase{"302_after_post_becomes_get", 302, kRelative, "POST", "payload", true,
                     Target{{"GET", ""}}},
        RedirectCase{
            "other_host_same_port", 302,
            [](const FakePeer& self, const FakePeer&) { return self.base_url("localhost") + "/target"; },
            "GET", "", true, std::nullopt},
        RedirectCase{"other_port", 302,
                     [](const FakePeer&, const FakePeer& other) { return other.url("/target"); }, "GET", "",
                     true, std::nullopt},
        RedirectCase{"upgrade_to_another_port", 302,
                     [](const FakePeer&, const FakePeer& other) {
                       // Going from http to https is allowed only on the same port or on the
                       // standard one, and the second peer's port is neither.
                       return "https://127.0.0.1:" + std::to_string(other.port()) + "/target";
                     },
                     "GET", "", true, std::nullopt},
        RedirectCase{"upgrade_to_another_host", 302,
                     [](const FakePeer& self, const FakePeer&) {
                       // The port is the request's own, but the host is spelled differently, so
                       // the upgrade must not be followed. If it were, the plain http peer would
                       // fail the TLS handshake and the call would return an error instead of the
                       // 302.
                       return "https://localhost:" + std::to_string(self.port()) + "/target";
                     },
                     "GET", "", true, std::nullopt},
        RedirectCase{"not_followed_when_off", 302, kRelative, "GET", "", false, std::nullopt}),
    [](const ::testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.name); });

// A server that sends its http address on to https is followed there on the same host (same port, or the
// standard one). The fake peer speaks plain http, so a followed hop ends in a TLS or connect failure
// instead of handing back the redirect itself.
TEST_F(HttpTest, RedirectFromHttpToHttpsOnTheSameHostIsFollowed) {
  // The first target leads back to the peer's own port, where something answers but not in TLS.
  // The second has no port and so means 443, where usually nothing listens on a test machine.
  const std::string targets[] = {"https://127.0.0.1:" + std::to_string(peer_.port()) + "/target",
                                 "https://127.0.0.1/target"};
  for (const std::string& target : targets) {
    peer_.route("GET", "/from", Reply{.status = 301, .body = "moved", .headers = {{"Location", target}}});
    auto result = perform(make_request(peer_.url("/from")));
    ASSERT_FALSE(result.ok()) << target << " was not followed";
    // Either kind proves that the hop was attempted; which one comes up depends on whether
    // something listens on the target port.
    EXPECT_TRUE(result.error().kind == Error::Kind::tls || result.error().kind == Error::Kind::connect)
        << result.error().message;
    // The text must name the https address, the hop that failed, and not the http address the call
    // started from.
    EXPECT_THAT(result.error().message, HasSubstr("https://127.0.0.1"));
  }
}

TEST_F(HttpTest, ConnectFailureToAClosedPort) {
  int port;
  {
    // The peer lives just long enough to be given a port. Once it is destroyed, nothing of this
    // test listens there and a connection is refused.
    FakePeer closed;
    port = closed.port();
  }
  auto result = perform(make_request("http://127.0.0.1:" + std::to_string(port) + "/x"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, Error::Kind::connect);
  EXPECT_THAT(result.error().message, HasSubstr("127.0.0.1"));
}

// One way for a call to fail. The case performs the call itself, because the failures need
// different requests, an upload or a token that is already cancelled. `missing` is a path at which
// no file exists.
struct FailureCase {
  const char* name;
  Error::Kind kind;
  // Builds and runs a failing call whose URL carries "?token=SECRET#frag".
  std::function<Result<Response, Error>(FakePeer& peer, const std::filesystem::path& missing)> run;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpFailureTest : public HttpTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HttpFailureTest, ErrorTextNamesThePlaceButNeverTheQuery) {
  const FailureCase& c = GetParam();
  // This route redirects to itself and is used by the redirect loop case. Its Location carries the
  // marked query too, so an error text that quoted the last hop would be caught as well.
  peer_.route("GET", "/loop", Reply{.status = 302, .headers = {{"Location", "/loop?token=SECRET#frag"}}});
  auto result = c.run(peer_, std::filesystem::temp_directory_path() / "qv_http_test_missing_file");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, c.kind);
  EXPECT_FALSE(result.error().message.empty());
  EXPECT_THAT(result.error().message, Not(HasSubstr("SECRET")));
  // The parameter's name and the fragment must be gone too, not just the value.
  EXPECT_THAT(result.error().message, Not(HasSubstr("token")));
  EXPECT_THAT(result.error().message, Not(HasSubstr("frag")));
}

// Appended after the path, as in "/x?token=SECRET#frag", so each failing URL has both a query and
// a fragment to leak.
const std::string kSecret = "?token=SECRET#frag";

INSTANTIATE_TEST_SUITE_P(
    Failures, HttpFailureTest,
    ::testing::Values(FailureCase{"connect", Error::Kind::connect,
                                  [](FakePeer&, const std::filesystem::path&) {
                                    int port;
                                    {
                                      FakePeer closed;
                                      port = closed.port();
                                    }
                                    return perform(make_request("http://127.0.0.1:" + std::to_string(port) +
                                                                "/x" + kSecret));
                                  }},
                      FailureCase{"unsupported_scheme", Error::Kind::invalid_request,
                                  [](FakePeer&, const std::filesystem::path&) {
                                    return perform(make_request("ftp://127.0.0.1/x" + kSecret));
                                  }},
                      FailureCase{"malformed_url", Error::Kind::invalid_request,
                                  [](FakePeer&, const std::filesystem::path&) {
                                    // The bracket of the IPv6 address is never closed, so the URL
                                    // cannot be split into its parts. The error text must still
                                    // leave out the query.
                                    return perform(make_request("http://[::1/x" + kSecret));
                                  }},
                      FailureCase{"bad_method", Error::Kind::invalid_request,
                                  [](FakePeer& peer, const std::filesystem::path&) {
                                    // A space inside the method would break up the request line,
                                    // so the call is refused as invalid.
                                    return perform(make_request(peer.url("/x" + kSecret), "GE T"));
                                  }},
                      FailureCase{"header_injection", Error::Kind::invalid_request,
                                  [](FakePeer& peer, const std::filesystem::path&) {
                                    Request r = make_request(peer.url("/x" + kSecret));
                                    // Sent as it stands, the CRLF would end this header and make
                                    // X-B a header of its own.
                                    r.headers.push_back({"X-A", "1\r\nX-B: 2"});
                                    return perform(r);
                                  }},
                      FailureCase{"cancelled", Error::Kind::cancelled,
                                  [](FakePeer& peer, const std::filesystem::path&) {
                                    auto cancel = std::make_shared<CancelToken>();
                                    // Cancelled before the call starts, so the token's state has
                                    // to be looked at and not only a change to it during the
                                    // transfer.
                                    cancel->cancel();
                                    return perform(make_request(peer.url("/x" + kSecret)), cancel);
                                  }},
                      FailureCase{"redirect_loop", Error::Kind::redirect,
                                  [](FakePeer& peer, const std::filesystem::path&) {
                                    return perform(make_request(peer.url("/loop" + kSecret)));
                                  }},
                      FailureCase{"missing_upload_file", Error::Kind::file,
                                  [](FakePeer& peer, const std::filesystem::path& missing) {
                                    auto r = upload(make_request(peer.url("/up" + kSecret), "POST"),
                                                    {FormPart{.name = "f", .file = missing}}, nullptr);
                                    // The missing file must be discovered before anything is sent:
                                    // the peer may not see even the start of an upload that cannot
                                    // be finished.
                                    EXPECT_EQ(peer.request_count(), 0u);
                                    return r;
                                  }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(RedactUrl, DropsQueryFragmentAndCredentials) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://vesk.example/admin/api/x", "https://vesk.example/admin/api/x"},
      {"https://vesk.example/c/1/stream?token=abc", "https://vesk.example/c/1/stream"},
      {"https://vesk.example/p#access_token=abc", "https://vesk.example/p"},
      {"https://vesk.example/p?a=1#f", "https://vesk.example/p"},
      {"https://user:pw@vesk.example:8443/p?a", "https://vesk.example:8443/p"},
      {"http://host?x=@y", "http://host"},
      {"no scheme?q=1", "no scheme"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url(c.in), c.want) << c.in;
}

// ---- The asynchronous client ----

// Counts posts so a test can wait until a worker has handed something to the scheduler.
class CountingScheduler final : public Scheduler {
 public:
  TimePoint now() const override { return inner_.now(); }
  // The task is handed on before it is counted, so a waiter that sees n posts can rely on n tasks
  // having reached the inner scheduler. Workers call this from their own threads and the mutex
  // covers only the count, so the inner scheduler has to cope with concurrent posts itself.
  void post(std::function<void()> task) override {
    inner_.post(std::move(task));
    {
      std::lock_guard lock(mu_);
      ++posts_;
    }
    cv_.notify_all();
  }
  // Delayed tasks are passed on without being counted; wait_for_posts sees only immediate ones.
  TaskId post_after(Duration d, std::function<void()> task) override {
    return inner_.post_after(d, std::move(task));
  }
  bool cancel(TaskId id) override { return inner_.cancel(id); }

  // The condition is tested under the mutex before sleeping, so posts made before this call count
  // too. Returns false when fewer than n have come within the limit.
  bool wait_for_posts(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return posts_ >= n; });
  }
  // Lets a test run the queued tasks itself, at a moment of its choosing; waiting for posts does
  // not run them.
  ManualScheduler& inner() { return inner_; }

 private:
  ManualScheduler inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  int posts_ = 0;
};

TEST_F(HttpTest, ClientDeliversTheResultOnTheSchedulerThread) {
  peer_.route("GET", "/hello", Reply{.body = "hi"});
  // Declared before the client, here and in the tests below, so that the client is destroyed first
  // and does not outlive the scheduler it refers to.
  ManualScheduler scheduler;
  Client client(scheduler);
  std::optional<Result<Response, Error>> got;
  std::thread::id ran_on;
  client.send(make_request(peer_.url("/hello")), [&](Result<Response, Error> r) {
    ran_on = std::this_thread::get_id();
    got.emplace(std::move(r));
  });
  // Runs the tasks that the client's worker has posted, on this thread, until the callback has
  // stored a result. The thread check below fails if the worker calls the callback directly.
  ASSERT_TRUE(scheduler.run_until([&] { return got.has_value(); }, kWait));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  ASSERT_TRUE(got->ok()) << got->error().message;
  EXPECT_EQ((*got)->body, "hi");
}

TEST_F(HttpTest, ClientStreamsHeadLinesAndDoneInOrderOnTheSchedulerThread) {
  auto events = peer_.stream("GET", "/events");
  // With the pieces that follow, the body holds "data: 2\r" and "\n\nda" and "ta: 3". The split
  // \r\n counts as one ending and the second \n gives the empty line; "da" and "ta: 3" join into
  // one line that has no ending and is delivered when the stream closes.
  events->push_line("data: 1");
  events->push("data: 2\r");
  events->push("\n\nda");
  events->push("ta: 3");
  events->close();
  ManualScheduler scheduler;
  Client client(scheduler);
  std::vector<std::string> seen;
  bool done = false;
  std::set<std::thread::id> threads;
  client.stream(
      make_request(peer_.url("/events")),
      [&](const Response& head) {
        threads.insert(std::this_thread::get_id());
        seen.push_back("head " + std::to_string(head.status));
        return true;
      },
      [&](std::string line) {
        // The line arrives as a std::string, where stream_lines passes a view: it crosses from the
        // worker to this thread and must own its characters.
        threads.insert(std::this_thread::get_id());
        seen.push_back("line " + line);
      },
      [&](Result<Response, Error> r) {
        threads.insert(std::this_thread::get_id());
        seen.push_back(r.ok() ? "done " + std::to_string(r->status) : "failed " + r.error().message);
        done = true;
      });
  ASSERT_TRUE(scheduler.run_until([&] { return done; }, kWait));
  // One vector records the three callbacks, so this checks their order relative to each other as
  // well as their content.
  EXPECT_EQ(seen, (std::vector<std::string>{"head 200", "line data: 1", "line data: 2", "line ",
                                            "line data: 3", "done 200"}));
  EXPECT_EQ(threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
}

TEST_F(HttpTest, ClientRefusedHeadEndsTheStreamWithTheHead) {
  auto events = peer_.stream("GET", "/events", Reply{.status = 401, .content_type = "text/event-stream"});
  // The line is there before the client connects. The decision about the head is made on the
  // scheduler's thread, so the worker must not let a line through before that answer is in.
  events->push_line("data: secret");
  ManualScheduler scheduler;
  Client client(scheduler);
  int lines = 0;
  std::optional<Result<Response, Error>> got;
  client.stream(
      make_request(peer_.url("/events")), [](const Response& head) { return head.status == 200; },
      [&](std::string) { ++lines; }, [&](Result<Response, Error> r) { got.emplace(std::move(r)); });
  ASSERT_TRUE(scheduler.run_until([&] { return got.has_value(); }, kWait));
  ASSERT_TRUE(got->ok()) << got->error().message;
  EXPECT_EQ((*got)->status, 401);
  EXPECT_EQ(lines, 0);
}

TEST_F(HttpTest, ClientCancelEndsAnOpenStream) {
  auto events = peer_.stream("GET", "/events");
  events->push_line("data: 1");
  ManualScheduler scheduler;
  Client client(scheduler);
  int lines = 0;
  std::optional<Result<Response, Error>> got;
  CancelPtr cancel = client.stream(
      make_request(peer_.url("/events")), nullptr, [&](std::string) { ++lines; },
      [&](Result<Response, Error> r) { got.emplace(std::move(r)); });
  // Pumping until the line has arrived makes sure the stream is open and past its head before it
  // is cancelled.
  ASSERT_TRUE(scheduler.run_until([&] { return lines == 1; }, kWait));
  cancel->cancel();
  // Cancelling does not silence the final callback: it still runs, through the scheduler, with an
  // error of kind cancelled.
  ASSERT_TRUE(scheduler.run_until([&] { return got.has_value(); }, kWait));
  ASSERT_FALSE(got->ok());
  EXPECT_EQ(got->error().kind, Error::Kind::cancelled);
}

TEST_F(HttpTest, ClientUploadReportsProgressUpToTheTotalBeforeDone) {
  peer_.route("POST", "/upload", Reply{.body = "ok"});
  const std::string content = random_bytes(2 * 1024 * 1024, 3);
  auto path = temp_file(content);
  ManualScheduler scheduler;
  Client client(scheduler);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::optional<Result<Response, Error>> got;
  std::size_t progress_at_done = 0;
  client.send_upload(
      make_request(peer_.url("/upload"), "POST"), {FormPart{.name = "file", .file = path}},
      [&](std::uint64_t sent, std::uint64_t total) { progress.emplace_back(sent, total); },
      [&](Result<Response, Error> r) {
        // Remembers how many reports had come when the final callback ran. If one were delivered
        // after it, the count compared below would differ.
        progress_at_done = progress.size();
        got.emplace(std::move(r));
      });
  ASSERT_TRUE(scheduler.run_until([&] { return got.has_value(); }, kWait));
  ASSERT_TRUE(got->ok()) << got->error().message;
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress_at_done, progress.size());
  // The total includes the multipart framing around the 2 MiB of content, so it must be larger
  // than the file.
  EXPECT_GT(progress.back().second, content.size());
  EXPECT_EQ(progress.back().first, progress.back().second);
  ASSERT_EQ(peer_.requests().size(), 1u);
  ASSERT_EQ(peer_.requests()[0].parts.size(), 1u);
  EXPECT_TRUE(peer_.requests()[0].parts[0].content == content);
}

TEST_F(HttpTest, NoCallbackRunsAfterTheClientIsDestroyed) {
  auto events = peer_.stream("GET", "/events");
  events->push_line("data: 1");
  peer_.route("GET", "/hello", Reply{.body = "hi"});
  CountingScheduler scheduler;
  int callbacks = 0;
  {
    // The inner scope ends the client's life while its posts are still queued and the peer still
    // holds the stream open. The scheduler and the counter are declared outside because the queued
    // tasks run after the client is gone.
    Client client(scheduler);
    // A stream whose head waits in the scheduler, and a finished request whose result waits there too.
    client.stream(
        make_request(peer_.url("/events")),
        [&](const Response&) {
          ++callbacks;
          return true;
        },
        [&](std::string) { ++callbacks; }, [&](Result<Response, Error>) { ++callbacks; });
    client.send(make_request(peer_.url("/hello")), [&](Result<Response, Error>) { ++callbacks; });
    // Two posts are the stream's head and the plain request's result. Nothing has pumped the
    // scheduler yet, so neither callback can have run when the client is destroyed.
    ASSERT_TRUE(scheduler.wait_for_posts(2, kWait));
  }
  // The queued tasks do run here, and at least two of them, which keeps the next check from
  // passing on an empty queue. They must notice that the client is gone and leave the callbacks
  // alone.
  EXPECT_GE(scheduler.inner().run_ready(), 2);
  EXPECT_EQ(callbacks, 0);
}

}  // namespace
}  // namespace qv::http
