// One text delta of about 100 bytes into a streaming answer that already holds 1 KB, 124 KB or 1 MB of
// markdown list lines: BM_DeltaIntoStreamedAnswer reads it on (what the chat does), BM_DeltaParsedWhole
// parses the whole answer again (what a delta cost before the answer was read incrementally).
// The first should stay flat as the answer grows; `parsed_per_delta` is the bytes handed to the parser.
#include <benchmark/benchmark.h>

#include <string>

#include "answer_prose.h"
#include "code_segments.h"
#include "markdown.h"

namespace {

std::string answer_of(std::size_t bytes) {
  std::string s;
  for (int i = 1; s.size() < bytes; ++i) s += "* item **" + std::to_string(i) + "** _ok_ `c`\n";
  return s;
}

const std::string kDelta = "Linha nova da resposta com **negrito**, `código` e palavras até uns cem bytes.\n";

void BM_DeltaIntoStreamedAnswer(benchmark::State& state) {
  std::string text = answer_of(std::size_t(state.range(0)) << 10);
  qv::notch::StreamedAnswer answer;
  answer.update(text);
  const std::size_t parsed = answer.parsed_bytes();
  for (auto _ : state) {
    text += kDelta;
    answer.update(text);
    benchmark::DoNotOptimize(answer.blocks().size());
  }
  state.counters["parsed_per_delta"] =
      benchmark::Counter(double(answer.parsed_bytes() - parsed) / double(state.iterations()));
}
BENCHMARK(BM_DeltaIntoStreamedAnswer)
    ->ArgName("kib")
    ->Arg(1)
    ->Arg(124)
    ->Arg(1024)
    ->Unit(benchmark::kMicrosecond);

void BM_DeltaParsedWhole(benchmark::State& state) {
  std::string text = answer_of(std::size_t(state.range(0)) << 10);
  for (auto _ : state) {
    text += kDelta;
    for (const auto& seg : qv::notch::code_segments(text))
      if (!seg.code) benchmark::DoNotOptimize(qv::notch::markdown(seg.text).runs.size());
  }
}
BENCHMARK(BM_DeltaParsedWhole)->ArgName("kib")->Arg(1)->Arg(124)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
