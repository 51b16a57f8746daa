// The event-stream line splitter against a plain splitter that sees the whole stream at once: cutting the
// stream into chunks anywhere (also between the CR and LF of one line ending) gives the same lines.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "qv/http.h"

namespace {

// LF, CRLF and CR each end a line; a last line without an ending still counts.
std::vector<std::string> reference_lines(std::string_view stream) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const char c = stream[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < stream.size() && stream[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The first bytes choose the cuts; the rest is the stream.
  std::vector<std::size_t> cuts;
  const std::size_t n_cuts = in.ConsumeIntegralInRange<std::size_t>(0, 16);
  for (std::size_t i = 0; i < n_cuts; ++i) cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(0, 64));
  const std::string stream = in.ConsumeRemainingBytesAsString();

  std::vector<std::string> lines;
  auto on_line = [&](std::string_view line) { lines.emplace_back(line); };
  qv::http::LineSplitter splitter;
  std::string_view rest = stream;
  for (std::size_t i = 0; !rest.empty(); ++i) {
    // Empty chunks are fed too: a reader may get one.
    const std::size_t take = std::min(rest.size(), cuts.empty() ? rest.size() : cuts[i % cuts.size()]);
    splitter.feed(rest.substr(0, take), on_line);
    rest.remove_prefix(take);
    if (i > stream.size() * 2 + 64) break;
  }
  if (!rest.empty()) splitter.feed(rest, on_line);
  splitter.finish(on_line);
  FUZZ_CHECK(lines == reference_lines(stream));
  return 0;
}
