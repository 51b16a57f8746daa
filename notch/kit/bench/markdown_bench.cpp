// Time of `markdown` over 32 KB answers of many shapes: ordinary prose with every inline construct, and the
// shapes that make a careless inline parser recurse, rescan the rest of the text or multiply its output.
// Every shape should take about as long as the prose.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "markdown.h"

namespace {

constexpr std::size_t kSize = 32 * 1024;

// `piece` repeated up to the answer's size.
std::string repeat(const std::string& piece, std::size_t size = kSize) {
  std::string s;
  while (s.size() < size) s += piece;
  return s;
}

void parse(benchmark::State& state, const std::string& text) {
  std::size_t runs = 0;
  for (auto _ : state) {
    const auto out = qv::notch::markdown(text);
    benchmark::DoNotOptimize(out.runs.data());
    runs = out.runs.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["runs"] = static_cast<double>(runs);
}

void BM_Prose(benchmark::State& state) {
  static const std::string text = repeat(
      "Setembro fechou **R$ 184,2 mil**, *12%* acima de agosto: veja `vendas.csv` e [o "
      "painel](https://ex.org/"
      "painel?mes=9) ou <https://ex.org/a>. ~~Rascunho~~ snake_case_name, 2 * 3 * 4.\n\n");
  parse(state, text);
}
BENCHMARK(BM_Prose)->Unit(benchmark::kMicrosecond);

void BM_NestedLinks(benchmark::State& state) {
  static const std::string text = [] {
    const std::size_t depth = kSize / 5;
    std::string s(depth, '[');
    s += "x";
    for (std::size_t i = 0; i < depth; ++i) s += "](u)";
    return s;
  }();
  parse(state, text);
}
BENCHMARK(BM_NestedLinks)->Unit(benchmark::kMicrosecond);

void BM_UnmatchedBrackets(benchmark::State& state) {
  static const std::string text(kSize, '[');
  parse(state, text);
}
BENCHMARK(BM_UnmatchedBrackets)->Unit(benchmark::kMicrosecond);

void BM_ClosersWithoutOpeners(benchmark::State& state) {
  static const std::string text = repeat("a* ");
  parse(state, text);
}
BENCHMARK(BM_ClosersWithoutOpeners)->Unit(benchmark::kMicrosecond);

void BM_NestedEmphasis(benchmark::State& state) {
  static const std::string text = repeat("*a ", kSize / 2) + repeat("a* ", kSize / 2);
  parse(state, text);
}
BENCHMARK(BM_NestedEmphasis)->Unit(benchmark::kMicrosecond);

// Unmatched brackets followed by backtick runs of falling lengths, none closing another.
void BM_BracketsBeforeBacktickRuns(benchmark::State& state) {
  static const std::string text = [] {
    const std::size_t k = std::size_t(std::sqrt(1.2 * double(kSize)));
    std::string s(kSize - k * (k + 1) / 2 - k, '[');
    for (std::size_t run = k; run >= 1; --run) s += std::string(run, '`') + "x";
    return s;
  }();
  parse(state, text);
}
BENCHMARK(BM_BracketsBeforeBacktickRuns)->Unit(benchmark::kMicrosecond);

// Many "]" whose destinations share one long stretch and one title that never closes.
void BM_SharedLinkTails(benchmark::State& state) {
  static const std::string text = std::string(kSize / 2, '[') + repeat("](x", kSize / 2) + " 'titulo";
  parse(state, text);
}
BENCHMARK(BM_SharedLinkTails)->Unit(benchmark::kMicrosecond);

// One link whose text changes style thousands of times and whose target is 16 KB long.
void BM_StyledLinkWithLongTarget(benchmark::State& state) {
  static const std::string text =
      "[" + repeat("*a* b ", kSize / 2) + "](" + std::string(kSize / 2, 'x') + ")";
  parse(state, text);
}
BENCHMARK(BM_StyledLinkWithLongTarget)->Unit(benchmark::kMicrosecond);

void BM_MixedMarkers(benchmark::State& state) {
  static const std::string text = repeat("*_[`~<(\\]>)");
  parse(state, text);
}
BENCHMARK(BM_MixedMarkers)->Unit(benchmark::kMicrosecond);

}  // namespace
