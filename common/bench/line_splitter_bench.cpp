// Throughput of the line splitter on an event-stream body as it arrives from the network.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "qv/http.h"

namespace {

// Builds one synthetic event stream in memory, cuts it into network-sized views and times a
// splitter running over them, once with LF and once with CRLF endings. Building and cutting happen
// before the timed loop, so only splitting is measured.
constexpr std::size_t kBodySize = 8 * 1024 * 1024;
constexpr std::size_t kChunkSize = 16 * 1024;

std::string event_stream_body(bool crlf) {
  const char* eol = crlf ? "\r\n" : "\n";
  std::string body;
  // The loop stops after the event that reaches kBodySize, so the body overshoots by less than one
  // event; the extra 256 bytes hold that without reallocating.
  body.reserve(kBodySize + 256);
  for (int i = 0; body.size() < kBodySize; ++i) {
    body += R"(data: {"type":"text_delta","text":"Parte )" + std::to_string(i) +
            R"( da resposta, com acentuação e um pouco de texto."})";
    body += eol;
    // The second line ending makes the blank line that closes an event.
    body += eol;
  }
  return body;
}

void BM_LineSplitter(benchmark::State& state) {
  const bool crlf = state.range(0) != 0;
  const std::string body = event_stream_body(crlf);
  std::vector<std::string_view> chunks;
  // Cuts fall at fixed offsets, so a line can span two chunks; substr shortens the last one. The
  // views point into body, which must outlive them.
  for (std::size_t i = 0; i < body.size(); i += kChunkSize)
    chunks.push_back(std::string_view(body).substr(i, kChunkSize));
  std::size_t lines = 0;
  std::size_t bytes = 0;
  auto on_line = [&](std::string_view line) {
    ++lines;
    bytes += line.size();
  };
  for (auto _ : state) {
    // A new splitter per pass keeps state from carrying over.
    qv::http::LineSplitter splitter;
    for (std::string_view chunk : chunks) splitter.feed(chunk, on_line);
    splitter.finish(on_line);
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
  state.SetLabel(crlf ? "CRLF" : "LF");
}
BENCHMARK(BM_LineSplitter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
